// SPDX-License-Identifier: Apache-2.0
// The JSON reader through its interface: golden tables of events and of
// error messages (message, line, context) over every leniency, escape and
// message, number words, error buffers of every size around the message,
// aborts from callbacks at every event and from nested parses, the depth
// limit, and values around the sizes where the value buffer changes.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "json_events.h"
#include "json_generator.h"
#include "osal.h"
#include "scratch_dir.h"

namespace {

struct Outcome {
    int result;
    std::string events;
    std::string error;
};

// Parses the text up to its first zero byte, since it is passed as a C string. The error stays
// empty when the parse succeeds, whatever the buffer holds, so a test can compare it without
// looking at the result first.
Outcome parse(const std::string &text, size_t errlen = 512)
{
    Outcome o;
    // Filled with '#' and not with zeros, so a message without its terminator shows up as trailing
    // '#' characters. The strnlen below stops at errlen for the same case and does not run off the
    // buffer.
    std::vector<char> buf(errlen + 1, '#');
    o.result = jsonParse(text.c_str(), jsonRecordEvent, &o.events, buf.data(), errlen);
    if (o.result != 0)
        o.error.assign(buf.data(), strnlen(buf.data(), errlen));
    return o;
}

struct Case {
    const char *text;
    const char *events;
    const char *error;  // nullptr: the parse succeeds
};

// The events are compared for failing rows too, which pins down how far the parse got before its
// error: "[1;2]" must deliver "[ i:1" and only then fail. EXPECT is used throughout, so one bad
// row does not hide the rows after it.
void expectCases(const Case *cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const Case &c = cases[i];
        const Outcome o = parse(c.text);
        EXPECT_EQ(o.events, c.events) << "text: " << c.text;
        if (c.error == nullptr) {
            EXPECT_EQ(o.result, 0) << "text: " << c.text << "\nerror: " << o.error;
        } else {
            EXPECT_EQ(o.result, -1) << "text: " << c.text;
            EXPECT_EQ(o.error, c.error) << "text: " << c.text;
        }
    }
}

// The table must be an array in scope. With a pointer, sizeof would measure the pointer and the
// count would be wrong.
#define EXPECT_CASES(table) expectCases(table, sizeof table / sizeof table[0])

}  // namespace

