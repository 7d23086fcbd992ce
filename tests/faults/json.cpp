// SPDX-License-Identifier: Apache-2.0
// The JSON reader under failing allocations and file calls: a text whose
// values outgrow the reader's own buffer twice and whose numbers need
// their own copies, read from a string and from a file.
//
// A parse that runs out of memory returns -1 with "Out of memory" followed
// by the line and its context; the events before the failure were
// delivered as without it. A file that cannot be opened, sized, held or
// read gives -1 with "Could not open %s", "Could not read %s", "Could not
// allocate %lu%sB bytes" or "Could not read %s", and the failed call's
// errno. An interrupted or short read changes nothing; a failed close does
// not change the result.

#include <string>

#include "json.h"
#include "json_events.h"
#include "scenario.h"

namespace {

using fault::Outcome;

// What a parse gave. The events are collected by a callback that runs with
// the injector disarmed: its allocations are the caller's, not the
// reader's.
struct Parse {
    int result = 0;
    std::string events;
    char error[256] = "";
};

void record(JSONType type, const JSONVal *val, void *arg)
{
    fault::controls().arm(0);
    jsonRecordEvent(type, val, arg);
    fault::controls().arm(1);
}

// The text: a key and value that fit the reader's own buffer, a string
// longer than it and a longer one still, and numbers written out long.
std::string text()
{
    return "{\"short\": \"value\",\n"
           " \"long\": \"" + std::string(300, 'a') + "\",\n"
           " \"longer\": [\"" + std::string(700, 'b') + "\", 1.5, -7],\n"
           " \"digits\": 0." + std::string(200, '3') + ",\n"
           " \"big\": 123456789" + std::string(150, '0') + ".5e-150}";
}

// Runs read(events, errbuf, errlen) into p, which holds what it gave.
template <class Read>
const Parse *parse(Parse *p, Read read)
{
    p->events.clear();
    p->error[0] = '\0';
    p->result = read(&p->events, p->error, sizeof p->error);
    return p;
}

bool startsWith(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}


// What the parse of the text gives, read without injection. Taken only
// after the first armed parse, so that the reader's first use of what it
// sets up once (its locale for numbers) falls into a step.
const Parse &reference()
{
    static Parse whole;
    if (whole.events.empty()) {
        const std::string t = text();
        parse(&whole, [&](std::string *events, char *errbuf, u8 len) {
            return jsonParse(t.c_str(), jsonRecordEvent, events, errbuf, len);
        });
        if (whole.result != 0)
            fault::fail("reference", "the text does not parse: %s", whole.error);
    }
    return whole;
}

// The events before a failure are a beginning of the whole parse's events.
void expectDeliveredBefore(const Outcome &o, const Parse *p)
{
    o.expect(startsWith(reference().events, p->events),
             "the events before the failure differ:\n%s", p->events.c_str());
}

bool whole(const Parse *p) { return p->result == 0 && p->events == reference().events; }

Parse last;  // of the step

const Parse *parseText(const std::string &t)
{
    return parse(&last, [&](std::string *events, char *errbuf, u8 len) {
        return jsonParse(t.c_str(), record, events, errbuf, len);
    });
}

const Parse *parseFile(const std::string &path)
{
    return parse(&last, [&](std::string *events, char *errbuf, u8 len) {
        return jsonParseFile(path.c_str(), record, events, errbuf, len);
    });
}

// A parse that ran out of memory: -1 with the message and its line and
// context, and the events before it as without the failure.
void expectOutOfMemory(const Parse *p, const Outcome &o)
{
    o.expect(p->result == -1, "a parse without memory returned %d", p->result);
    o.expect(startsWith(p->error, "Out of memory, line "), "the error is \"%s\"", p->error);
    expectDeliveredBefore(o, p);
}

void fromText()
{
    const std::string t = text();
    fault::attempt("jsonParse", [&] { return parseText(t); }, whole, expectOutOfMemory);
}

// The file's own failures come before any event, with the call's errno.
void fromFile(const std::string &path)
{
    const std::string size = std::to_string(text().size());
    fault::attempt("jsonParseFile", [&] { return parseFile(path); }, whole,
        [&](const Parse *p, const Outcome &o) {
            const std::string call = fault::faultCall();
            std::string error;
            if (call == "open" || call == "openat")
                error = "Could not open " + path;
            else if (call == "fstat" || call == "read")
                error = "Could not read " + path;
            else if (!startsWith(p->error, "Out of memory"))
                error = "Could not allocate " + size + "B bytes";
            else
                return expectOutOfMemory(p, o);
            o.expect(p->result == -1, "a failed read returned %d", p->result);
            o.expect(p->error == error, "the error is \"%s\", not \"%s\"", p->error,
                     error.c_str());
            o.expect(p->events.empty(), "a file that could not be read gave events");
            o.expectInjectedError();
        });
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                      "/velmo-fault-json-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        fault::fail("setup", "cannot make a directory");
    const std::string path = dir + "/text.json";
    FILE *f = fopen(path.c_str(), "w");
    const std::string t = text();
    if (f == nullptr || fwrite(t.data(), 1, t.size(), f) != t.size() || fclose(f) != 0)
        fault::fail("setup", "cannot write %s", path.c_str());

    fromText();
    fromFile(path);
    unlink(path.c_str());
    rmdir(dir.c_str());
    return fault::finish();
}
