// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: jsonParse on any text. The first byte of the input is
// the error buffer's length (0 included), the second the event at which the
// callback aborts the parse (0: never; k: the event k - 1), the rest the
// text, in a block of exactly its size plus the terminator so that a read
// past the terminator is caught.
//
// Invariants: the result is 0 or -1; the error buffer is terminated within
// its length and nothing is written past it (nothing at all for length 0);
// events come with a value exactly when their type has one; the events are
// balanced, with keys and values alternating in objects and nothing after
// the top-level container; every string's length is its strlen and it is
// valid modified UTF-8; an abort makes the result -1 with its own message.
// And the events, the result and the error text are those of the reading
// rules written out plainly (tests/support/json_reference.h).

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "json.h"
#include "json_events.h"
#include "json_reference.h"
#include "utf8.h"
#include "util_internal.h"

namespace {

constexpr char kSentinel = '\x5a';
constexpr size_t kGuard = 16;

struct Checker {
    bool inObject[JSON_MAX_DEPTH + 1];
    bool expectKey[JSON_MAX_DEPTH + 1];
    int depth = 0;
    bool started = false;
    bool finished = false;
    int events = 0;
    int stopAt = -1;
    std::string recorded;
};

// A value (scalar, or the end of a container) completed at the current
// level.
void valueDone(Checker &c)
{
    if (c.depth == 0)
        c.finished = true;
    else if (c.inObject[c.depth])
        c.expectKey[c.depth] = true;
}

// Holds nothing that needs releasing when it aborts.
void onEvent(JSONType type, const JSONVal *val, void *arg)
{
    Checker &c = *static_cast<Checker *>(arg);
    check(type > JSON_NONE && type < JSON_MAX);
    check(!c.finished);
    jsonRecordEvent(type, val, &c.recorded);
    const bool valued = type == JSON_INTEGER || type == JSON_FLOAT ||
                        type == JSON_STRING || type == JSON_KEY;
    check(valued == (val != nullptr));
    if (type == JSON_STRING || type == JSON_KEY) {
        check(strlen(val->str.utf8) == val->str.length);
        check(utf8_validate(reinterpret_cast<const u1 *>(val->str.utf8), val->str.length, false));
    }
    const bool begin = type == JSON_OBJECT_BEGIN || type == JSON_ARRAY_BEGIN;
    const bool end = type == JSON_OBJECT_END || type == JSON_ARRAY_END;
    check(c.started || begin);
    c.started = true;
    const bool keyTurn = c.depth > 0 && c.inObject[c.depth] && c.expectKey[c.depth];
    if (type == JSON_KEY) {
        check(keyTurn);
        c.expectKey[c.depth] = false;
    } else if (end) {
        check(c.depth > 0 && c.inObject[c.depth] == (type == JSON_OBJECT_END));
        check(type == JSON_ARRAY_END || keyTurn);  // no key left without value
        c.depth--;
        valueDone(c);
    } else {
        check(!keyTurn);
        if (begin) {
            check(c.depth < JSON_MAX_DEPTH);
            c.depth++;
            c.inObject[c.depth] = type == JSON_OBJECT_BEGIN;
            c.expectKey[c.depth] = true;
        } else {
            valueDone(c);
        }
    }
    if (c.events++ == c.stopAt)
        jsonAbort("abort at %d", c.stopAt);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    _sisltls();  // the thread-local key, as libvelutil makes it at load time
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t errlen = data[0];
    Checker c;
    c.stopAt = data[1] - 1;
    const size_t length = size - 2;
    char *text = new char[length + 1];
    memcpy(text, data + 2, length);
    text[length] = '\0';
    std::vector<char> errbuf(errlen + kGuard, kSentinel);

    const int result = jsonParse(text, onEvent, &c, errbuf.data(), errlen);
    check(result == 0 || result == -1);
    for (size_t i = errlen; i < errbuf.size(); i++)
        check(errbuf[i] == kSentinel);
    if (result == 0) {
        check(c.finished && c.depth == 0);
        check(c.stopAt < 0 || c.events <= c.stopAt);
        for (size_t i = 0; i < errlen; i++)
            check(errbuf[i] == kSentinel);  // left as it was
    } else if (errlen > 0) {
        check(memchr(errbuf.data(), '\0', errlen) != nullptr);
        if (c.stopAt >= 0 && c.events > c.stopAt) {
            const char prefix[] = "abort at ";
            const size_t n = errlen - 1 < sizeof prefix - 1 ? errlen - 1 : sizeof prefix - 1;
            check(strncmp(errbuf.data(), prefix, n) == 0);
        }
    }
    const std::string abortMessage = "abort at " + std::to_string(c.stopAt);
    const JsonReferenceOutcome ref = jsonReferenceParse(text, c.stopAt, abortMessage, errlen);
    check(result == ref.result);
    check(c.recorded == ref.events);
    if (result != 0)
        check(std::string(errbuf.data(), strnlen(errbuf.data(), errlen)) == ref.error);
    delete[] text;
    return 0;
}