TEST(JsonParse, AcceptsStrictAndLenientSyntax)
{
    // In arrays commas are optional and may repeat, so "[1 2,,3,]" has three values. Members of an
    // object need one comma or semicolon between them, and one may follow the last. In the events
    // column a raw literal's \x09 is four characters, the way the recorder writes a tab byte,
    // while \x01 in an ordinary literal of the text column is a single byte.
    static const Case cases[] = {
        {R"({"a": 1, "b": [true, null, "x"], c: 2.5})",
         "{ k:a i:1 k:b [ true null s:x ] k:c f:2.5 }", nullptr},
        {R"({a=1; b='it"s'})", R"({ k:a i:1 k:b s:it"s })", nullptr},
        {"[1 2,,3,]", "[ i:1 i:2 i:3 ]", nullptr},
        {R"({"a":1,})", "{ k:a i:1 }", nullptr},
        {R"({a:1;b:2,c:3;})", "{ k:a i:1 k:b i:2 k:c i:3 }", nullptr},
        {"[,,1,,2,,]", "[ i:1 i:2 ]", nullptr},
        {"[a b c]", "[ s:a s:b s:c ]", nullptr},
        {R"(["a" "b"'c'])", "[ s:a s:b s:c ]", nullptr},
        {R"([[] {} [[]] {"a":[]}])", "[ [ ] { } [ [ ] ] { k:a [ ] } ]", nullptr},
        {R"({"":""})", "{ k: s: }", nullptr},
        {R"({'k': 'v', "s": 'd"q', 'e': "s'q"})", R"({ k:k s:v k:s s:d"q k:e s:s'q })", nullptr},
        {"{a: it's, b: don't}", "{ k:a s:it's k:b s:don't }", nullptr},
        {"[TRUE, False, nULL, truex, nul]", "[ true false null s:truex s:nul ]", nullptr},
        {"{a.b: c-d, true: false}", "{ k:a.b s:c-d k:true false }", nullptr},
        {"{\"t\":\"a\tb\x01\"}", R"({ k:t s:a\x09b\x01 })", nullptr},
        {"[\xc3\xa9, \"\xc3\xbc\xe2\x82\xac\"]", R"([ s:\xc3\xa9 s:\xc3\xbc\xe2\x82\xac ])", nullptr},
        {"\xef\xbb\xbf", "", "Object must start with '{', line 1, \"\xef\xbb\xbf\""},
        {R"({"a":1} trailing {)", "{ k:a i:1 }", nullptr},
        {"[1]]]", "[ i:1 ]", nullptr},
        {"  \t\r\n[\x01\x1f 1 ]", "[ i:1 ]", nullptr},
        // Comments wherever blanks may stand.
        {"// head\n{ /* a ** b **/ \"a\" /**/ : // x\n 1 }", "{ k:a i:1 }", nullptr},
        {"{/* a */ /* b */}", "{ }", nullptr},
        {"{/**/}", "{ }", nullptr},
        {"{/*/ still a comment */}", "{ }", nullptr},
        {"[1 // c\n, 2]", "[ i:1 i:2 ]", nullptr},
        {"{} // end", "{ }", nullptr},
        {"[1/**/,/**/2]", "[ i:1 i:2 ]", nullptr},
    };
    EXPECT_CASES(cases);
}

TEST(JsonParse, EscapesAndTheirFaults)
{
    static const Case cases[] = {
        {R"(["\u00e9", "\u0000", "\u00E9\u20ac\x41"])",
         R"([ s:\xc3\xa9 s:\xc0\x80 s:\xc3\xa9\xe2\x82\xacA ])", nullptr},
        {R"(["\b\f\n\r\t"])", R"([ s:\x08\x0c\x0a\x0d\x09 ])", nullptr},
        {R"(['\x41\x00\xe9\x7F'])", R"([ s:A\xc0\x80\xc3\xa9\x7f ])", nullptr},
        {R"(["\u0041\u007f\u0080\u07ff\u0800\uffff"])",
         R"([ s:A\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf ])", nullptr},
        {R"(["\ud800\uDC00", "\udfff"])", R"([ s:\xed\xa0\x80\xed\xb0\x80 s:\xed\xbf\xbf ])", nullptr},
        {R"(["\u00411"])", "[ s:A1 ]", nullptr},
        // A backslash before a quote, a backslash or a slash is no escape.
        {R"({"q": "\"quoted\""})", "{ k:q", R"(Bad escape sequence, line 1, ""\"quoted\""}")"},
        {R"(["\\"])", "[", R"(Bad escape sequence, line 1, ""\\"]")"},
        {R"(["\/"])", "[", R"(Bad escape sequence, line 1, ""\/"]")"},
        {R"(['\''])", "[", R"(Bad escape sequence, line 1, "'\'']")"},
        {R"(["a\q"])", "[", R"(Bad escape sequence, line 1, ""a\q"]")"},
        {"[\"\\\xc3\xa9\"]", "[", "Bad escape sequence, line 1, \"\"\\\xc3\xa9\"]\""},
        {"[\"\\", "[", R"(Bad escape sequence, line 1, ""\")"},
        // Exactly four (or two) hexadecimal digits.
        {R"(["\u12"])", "[", R"(Bad format number, line 1, ""\u12"]")"},
        {R"(["\u-001"])", "[", R"(Bad format number, line 1, ""\u-001"]")"},
        {R"(["\u+001"])", "[", R"(Bad format number, line 1, ""\u+001"]")"},
        {R"(["\u 123"])", "[", R"(Bad format number, line 1, ""\u 123"]")"},
        {R"(["\u0x12"])", "[", R"(Bad format number, line 1, ""\u0x12"]")"},
        {R"(["\u12g4"])", "[", R"(Bad format number, line 1, ""\u12g4"]")"},
        {R"(["\x4"])", "[", R"(Bad format number, line 1, ""\x4"]")"},
        {R"(["\x+1"])", "[", R"(Bad format number, line 1, ""\x+1"]")"},
        {"[\"\\u12\xc3\xa9" "4\"]", "[", "Bad format number, line 1, \"\"\\u12\xc3\xa9" "4\"]\""},
        // The end of the text among the digits, counted in characters.
        {R"(["\u12)", "[", R"(Unexpected end of input, line 1, ""\u12")"},
        {R"(["\x)", "[", R"(Unexpected end of input, line 1, ""\x")"},
        {R"(["\x4)", "[", R"(Unexpected end of input, line 1, ""\x4")"},
        {"[\"\\u1\xc3\xa9\xc3\xa9", "[", "Unexpected end of input, line 1, \"\"\\u1\xc3\xa9\xc3\xa9\""},
    };
    EXPECT_CASES(cases);
}

TEST(JsonParse, EveryMessageWithItsLineAndContext)
{
    static const Case cases[] = {
        {"{\"a\":\"\xff\"}", "", "Illegal UTF8 text stream"},
        {"{\"a\":\"\xf0\x9f\x98\x80\"}", "", "Illegal UTF8 text stream"},
        {"{\"a\":\"\xc1\x81\"}", "", "Illegal UTF8 text stream"},
        {"42", "", R"(Object must start with '{', line 1, "42")"},
        {"", "", R"(Object must start with '{', line 1, "")"},
        {"  \n  ", "", R"(Object must start with '{', line 2, "")"},
        {"/* open", "", R"(Object must start with '{', line 1, "")"},
        {"\"s\"", "", R"(Object must start with '{', line 1, ""s"")"},
        {R"({"a":1,)", "{ k:a i:1", R"(Object must end with '}', line 1, "")"},
        {"{/* open", "{", R"(Object must end with '}', line 1, "")"},
        {"{\n", "{", R"(Object must end with '}', line 2, "")"},
        {R"({"a" 1})", "{ k:a", R"(Unexpected char, line 1, "1}")"},
        {"{a}", "{ k:a", R"(Unexpected char, line 1, "}")"},
        {R"({"a"})", "{ k:a", R"(Unexpected char, line 1, "}")"},
        {R"({"a":1 "b":2})", "{ k:a i:1", R"(Bad character, line 1, ""b":2}")"},
        {R"({"a":1)", "{ k:a i:1", R"(Bad character, line 1, "")"},
        {"{a:b=c}", "{ k:a s:b", R"(Bad character, line 1, "=c}")"},
        {R"({"a":1]})", "{ k:a i:1", R"(Bad character, line 1, "]}")"},
        {R"({"a":})", "{ k:a", R"(Missing value, line 1, "}")"},
        {"[1,", "[ i:1", R"(Missing value, line 1, "")"},
        {"[1", "[ i:1", R"(Missing value, line 1, "")"},
        {R"(["a")", "[ s:a", R"(Missing value, line 1, "")"},
        {"{,}", "{", R"(Missing value, line 1, ",}")"},
        {"[}", "[", R"(Missing value, line 1, "}")"},
        {"[/]", "[", R"(Missing value, line 1, "/]")"},
        {"[1;2]", "[ i:1", R"(Missing value, line 1, ";2]")"},
        {"[a#b]", "[ s:a", R"(Missing value, line 1, "#b]")"},
        {"{a:=}", "{ k:a", R"(Missing value, line 1, "=}")"},
        {"{/* a *//* b */}", "{", R"(Missing value, line 1, "}")"},
        {R"({"a":"abc)", "{ k:a", R"(Unterminated string, line 1, ""abc")"},
        {"{\"a\":\"ab\rc\"}", "{ k:a", "Unterminated string, line 1, \"\"ab\rc\"}\""},
        {"{\"a\": \"x\ny\"}", "{ k:a", R"(Unterminated string, line 2, ""x")"},
        {"['it\"s\n']", "[", R"(Unterminated string, line 2, "'it"s")"},
        {R"({"a":1e999})", "{ k:a", R"(Number out of range, line 1, "1e999}")"},
        {"[-1.5e400]", "[", R"(Number out of range, line 1, "-1.5e400]")"},
    };
    EXPECT_CASES(cases);
}

