// SPDX-License-Identifier: Apache-2.0
// The argument walk and declaration-driven parsing under failing
// allocations: the name and value copies of argIterGetNext, the parse's
// copy of the text, and the block of each error message.
//
// A failed copy makes argIterGetNext return false with ENOMEM: the item is
// consumed, nothing is kept, and argIterDone tells the failure from the end
// of the list. A parse whose copy fails returns -1 with "Could not allocate
// memory" and ENOMEM, and stores nothing into the bound variables. When
// the block for a message cannot be had, the parse fails all the same,
// with "Could not allocate memory" as its message.

#include <cstring>
#include <string>

#include "arguments.h"
#include "osal_msmalloc.h"
#include "scenario.h"

namespace {

using fault::Outcome;

constexpr const char *kOutOfMemory = "Could not allocate memory";

// ---- The walk -------------------------------------------------------------------

struct Copied {
    bool got;
    char *name, *value;
    ArgIter after;
};

// Each item of list by argIterGetNext, taken from the same state again
// after a failure: the copies are the item's bytes, terminated.
void walk(const char *list)
{
    ArgIter reference;
    argIterInitDefault(&reference, list);
    ArgIter it;
    argIterInitDefault(&it, list);
    while (!argIterDone(&reference)) {
        argIterNext(&reference);
        const std::string name(reference.name, reference.n_len);
        const std::string value(reference.value, reference.v_len);
        const ArgIter from = it;
        const Copied c = fault::attempt("argIterGetNext",
            [&] {
                Copied r{false, nullptr, nullptr, from};
                r.got = argIterGetNext(&r.after, &r.name, &r.value);
                return r;
            },
            [&](const Copied &r) { return r.got && r.name == name && r.value == value; },
            [&](const Copied &r, const Outcome &o) {
                o.expect(!r.got, "a failed copy returned an item");
                o.expect(o.error == ENOMEM, "last error %d, not ENOMEM", o.error);
                o.expect(r.after.args == reference.args, "a failed copy did not consume the item");
                ArgIter after = r.after;
                o.expect(argIterDone(&after) == argIterDone(&reference),
                         "after a failed copy argIterDone does not tell it from the end");
            });
        gsFree(c.name);
        gsFree(c.value);
        it = c.after;
    }
}

// ---- Parsing --------------------------------------------------------------------

constexpr int kIntUnset = -99;
constexpr u8 kU8Unset = 999;

// The options of every parse, bound to their variables.
struct Options {
    argsParse parse{};
    argInfo xInfo, yInfo, sInfo, mInfo, sinkInfo;
    int x = kIntUnset;
    bool y = false;
    pcchar s = nullptr;
    u8 m = kU8Unset;
    pcchar unknownName = nullptr, unknownValue = nullptr;

    // Declares the options again (as every parse needs) and unsets them.
    void declare(bool withFallback)
    {
        parse.args = nullptr;
        x = argAddint("x", &parse, &xInfo, &x, kIntUnset, "a number", nullptr, 0);
        y = argAddbool("y", &parse, &yInfo, &y, false, "a flag", nullptr, _required);
        s = argAddpcchar("s", &parse, &sInfo, &s, nullptr, "a text", nullptr, 0);
        m = argAddu8("m", &parse, &mInfo, &m, kU8Unset, "a size", "mem,memory", _multiple);
        unknownName = unknownValue = nullptr;
        if (withFallback)
            argAddFallback(&parse, &sinkInfo, &unknownName, &unknownValue);
    }
    bool unset() const
    {
        return x == kIntUnset && !y && s == nullptr && m == kU8Unset && unknownName == nullptr;
    }
};

// A parse of text: the result and message it gives, and on a failed copy
// of the text -1 with "Could not allocate memory" and nothing stored.
void parse(Options &o, const char *text, bool withFallback, int result, const std::string &message)
{
    const std::string step = std::string("argParse ") + text;
    fault::attempt(step.c_str(),
        [&] {
            o.declare(withFallback);
            return argParse(&o.parse, text, strlen(text), ',');
        },
        [&](int r) { return r == result && argError(&o.parse) == message; },
        [&](int r, const Outcome &out) {
            out.expect(r == -1, "a parse without memory returned %d", r);
            out.expect(argError(&o.parse) == std::string(kOutOfMemory),
                       "a parse without memory says \"%s\"", argError(&o.parse));
            if (result == 0) {
                // Only the copy of the text allocates on the way to success.
                out.expect(out.error == ENOMEM, "last error %d, not ENOMEM", out.error);
                out.expect(o.unset(), "a parse that could not copy its text stored values");
            }
        });
}

void parsing()
{
    Options o;
    parse(o, "x=4k,y,s=hello,m=1,mem=2,memory=3", false, 0, "");
    if (o.x != 4096 || !o.y || o.s == nullptr || strcmp(o.s, "hello") != 0 || o.m != 3)
        fault::fail("argParse", "the parse stored x %d, y %d, m %llu", o.x, o.y,
                    static_cast<unsigned long long>(o.m));
    u8 all[4];
    argGetValues(&o.parse, &o.mInfo, all, 4);
    if (all[0] != 1 || all[1] != 2 || all[2] != 3 || all[3] != 0)
        fault::fail("argGetValues", "the values of m are not 1, 2, 3 and a cleared fourth");

    parse(o, "y,z=1", true, 0, "");
    if (o.unknownName == nullptr || strcmp(o.unknownName, "z") != 0 ||
        strcmp(o.unknownValue, "1") != 0)
        fault::fail("argParse", "the fallback did not receive z=1");

    parse(o, "y,z=1", false, -1, "Unknown parameter z");
    parse(o, "y,x=1,x=2", false, -1, "Duplicate parameter x");
    parse(o, "y,x=abc", false, -1,
          "Could not parse value for argument 'x': abc (could not parse number)");
    parse(o, "x=1", false, -1, "Required parameter y missing");
    argFree(&o.parse);
    if (*argError(&o.parse) != '\0')
        fault::fail("argFree", "a message is left after argFree");
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    walk("alpha=1,,beta,gamma='x,y'z,=5,delta=");
    parsing();
    return fault::finish();
}
