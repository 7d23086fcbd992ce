// SPDX-License-Identifier: Apache-2.0
// The JSON reader against its rules written out plainly
// (support/json_reference.h) on generated text: documents laid out every
// way (indented by depth with spaces, tabs or CRLF lines, deeper than the
// reader keeps runs of blanks for, with comments where blanks go, packed,
// ragged), with lenient forms and number words of every length around
// the ones the reader reads at once, then damaged by a few edits or cut
// short. Compared: the events, the result and the error message, also when
// a callback aborts at some event and with short error buffers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "json_events.h"
#include "json_generator.h"
#include "json_reference.h"

namespace {

// How the blanks between tokens are laid out.
struct Layout {
    const char *newline;  // "" for none: everything on one line
    char indent;          // the blank that indents
    int step;             // indent per level
    bool ragged;          // now and then a run unlike its neighbours
    bool comments;        // now and then a comment where a blank goes
};

const Layout kLayouts[] = {
    {"\n", ' ', 2, false, false}, {"\n", ' ', 4, false, false}, {"\n", '\t', 1, false, false},
    {"\r\n", ' ', 3, false, false}, {"\n", ' ', 7, true, false}, {"\n", ' ', 2, false, true},
    {"", ' ', 0, false, false},     {"", ' ', 0, true, true},
};

class TextMaker {
public:
    TextMaker(uint64_t seed, const Layout &layout) : g_(seed), layout_(layout) {}

    std::string document()
    {
        out_.clear();
        blanks(0);
        container(0, g_.chance(50));
        if (g_.chance(20))
            out_ += g_.chance(50) ? " trailing text" : "\n}";
        return out_;
    }

    JsonGenerator &random() { return g_; }

private:
    JsonGenerator g_;
    const Layout &layout_;
    std::string out_;

    // The blanks (and maybe a comment) before a token at depth.
    void blanks(int depth)
    {
        if (layout_.comments && g_.chance(10)) {
            out_ += g_.chance(50) ? " /* note */" : " // note\n";
            // A second comment right after "*/" is skipped only where the
            // reader reads again.
            if (g_.chance(30))
                out_ += g_.chance(50) ? " /* a *//* b */" : " /* a *///b\n";
        }
        if (layout_.ragged && g_.chance(15)) {
            static const char kinds[] = {' ', ' ', '\n', '\t', '\r', '\x01', '\x1f'};
            for (uint64_t n = g_.below(20); n > 0; n--)
                out_ += kinds[g_.below(sizeof kinds)];
            return;
        }
        if (*layout_.newline == '\0') {
            if (g_.chance(30))
                out_ += ' ';
            return;
        }
        out_ += layout_.newline;
        out_.append(static_cast<size_t>(depth * layout_.step), layout_.indent);
    }

    void container(int depth, bool object)
    {
        out_ += object ? '{' : '[';
        const int deep = g_.chance(5) ? 40 : 5;  // beyond the runs kept per depth, at times
        const uint64_t n = depth >= deep ? 0 : g_.below(6);
        for (uint64_t i = 0; i < n; i++) {
            blanks(depth + 1);
            if (object) {
                key();
                out_ += g_.chance(80) ? ":" : g_.chance(50) ? " = " : " :";
                if (g_.chance(70))
                    out_ += ' ';
            }
            value(depth + 1, deep);
            if (i + 1 < n || g_.chance(10))
                out_ += object && g_.chance(10) ? ";" : ",";
            else if (!object && g_.chance(10))
                out_ += ",,";
        }
        if (n > 0 || g_.chance(50))
            blanks(depth);
        out_ += object ? '}' : ']';
    }

    void key()
    {
        static const char *const names[] = {"name", "level", "a_b", "x1", "it's", "k"};
        const char *name = names[g_.below(6)];
        const uint64_t quote = g_.below(4);
        if (quote == 0)
            out_ += name;
        else
            out_ += (quote == 1 ? "'" : "\"") + std::string(name) + (quote == 1 ? "'" : "\"");
    }

    void value(int depth, int deep)
    {
        const uint64_t kind = g_.below(depth < deep ? 12 : 10);
        if (kind < 4) {
            number();
        } else if (kind < 6) {
            literal();
        } else if (kind < 9) {
            g_.string(out_, g_.chance(10) ? 40 : 12);
        } else if (kind == 9) {
            static const char *const words[] = {"word", "it's", "12px", "1E5", "-", ".", "x-y"};
            out_ += words[g_.below(7)];
        } else {
            container(depth, kind == 10);
        }
    }