// The read that ends a comment does not skip a comment right after its
// "*/": the "/" is the character found. Where the reader steps back to it
// and reads again (before a key, before a member's value, twice before an
// element, once more unless a bracket opens), that read skips the comment.
TEST(JsonParse, ACommentRightAfterAComment)
{
    static const Case cases[] = {
        {"[/*a*//*b*/1]", "[ i:1 ]", nullptr},
        {"{/*a*//*b*/\"k\":1}", "{ k:k i:1 }", nullptr},
        {"[1 /*a*//*b*/ 2]", "[ i:1 i:2 ]", nullptr},
        {"[1/*a*//*b*/,2]", "[ i:1", R"(Missing value, line 1, ",2]")"},
        {"{\"a\"/*x*//*y*/:1}", "{ k:a", R"(Unexpected char, line 1, "/*y*/:1}")"},
        // A member's value: read again once, so a bracket found then is no
        // value; an element's: the value read again, a scalar once more.
        {"{\"a\":/*x*//*y*/1}", "{ k:a i:1 }", nullptr},
        {"{\"a\":/*x*//*y*/'s'}", "{ k:a s:s }", nullptr},
        {"{\"a\":/*x*//*y*/[]}", "{ k:a", R"(Missing value, line 1, "[]}")"},
        {"[/*a*//*b*/[], /*a*//*b*/{}]", "[ [ ] { } ]", nullptr},
        {"[/*a*//*b*//*c*/true]", "[ true ]", nullptr},
        {"[/*a*//*b*//*c*/[]]", "[", R"(Missing value, line 1, "[]]")"},
        {"[/*a*//*b*//*c*//*d*/1]", "[", R"(Missing value, line 1, "/*d*/1]")"},
        {"[/*a*//*b*/]", "[", R"(Missing value, line 1, "]")"},
        {"[1,/*a*//*b*/,2]", "[ i:1", R"(Missing value, line 1, ",2]")"},
        {"[1/*a*///b\n2]", "[ i:1 i:2 ]", nullptr},
        {"[/*a*//*b\n*/\n,2]", "[", R"(Missing value, line 3, ",2]")"},
        // No step back after a member, or at the top level.
        {"{\"a\":1/*x*//*y*/}", "{ k:a i:1", R"(Bad character, line 1, "/*y*/}")"},
        {"/*a*//*b*/{}", "", R"(Object must start with '{', line 1, "/*b*/{}")"},
    };
    EXPECT_CASES(cases);
}

// json.h names every message the reader ends a parse with: each one made
// here, and "Out of memory" (made by the tests with a limited global
// mspace).
TEST(JsonParse, TheHeaderNamesEveryMessage)
{
    std::ifstream in(VELMO_JSON_HEADER);
    ASSERT_TRUE(in.good());
    std::stringstream header;
    header << in.rdbuf();
    const std::string deep = std::string(JSON_MAX_DEPTH + 1, '[');
    const char *texts[] = {"[\"\xff\"]", "1", "{", "{a 1}", "{a:1 b}", "[", "['a", "['\\q']",
                           "['\\u12g4']", "['\\u1", "[1e999]", deep.c_str()};
    std::vector<std::string> messages{"Out of memory"};
    for (const char *text : texts) {
        const std::string error = parse(text).error;
        ASSERT_FALSE(error.empty()) << text;
        messages.push_back(error.substr(0, error.find(", line ")));
    }
    for (const std::string &message : messages)
        EXPECT_NE(header.str().find("\"" + message + "\""), std::string::npos) << message;
}

// Lines count every newline once: in blanks, comments, escapes and after
// an unquoted word that a newline ends.
TEST(JsonParse, LineNumbers)
{
    static const Case cases[] = {
        {"{\"a\": 1\n\"b\": 2}", "{ k:a i:1", "Bad character, line 2, \"\"b\": 2}\""},
        {"{\"a\": x\n\n , \"b\" 2}", "{ k:a s:x k:b", R"(Unexpected char, line 3, "2}")"},
        {"{a\n:\nb\n\nc}", "{ k:a s:b", R"(Bad character, line 5, "c}")"},
        {"{\n// one\n/* two\nthree */ \"a\" 1}", "{ k:a", R"(Unexpected char, line 4, "1}")"},
        {"[\"\\u00\n1\"]", "[", R"(Bad format number, line 2, ""\u00")"},
        {"[\"\\u0\n", "[", R"(Unexpected end of input, line 2, ""\u0")"},
        {"[\"\\\n\"]", "[", R"(Bad escape sequence, line 2, ""\")"},
        {"[1,\r\n2,\r\n3 x}", "[ i:1 i:2 i:3 s:x", R"(Missing value, line 3, "}")"},
    };
    EXPECT_CASES(cases);
}

