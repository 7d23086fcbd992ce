// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: argParse over a fixed set of declarations of every
// type (one required, some repeatable, aliases, one of them a name that an
// earlier declaration takes, a fallback) on any text and delimiter. The
// result is 0 or -1, the message is terminated and at most 127 characters
// (empty after a success), argGetValues never reports an assertion, a
// value of one parse parses again with the same record, and LeakSanitizer
// finds nothing after argFree.
//
// Input: the delimiter byte, then the text (not terminated).

#include <cstdlib>
#include <cstring>
#include <memory>

#include "arguments.h"
#include "fuzz_support.h"
#include "osal.h"

// An assertion report is a finding.
extern "C" void assertReport(const char *, const char *, s4, const char *, const char *, ...)
{
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    if (size < 1)
        return 0;
    const char delim = static_cast<char>(data[0]);
    const size_t len = size - 1;
    auto text = std::make_unique<char[]>(len);
    memcpy(text.get(), data + 1, len);

    argsParse a{};
    argInfo info[10];
    bool b = argAddbool("b", &a, &info[0], &b, false, "", "bool,switch", _multiple);
    // "b" is taken by the declaration before: i never gets those items.
    int i = argAddint("i", &a, &info[1], &i, 0, "", "int,b", 0);
    s8 l = argAdds8("l", &a, &info[2], &l, 0, "", nullptr, _multiple);
    double d = argAdddouble("d", &a, &info[3], &d, 0, "", nullptr, 0);
    size_t s = argAddsize_t("s", &a, &info[4], &s, 0, "", "size", _required);
    u8 u = argAddu8("u", &a, &info[5], &u, 0, "", nullptr, _multiple);
    nanotime t = argAddnanotime("t", &a, &info[6], &t, 0, "", "time,", _multiple);
    pcchar p = argAddpcchar("p", &a, &info[7], &p, nullptr, "", nullptr, _multiple);
    pvoid v = argAddpvoid("v", &a, &info[8], &v, nullptr, "", nullptr, 0);
    pcchar unknown_name = nullptr, unknown_value = nullptr;
    if (len % 2 == 0)
        argAddFallback(&a, &info[9], &unknown_name, &unknown_value);

    // One parse of n bytes at t with every value collected; the text stored
    // into p, if any.
    const auto parseAndCollect = [&](const char *t, size_t n) {
        p = nullptr;  // what an earlier parse stored is gone with it
        const int result = argParse(&a, t, n, delim);
        check(result == 0 || result == -1);
        const char *message = argError(&a);
        const size_t message_len = strnlen(message, 200);
        check(message_len <= 127);
        check(result == -1 ? message_len > 0 : message_len == 0);
        for (int k = 0; k < 9; k++) {
            u8 values[4];
            argGetValues(&a, &info[k], values, 4);
        }
        if (p != nullptr)
            check(strlen(p) <= n);
        return p;
    };
    parseAndCollect(text.get(), len);
    // Parsed again, then its value of p parsed with the same record.
    if (const char *value = parseAndCollect(text.get(), len))
        parseAndCollect(value, strlen(value));
    argFree(&a);
    u8 values[4];
    argGetValues(&a, &info[1], values, 4);
    check(values[0] == 0);
    return 0;
}