    // Digits, a point, a minus, leading zeros, "0x" and exponents, in
    // lengths around 15 and 18 digits.
    void number()
    {
        if (g_.chance(30))
            out_ += '-';
        else if (g_.chance(5))
            out_ += '+';
        if (g_.chance(10)) {
            out_ += g_.chance(50) ? "0x1F" : "0";
            return;
        }
        static const uint64_t lengths[] = {1, 2, 5, 14, 15, 16, 17, 18, 19, 20};
        const uint64_t whole = g_.chance(10) ? 0 : lengths[g_.below(10)];
        for (uint64_t i = 0; i < whole; i++)
            out_ += static_cast<char>('0' + (i == 0 && g_.chance(90) ? 1 + g_.below(9) : g_.below(10)));
        if (g_.chance(50)) {
            out_ += '.';
            const uint64_t fraction = g_.chance(10) ? 0 : lengths[g_.below(10)] - g_.below(2);
            for (uint64_t i = 0; i < fraction; i++)
                out_ += static_cast<char>('0' + g_.below(10));
        }
        if (g_.chance(10))
            out_ += (g_.chance(50) ? "e" : "E") + std::to_string(g_.below(400));
        if (g_.chance(5))
            out_ += g_.chance(50) ? "." : "x";
    }

    void literal()
    {
        static const char *const words[] = {"true", "false", "null", "TRUE", "False", "nULL",
                                            "tru",  "fals",  "nul",  "truer", "falsey", "nulls"};
        out_ += words[g_.below(12)];
    }
};

// Damage: pieces that open, close, separate, quote, escape, comment, end
// lines or break UTF-8, put in or taken out at random places.
void damage(JsonGenerator &g, std::string &text)
{
    static const char *const pieces[] = {"\"", "'", "\\", "\n", "\r", " ", "\n    ", ",", ":", "=",
                                         ";", "{", "}", "[", "]", "/", "/*", "*/", "//", "#",
                                         "\\u12", "\\x4", "\\\n", "\\u0\n", "1", "-", ".", "e",
                                         "true", "\xc3\xa9", "\xff", "\xe2\x82"};
    for (uint64_t edits = 1 + g.below(3); edits > 0 && !text.empty(); edits--) {
        const size_t at = g.below(text.size() + 1);
        if (g.chance(40))
            text.erase(at, 1 + g.below(3));
        else
            text.insert(at, pieces[g.below(sizeof pieces / sizeof *pieces)]);
    }
}

struct Observed {
    int result;
    std::string events;
    std::string error;
};

struct Aborter {
    long stopAt;
    long seen = 0;
    std::string events;
};

// Holds nothing that needs releasing when it aborts.
void abortAtEvent(JSONType type, const JSONVal *val, void *arg)
{
    Aborter &a = *static_cast<Aborter *>(arg);
    jsonRecordEvent(type, val, &a.events);
    if (a.seen++ == a.stopAt)
        jsonAbort("%s", "stop");
}

Observed parse(const std::string &text, long stopAt, size_t errlen)
{
    Aborter a{stopAt, 0, ""};
    std::vector<char> buf(errlen + 1, '\0');
    Observed o;
    o.result = jsonParse(text.c_str(), abortAtEvent, &a, buf.data(), errlen);
    o.events = a.events;
    o.error = o.result == 0 ? "" : std::string(buf.data());
    return o;
}

void expectSame(const std::string &text, long stopAt, size_t errlen)
{
    const Observed ours = parse(text, stopAt, errlen);
    const JsonReferenceOutcome ref = jsonReferenceParse(text, stopAt, "stop", errlen);
    ASSERT_EQ(ours.result, ref.result) << "text: " << text << "\nerror: " << ours.error;
    ASSERT_EQ(ours.events, ref.events) << "text: " << text;
    ASSERT_EQ(ours.error, ref.error) << "text: " << text << "\nabort at " << stopAt
                                     << ", errlen " << errlen;
}

}  // namespace

TEST(JsonAgainstItsRules, GeneratedTextLaidOutEveryWay)
{
    for (uint64_t seed = 1; seed <= 6000; seed++) {
        TextMaker maker(seed, kLayouts[seed % (sizeof kLayouts / sizeof *kLayouts)]);
        JsonGenerator &g = maker.random();
        std::string text = maker.document();
        if (seed % 3 == 1)
            damage(g, text);
        if (seed % 7 == 3)
            text.resize(g.below(text.size() + 1));
        const std::string cstring = text.c_str();  // up to a zero byte the damage made

        expectSame(cstring, -1, 512);
        const long events = jsonReferenceParse(cstring, -1, "", 1).count;
        if (events > 0)
            expectSame(cstring, static_cast<long>(g.below(static_cast<uint64_t>(events))), 96);
        expectSame(cstring, -1, 1 + g.below(40));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