TEST(JsonParse, NumberWords)
{
    // A word that does not form a number is a string and no error: 08 has a digit that octal
    // lacks, and 0x has no digits. 1E5 is a string too, although 1e5 and 1.5E3 are floats, so a
    // capital E alone does not make a word a float. Too small a value is rounded, 1e-400 to 0 and
    // 2.5e-324 to the smallest double, while too large a value ends the parse.
    static const Case cases[] = {
        {"[1E5, 12px, -7, 0x1F, 010, 1.5, 1e5]", "[ s:1E5 s:12px i:-7 i:31 i:8 f:1.5 f:100000 ]", nullptr},
        {"[-, +, ., 1e, 0x, -0x, 08, 0b1, 1.2.3, .5, 1., 0x1e, 0x1.8, 1.5E3, -.5e-1, +3, 1e+, inf, nan, 1_0]",
         "[ s:- s:+ s:. s:1e s:0x s:-0x s:08 s:0b1 s:1.2.3 f:0.5 f:1 i:30 s:0x1.8 f:1500 "
         "f:-0.050000000000000003 i:3 s:1e+ s:inf s:nan s:1_0 ]",
         nullptr},
        {"[nan.5, inf.e, 1.nan]", "[ s:nan.5 s:inf.e s:1.nan ]", nullptr},
        {"[0, -0, +0, 00, 9223372036854775807, -9223372036854775808]",
         "[ i:0 i:0 i:0 i:0 i:9223372036854775807 i:-9223372036854775808 ]", nullptr},
        // Integer words beyond 64 bits are floats of their value.
        {"[9223372036854775808, -9223372036854775809, 18446744073709551616]",
         "[ f:9.2233720368547758e+18 f:-9.2233720368547758e+18 f:1.8446744073709552e+19 ]", nullptr},
        {"[0x7fffffffffffffff, 0x8000000000000000, -0x8000000000000000, 0X10000000000000001]",
         "[ i:9223372036854775807 f:9.2233720368547758e+18 i:-9223372036854775808 "
         "f:1.8446744073709552e+19 ]",
         nullptr},
        // Correct rounding of wide hexadecimal and octal words: a tie goes
        // to even, anything above it up.
        {"[0x10000000000000800, 0x10000000000000801, 0x10000000000001800, 0x00000000000000000000000000001]",
         "[ f:1.8446744073709552e+19 f:1.8446744073709556e+19 f:1.844674407370956e+19 i:1 ]", nullptr},
        {"[0777, -010, 01777777777777777777777, 02000000000000000004000, -02000000000000000004001]",
         "[ i:511 i:-8 f:1.8446744073709552e+19 f:1.8446744073709552e+19 f:-1.8446744073709556e+19 ]",
         nullptr},
        {"[0.1, 1e308, 1e-400, 4.9e-324, 2.5e-324, 1.7976931348623157e308, 123456789012345678901234567890]",
         "[ f:0.10000000000000001 f:1e+308 f:0 f:4.9406564584124654e-324 f:4.9406564584124654e-324 "
         "f:1.7976931348623157e+308 f:1.2345678901234568e+29 ]",
         nullptr},
        {"[1.00000000000000011102230246251565404236316680908203125, "
         "1.00000000000000011102230246251565404236316680908203126, 9007199254740993.0, 0.000001e6]",
         "[ f:1 f:1.0000000000000002 f:9007199254740992 f:1 ]", nullptr},
        {"[-0.0, 0e999, 0.0e-999, 000.000e5]", "[ f:-0 f:0 f:0 f:0 ]", nullptr},
        {"[1e309]", "[", R"(Number out of range, line 1, "1e309]")"},
    };
    // The wide words check rounding just above 2**64, where doubles are 4096 apart. 0x800 is 2048,
    // a tie that falls back to 2**64; 0x801 is past the middle and goes up by 4096; 0x1800 is
    // 6144, a tie between 4096 and 8192 that goes up to the even neighbour. The octal words ending
    // in 4000 and 4001 repeat the first two cases.
    EXPECT_CASES(cases);
}

// Words too long for a double beyond the 64-bit range fail; one just
// inside it is read correctly rounded.
TEST(JsonParse, LongIntegerWords)
{
    EXPECT_EQ(parse("[" + std::string(400, '9') + "]").error,
              "Number out of range, line 1, \"" + std::string(400, '9') + "]\"");
    EXPECT_EQ(parse("[0x" + std::string(300, 'f') + "]").error,
              "Number out of range, line 1, \"0x" + std::string(300, 'f') + "]\"");
    // 256 digits f are 2**1024 - 1, which rounds to 2**1024 and so lies beyond the largest double.
    // With 255 digits the value is 2**1020 - 1, which rounds to 2**1020, the same double that the
    // digit 1 followed by 255 zeros gives exactly.
    EXPECT_EQ(parse("[0x" + std::string(256, 'f') + "]").error,
              "Number out of range, line 1, \"0x" + std::string(256, 'f') + "]\"");
    EXPECT_EQ(parse("[0x" + std::string(255, 'f') + "]").events, "[ f:1.1235582092889474e+307 ]");
    EXPECT_EQ(parse("[0x1" + std::string(255, '0') + "]").events, "[ f:1.1235582092889474e+307 ]");
    EXPECT_EQ(parse("[-0x1" + std::string(256, '0') + "]").error.substr(0, 19), "Number out of range");
    // 309 digits are not too many in themselves: 1.11e308 is still below the largest double, about
    // 1.8e308, whereas the 400 nines above are not.
    EXPECT_EQ(parse("[" + std::string(309, '1') + "]").events, "[ f:1.1111111111111112e+308 ]");
}

// An exponent of any length is read whole, also when a long mantissa
// moves the point by nearly as much the other way.
TEST(JsonParse, LongExponentsAgainstLongMantissas)
{
    const std::string zeros(1000000, '0');
    EXPECT_EQ(parse("[0." + zeros + "1e10000005]").error.substr(0, 19), "Number out of range");
    EXPECT_EQ(parse("[-0." + zeros + "1e10000005]").error.substr(0, 19), "Number out of range");
    EXPECT_EQ(parse("[0." + zeros + "1e1000005]").events, "[ f:10000 ]");
    EXPECT_EQ(parse("[1234567890123456789" + zeros.substr(19) + "e-10000005]").events, "[ f:0 ]");
    EXPECT_EQ(parse("[1234567890123456789" + zeros.substr(19) + "e-1000005]").events,
              "[ f:1.2345678901234567e-06 ]");
    EXPECT_EQ(parse("[1" + zeros + "e-1000000]").events, "[ f:1 ]");
    EXPECT_EQ(parse("[1e-99999999999999999999999, 0e99999999999999999999999]").events,
              "[ f:0 f:0 ]");
    EXPECT_EQ(parse("[1e99999999999999999999999]").error.substr(0, 19), "Number out of range");
    EXPECT_EQ(parse("[1" + zeros + "e-99999999999999999999999]").events, "[ f:0 ]");
}

// A process whose locale writes numbers with a decimal comma reads number
// words as any other. The locale is compiled for the test when the system
// has none (localedef, from the locales package).
TEST(JsonParse, NumberWordsDoNotDependOnTheLocale)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        const std::string command = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8") +
                                    " >/dev/null 2>&1";
        if (system(command.c_str()) != 0)
            GTEST_SKIP() << "no locale with a decimal comma, and localedef cannot make one";
        // Makes the C library look for locales in the scratch directory, where localedef has just
        // put the compiled one. Without it the second setlocale would fail like the first.
        setenv("LOCPATH", dir.path().c_str(), 1);
        ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    }
    // Makes sure the locale really uses a comma. With a point the rest of the test would pass
    // without proving anything.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    // Numbers are collected as values: printing them would use the comma.
    std::vector<double> numbers;
    char error[64];
    ASSERT_EQ(jsonParse("[2.5, 1e3, 1.25e-1, 3,5, 1.2345678901234567890e-5, 2,5e1]",
                        [](JSONType type, const JSONVal *val, void *arg) {
                            // Integers are stored negated and strings as 0, so the list also shows
                            // how each word was classified. The comma in "3,5" must separate two
                            // integers, giving -3 and -5; a reader that took it for a decimal
                            // comma would store 3.5. Likewise "2,5e1" gives -2 and then the float
                            // 50.
                            auto &out = *static_cast<std::vector<double> *>(arg);
                            if (type == JSON_FLOAT)
                                out.push_back(val->double_value);
                            else if (type == JSON_INTEGER)
                                out.push_back(-static_cast<double>(val->int_value));
                            else if (type == JSON_STRING)
                                out.push_back(0);
                        },
                        &numbers, error, sizeof error),
              0);
    // The compiler converts these literals, so the expected values do not depend on the locale set
    // above.
    const std::vector<double> expected = {2.5, 1e3, 0.125, -3, -5, 1.2345678901234567890e-5, -2, 50};
    EXPECT_EQ(numbers, expected);
    // The locale belongs to the whole process, and later tests compare printed floats and call
    // strtod, both of which need the decimal point.
    setlocale(LC_ALL, "C");
}

TEST(JsonParse, ErrorBufferOfEverySize)
{
    // The whole message is 29 characters.
    const std::string text = R"({"a" 1})";
    struct Size {
        size_t errlen;
        const char *error;
    };
    // The context gives way before its closing quote does. At 29 there is room for 28 characters,
    // so the brace is dropped and the quote kept; at 28 the context is empty between its quotes.
    // Below that the message is simply cut, at 27 after the opening quote. The full text needs 30
    // bytes with its terminator, and more room changes nothing.
    static const Size sizes[] = {
        {1, ""},
        {10, "Unexpecte"},
        {16, "Unexpected char"},
        {20, "Unexpected char, li"},
        {27, R"(Unexpected char, line 1, ")"},
        {28, R"(Unexpected char, line 1, "")"},
        {29, R"(Unexpected char, line 1, "1")"},
        {30, R"(Unexpected char, line 1, "1}")"},
        {31, R"(Unexpected char, line 1, "1}")"},
    };
    for (const Size &s : sizes) {
        // The eight extra bytes are guards: the loop below checks that nothing at or beyond errlen
        // was written.
        std::vector<char> buf(s.errlen + 8, '#');
        std::string events;
        ASSERT_EQ(jsonParse(text.c_str(), jsonRecordEvent, &events, buf.data(), s.errlen), -1);
        EXPECT_STREQ(buf.data(), s.error) << "errlen " << s.errlen;
        for (size_t i = s.errlen; i < buf.size(); i++)
            EXPECT_EQ(buf[i], '#') << "errlen " << s.errlen << ", byte " << i;
    }
}

TEST(JsonParse, NoErrorBufferWritesNothing)
{
    char buf[8] = "unused";
    std::string events;
    EXPECT_EQ(jsonParse("{\"a\" 1}", jsonRecordEvent, &events, buf, 0), -1);
    EXPECT_STREQ(buf, "unused");
    // A null buffer counts as no buffer whatever length comes with it, and the parse still reports
    // its failure through the result. The next line does the same for the encoding error, whose
    // message has no line or context.
    EXPECT_EQ(jsonParse("{\"a\" 1}", jsonRecordEvent, &events, nullptr, 100), -1);
    EXPECT_EQ(jsonParse("\xff", jsonRecordEvent, &events, nullptr, 0), -1);
    EXPECT_EQ(jsonParse("[]", jsonRecordEvent, &events, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unused");  // left as it was on success
}

// ---- Aborts from callbacks ------------------------------------------------

namespace {

// Lets a test abort a parse at one chosen event. The events are recorded before the comparison, so
// the event that aborts is the last one in the list, and a stopAt beyond the number of events
// never aborts.
struct Stopper {
    explicit Stopper(int k) : stopAt(k) {}
    int stopAt;  // the event that aborts, counted from 0
    int seen = 0;
    std::string events;
};

void record(Stopper &s, JSONType type, const JSONVal *val) { jsonRecordEvent(type, val, &s.events); }

// Holds nothing that needs releasing when it aborts.
void stopAtEvent(JSONType type, const JSONVal *val, void *arg)
{
    Stopper &s = *static_cast<Stopper *>(arg);
    record(s, type, val);
    if (s.seen++ == s.stopAt)
        jsonAbort("stop %d", 7);
}

}  // namespace

TEST(JsonAbort, FromEveryEventNamesItsLineAndContext)
{
    const char *text = "{\n\"a\":\n[1,\n2]\n}";
    static const char *const errors[] = {
        R"(stop 7, line 1, "{")",  R"(stop 7, line 2, ""a":")", R"(stop 7, line 3, "[1,")",
        R"(stop 7, line 3, "1,")", R"(stop 7, line 4, "2]")",   R"(stop 7, line 4, "]")",
        R"(stop 7, line 5, "}")",
    };
    static const char *const events[] = {"{", "{ k:a", "{ k:a [", "{ k:a [ i:1", "{ k:a [ i:1 i:2",
                                         "{ k:a [ i:1 i:2 ]", "{ k:a [ i:1 i:2 ] }"};
    for (int k = 0; k < 7; k++) {
        Stopper s(k);
        char buf[64];
        EXPECT_EQ(jsonParse(text, stopAtEvent, &s, buf, sizeof buf), -1) << k;
        EXPECT_STREQ(buf, errors[k]) << k;
        EXPECT_EQ(s.events, events[k]) << k;
    }
    // With only seven events the count never reaches 99, so the same callback lets the parse
    // succeed.
    Stopper never(99);
    char buf[64];
    EXPECT_EQ(jsonParse(text, stopAtEvent, &never, buf, sizeof buf), 0);
}

TEST(JsonAbort, FreesTheHeapBufferOfALongValue)
{
    // Run under the leak checker: the jump must not lose the heap block.
    Stopper s(1);
    char buf[32];
    const std::string text = "[\"" + std::string(5000, 'v') + "\"]";
    EXPECT_EQ(jsonParse(text.c_str(), stopAtEvent, &s, buf, sizeof buf), -1);
    // 32 bytes hold 31 characters: 17 up to and including the quote that opens the context, the
    // string's own quote, twelve letters and the closing quote.
    EXPECT_STREQ(buf, "stop 7, line 1, \"\"vvvvvvvvvvvv\"");
}

TEST(JsonAbortDeathTest, OutsideAParseIsAnAssertion)
{
    EXPECT_DEATH(jsonAbort("nobody %d", 1), "jsonAbort called outside a parse");
}

TEST(JsonAbortDeathTest, OutsideAParseNeverReturnsEvenWhenTheHookSaysGoOn)
{
    // The statement runs in a child process, so the hook set here does not affect other tests. The
    // hook returns false, after which jsonAbort must still not return, because its callers do not
    // expect to go on. The text it prints proves that it was called before the process died.
    EXPECT_DEATH(
        {
            setAssertHook([](const char *, const char *file, s4, const char *function,
                             const char *) {
                fprintf(stderr, "hook called: %s; %s;\n", file, function);
                return false;
            });
            jsonAbort("nobody");
        },
        "hook called: src/util/c/shared/json_error; jsonAbort;");
}

TEST(JsonAbortDeathTest, AfterAParseHasEndedIsAnAssertion)
{
    std::string events;
    char buf[16];
    // One parse ends normally and the next with an error, because both ways out must leave no
    // parse for a later abort to end.
    ASSERT_EQ(jsonParse("[1]", jsonRecordEvent, &events, buf, sizeof buf), 0);
    ASSERT_EQ(jsonParse("[", jsonRecordEvent, &events, buf, sizeof buf), -1);
    EXPECT_DEATH(jsonAbort("late"), "jsonAbort called outside a parse");
}

namespace {

// The result of the inner parse starts at 1, which is neither of the values jsonParse returns
// here, so an inner parse that never ran cannot pass for one that did.
struct Nesting {
    std::string outer;
    std::string inner;
    int innerResult = 1;
    char innerError[64] = "";
    bool abortOuterAtEnd = false;
};

void innerStop(JSONType type, const JSONVal *val, void *arg)
{
    jsonRecordEvent(type, val, arg);
    if (type == JSON_INTEGER)
        jsonAbort("inner %lld", static_cast<long long>(val->int_value));
}

// At the key "run" starts a parse of its own, which aborts at its first
// integer; at the end of the outer array it may abort the outer parse.
void outerCallback(JSONType type, const JSONVal *val, void *arg)
{
    Nesting &n = *static_cast<Nesting *>(arg);
    jsonRecordEvent(type, val, &n.outer);
    // The inner parse runs to its end inside this callback. Its abort comes back as the -1
    // returned here, after which the callback returns normally and the outer parse carries on with
    // its next token.
    if (type == JSON_KEY && strcmp(val->str.utf8, "run") == 0)
        n.innerResult = jsonParse("{x: [5, 6]}", innerStop, &n.inner, n.innerError,
                                  sizeof n.innerError);
    if (type == JSON_ARRAY_END && n.abortOuterAtEnd)
        jsonAbort("outer");
}

}  // namespace

TEST(JsonAbort, EndsTheInnermostParse)
{
    Nesting n;
    char buf[64] = "";
    EXPECT_EQ(jsonParse("{run: [1]}", outerCallback, &n, buf, sizeof buf), 0);
    EXPECT_EQ(n.innerResult, -1);
    // The line and context come from the inner text, not from the outer one in which the key "run"
    // stands. The outer events are complete, which shows that the abort went no further.
    EXPECT_STREQ(n.innerError, R"(inner 5, line 1, "5, 6]}")");
    EXPECT_EQ(n.inner, "{ k:x [ i:5");
    EXPECT_EQ(n.outer, "{ k:run [ i:1 ] }");

    // Once the inner parse is over, an abort reaches the outer one.
    Nesting again;
    // Here the callback aborts after the inner parse has already been aborted. This works only if
    // the end of the inner parse makes the outer one current again.
    again.abortOuterAtEnd = true;
    EXPECT_EQ(jsonParse("{run: [1]}", outerCallback, &again, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, R"(outer, line 1, "]}")");
    EXPECT_EQ(again.outer, "{ k:run [ i:1 ]");
}

// ---- Depth ------------------------------------------------------------------

TEST(JsonParse, NestingUpToTheLimit)
{
    const std::string deepest = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
    Outcome o = parse(deepest);
    EXPECT_EQ(o.result, 0) << o.error;
    // Each bracket is one event of one character, and a space stands between neighbours: 2N events
    // and 2N - 1 spaces make 4N - 1 characters for a depth of N.
    EXPECT_EQ(o.events.size(), 4u * JSON_MAX_DEPTH - 1);

    // One more level fails at the innermost opening bracket, so the context is that bracket and
    // all the closing ones. It grows with JSON_MAX_DEPTH, hence the larger error buffer.
    const std::string beyond = "[" + deepest + "]";
    o = parse(beyond, 4096);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, "Nesting too deep, line 1, \"[" + std::string(JSON_MAX_DEPTH + 1, ']') + "\"");

    std::string objects;
    for (int i = 0; i < JSON_MAX_DEPTH - 1; i++)
        objects += "{a:";
    objects += "[\n" + std::string(JSON_MAX_DEPTH - 1, '}');
    o = parse(objects, 4096);
    EXPECT_EQ(o.error, "Missing value, line 2, \"" + std::string(JSON_MAX_DEPTH - 1, '}') + "\"");
    o = parse("{b:" + objects);
    EXPECT_EQ(o.error, "Nesting too deep, line 1, \"[\"");
}

TEST(JsonParse, HundredThousandBracketsFailCleanly)
{
    const Outcome o = parse(std::string(100000, '['), 40);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, "Nesting too deep, line 1, \"[[[[[[[[[[[\"");
    // Braces fail much earlier than brackets: the second one stands where a key must be, so the
    // depth limit is not reached.
    EXPECT_EQ(parse(std::string(100000, '{')).error.substr(0, 13), "Missing value");
}

TEST(JsonParse, ClosingBracketsMatchTheirOpeners)
{
    // A closing bracket of the wrong kind gets no message of its own. It is reported as whatever
    // the innermost container was waiting for: an array wants a value or its end and says "Missing
    // value", while an object that has just had a value wants a separator or its end and says "Bad
    // character".
    static const Case cases[] = {
        {"[{]", "[ {", R"(Missing value, line 1, "]")"},
        {"{a:[}", "{ k:a [", R"(Missing value, line 1, "}")"},
        {"{a:[1]]", "{ k:a [ i:1 ]", R"(Bad character, line 1, "]")"},
        {"[{a:1}}", "[ { k:a i:1 }", R"(Missing value, line 1, "}")"},
    };
    EXPECT_CASES(cases);
}

// ---- Value sizes and the copying of strings --------------------------------

namespace {

// The letters repeat every 26 bytes, which does not divide the sizes of 16 or 256 tested here, so
// a piece copied twice or from the wrong place changes the result. The text starts with 'a' and
// has only letters, so without quotes it is still a string and not a number or a literal.
std::string pattern(size_t n)
{
    std::string s(n, 'a');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(JsonParse, ValuesAroundTheBufferSizes)
{
    for (size_t n : {0, 1, 15, 16, 17, 238, 239, 240, 241, 253, 254, 255, 256, 257, 511, 512,
                     513, 1000, 1 << 20}) {
        const std::string v = pattern(n);
        EXPECT_EQ(parse("[\"" + v + "\"]").events, "[ s:" + v + " ]") << n;
        EXPECT_EQ(parse("['" + v + "']").events, "[ s:" + v + " ]") << n;
        // Without quotes an empty value does not exist: "[]" is an empty array, and "{:1}" has no
        // key.
        if (n > 0) {
            EXPECT_EQ(parse("[" + v + "]").events, "[ s:" + v + " ]") << n;
            EXPECT_EQ(parse("{" + v + ":1}").events, "{ k:" + v + " i:1 }") << n;
        }
        // A short value after a long one, and an escape on the boundary.
        EXPECT_EQ(parse("[\"" + v + "\", x, \"" + v + "\\u20ac\"]").events,
                  "[ s:" + v + " s:x s:" + v + "\\xe2\\x82\\xac ]")
            << n;
    }
}

// Every kind of character that the string copy stops at, at every offset
// of strings of every length up to three blocks, with the text ending
// right after them (so the last blocks are copied byte by byte).
TEST(JsonParse, StringCopyStopsAtEveryOffset)
{
    struct Stop {
        const char *raw;       // as it stands in the text
        const char *recorded;  // as it appears in the event
    };
    // The single quote belongs here although it does not end a string in double quotes: it must be
    // copied like any other character. The raw tab is likewise accepted and gives the same event
    // as its escape.
    static const Stop stops[] = {
        {"\\t", "\\x09"}, {"'", "'"}, {"\t", "\\x09"}, {"\xc3\xa9", "\\xc3\\xa9"},
        {"\\u0000", "\\xc0\\x80"}, {"\\x41", "A"},
    };
    for (size_t n = 0; n <= 48; n++) {
        const std::string v = pattern(n);
        for (size_t at = 0; at <= n; at++) {
            const std::string head = v.substr(0, at);
            const std::string tail = v.substr(at);
            for (const Stop &s : stops) {
                const std::string text = "[\"" + head + s.raw + tail + "\"]";
                EXPECT_EQ(parse(text).events, "[ s:" + head + s.recorded + tail + " ]") << text;
            }
            const std::string broken = "[\"" + head + "\n" + tail + "\"]";
            EXPECT_EQ(parse(broken).error, "Unterminated string, line 2, \"\"" + head + "\"")
                << broken;
            const std::string unended = "[\"" + head;
            EXPECT_EQ(parse(unended).error, "Unterminated string, line 1, \"\"" + head + "\"")
                << unended;
        }
    }
}

// ---- Floats against the C library ------------------------------------------

namespace {

// Other events are dropped, so a float word read as an integer or a string makes the list too
// short, and the comparison of sizes fails.
void collectFloats(JSONType type, const JSONVal *val, void *arg)
{
    if (type == JSON_FLOAT)
        static_cast<std::vector<double> *>(arg)->push_back(val->double_value);
}

// Comparing bits tells -0.0 from 0.0, which the == of doubles does not.
u8 bitsOf(double d)
{
    u8 bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

}  // namespace

// Float words of every form the reader converts itself (short and long
// mantissas, every exponent a double reaches, the doubles printed in full,
// ties) read to the same bits as strtod in the C locale does.
TEST(JsonParse, FloatsReadAsStrtodReadsThem)
{
    JsonGenerator g(77);
    std::vector<std::string> words;
    char text[64];
    for (int i = 0; i < 60000; i++) {
        switch (i % 4) {
        case 0: {  // up to 19 digits, the point anywhere, any exponent
            // The random shift spreads the lengths; without it nearly all numbers would have close
            // to the full number of digits. The point may come first or last, as in ".12" or
            // "12.", and the exponent runs from -350 to 329, past both ends of what a double can
            // hold.
            std::string digits = std::to_string(g.next() >> g.below(64));
            const size_t point = g.below(digits.size() + 1);
            digits.insert(point, ".");
            words.push_back(digits + "e" + std::to_string(static_cast<int>(g.below(680)) - 350));
            break;
        }
        case 1: {  // a double printed in full, or nearly
            u8 bits = g.next() & ~(u8{1} << 63);
            // An exponent field of all ones means infinity or NaN, which has no number word.
            // Clearing its top bit leaves 0x3ff, a value from 1 up to 2.
            if ((bits >> 52) == 0x7ff)
                bits ^= u8{1} << 62;
            double d;
            memcpy(&d, &bits, sizeof d);
            snprintf(text, sizeof text, g.chance(50) ? "%.17g" : "%.16g", d);
            // A double without a fraction can be printed as plain digits, which the reader would
            // deliver as an integer. The added ".0" keeps it a float.
            words.push_back(std::string(text).find_first_of(".e") == std::string::npos
                                ? std::string(text) + ".0"
                                : text);
            break;
        }
        case 2: {  // an integer near 2**53 and beyond, scaled: ties and near-ties
            // The value lies within 2048 of a power of two from 2**53 to 2**63. From 2**53 on
            // doubles are at least 2 apart, so many of these integers fall exactly or nearly
            // between two of them. The exponent, even e0, makes the word a float.
            const u8 w = (u8{1} << (53 + g.below(11))) + g.below(4096) - 2048;
            const int scale = static_cast<int>(g.below(9)) - 4;
            words.push_back(std::to_string(w) + "e" + std::to_string(scale));
            break;
        }
        default: {  // a short decimal
            snprintf(text, sizeof text, "%llu.%llue%d",
                     static_cast<unsigned long long>(g.below(100000)),
                     static_cast<unsigned long long>(g.below(1000)),
                     static_cast<int>(g.below(60)) - 30);
            words.push_back(text);
            break;
        }
        }
    }
    // Ties to even the products decide exactly: 2**53 + 1 and + 3.
    words.push_back("9007199254740993.0");
    // 2**53 + 3 lies midway between + 2 and + 4 and goes up to + 4, whose mantissa is even,
    // whereas 2**53 + 1 goes down. The two words ending in .5 do the same at 2**52, where doubles
    // are 1 apart: 496.5 goes down to 496 and 497.5 up to 498. The last word is 2**53 + 1 again,
    // written with an exponent.
    words.push_back("9007199254740995.0");
    words.push_back("4503599627370496.5");
    words.push_back("4503599627370497.5");
    words.push_back("90071992547409930e-1");

    std::string doc = "[";
    std::vector<double> expected;
    for (const std::string &w : words) {
        const double d = strtod(w.c_str(), nullptr);
        // A single such word would end the whole parse, since all the words share one document.
        // The loop at the end skips by the same test, which keeps k in step with the words that
        // were parsed.
        if (std::isinf(d))
            continue;  // out of range: a failure, tested on its own
        expected.push_back(d);
        doc += w + ",";
    }
    doc += "]";
    std::vector<double> got;
    char error[128];
    ASSERT_EQ(jsonParse(doc.c_str(), collectFloats, &got, error, sizeof error), 0) << error;
    // Must come before the loop, which indexes both lists with k.
    ASSERT_EQ(got.size(), expected.size());
    size_t k = 0;
    for (const std::string &w : words) {
        if (std::isinf(strtod(w.c_str(), nullptr)))
            continue;
        ASSERT_EQ(bitsOf(got[k]), bitsOf(expected[k])) << w;
        k++;
    }
}
