// SPDX-License-Identifier: Apache-2.0
// Declarations x text -> result, message and variables. Texts are copied
// into buffers of exactly their length (no terminator), as argParse takes
// a length; the sanitizer builds catch reads past it and leaks.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "osal.h"

namespace {

// Declares options on an argument record, parses a text with them, then checks the result, the
// message and the variables the declarations point to. Each test gets its own zeroed record from
// the fixture, whose parse() feeds argParse and whose error() reads the message back. Failed
// assertions go through a hook into one vector that the tests share, so a test can demand that
// none was raised.
std::vector<std::string> reports;
// Answering false makes assertReport return instead of aborting, so a failed assertion becomes an
// entry in the vector and the test runs on.
bool recordReport(const char *expr, const char *file, s4, const char *func, const char *)
{
    reports.push_back(std::string(expr) + "|" + file + "|" + func);
    return false;
}

// One parse record with its text, released at the end of the test.
class Parse : public testing::Test {
protected:
    void SetUp() override
    {
        reports.clear();
        setAssertHook(recordReport);
    }
    // The record is freed while the hook is still set, so an assertion raised by argFree is
    // recorded and not fatal. Tests may have freed the record themselves, so argFree must accept a
    // second call.
    void TearDown() override
    {
        argFree(&a_);
        setAssertHook(nullptr);
    }

    int parse(const std::string &text, char delim = ',')
    {
        // Assigning here releases the buffer of an earlier parse() in the same test; nothing kept
        // from that parse may rely on it.
        text_ = std::make_unique<char[]>(text.size() + 1);
        memcpy(text_.get(), text.data(), text.size());
        return argParse(&a_, text_.get(), text.size(), delim);
    }
    // The copy lets tests compare by content and keeps the message after a later parse has
    // released it.
    std::string error() { return argError(&a_); }

    argsParse a_{};
    std::unique_ptr<char[]> text_;
};

}  // namespace

TEST_F(Parse, ValuesReachTheirVariables)
{
    argInfo xi, yi;
    // x is initialised by the very call that takes its address: the return value is the default,
    // 7, and a later parse writes through the pointer. The argInfo and the variable must therefore
    // outlive the parsing.
    int x = argAddint("x", &a_, &xi, &x, 7, "an int", nullptr, 0);
    bool y = argAddbool("y", &a_, &yi, &y, false, "a switch", nullptr, _required);
    EXPECT_EQ(x, 7);
    EXPECT_FALSE(y);
    // The suffix k multiplies by 1024, so 4k is 4096. A switch without a value becomes true.
    EXPECT_EQ(parse("x=4k,y"), 0) << error();
    EXPECT_EQ(x, 4096);
    EXPECT_TRUE(y);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(xi.handled, 1u);
    // pos reads as the bare name although "=4k" followed it in the text.
    EXPECT_STREQ(xi.pos, "x");
    EXPECT_EQ(argCount(&a_), 2);
}

TEST_F(Parse, EveryTypeConverts)
{
    argInfo info[9];
    bool b = argAddbool("b", &a_, &info[0], &b, false, "", nullptr, 0);
    int i = argAddint("i", &a_, &info[1], &i, 0, "", nullptr, 0);
    s8 l = argAdds8("l", &a_, &info[2], &l, 0, "", nullptr, 0);
    double d = argAdddouble("d", &a_, &info[3], &d, 0, "", nullptr, 0);
    size_t s = argAddsize_t("s", &a_, &info[4], &s, 0, "", nullptr, 0);
    u8 u = argAddu8("u", &a_, &info[5], &u, 0, "", nullptr, 0);
    nanotime t = argAddnanotime("t", &a_, &info[6], &t, 0, "", nullptr, 0);
    pcchar p = argAddpcchar("p", &a_, &info[7], &p, "default", "", nullptr, 0);
    pvoid a = argAddpvoid("a", &a_, &info[8], &a, nullptr, "", nullptr, 0);
    EXPECT_STREQ(p, "default");
    // With ';' as delimiter, the quoted one stays inside p's value and the quotes are dropped.
    // Pointers are read as hexadecimal without a prefix, 1.5k is 1.5 * 1024 = 1536, and 5ms is
    // 5,000,000 nanoseconds.
    EXPECT_EQ(parse("b=on;i=-5;l=-2k;d=1.5k;s=2g;u=0x10;t=5ms;p='x;y';a=7fff0000", ';'), 0)
        << error();
    EXPECT_TRUE(b);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(l, -2048);
    EXPECT_EQ(d, 1536.0);
    // The shift is done in size_t because 2 << 30 is 2^31, one more than an int can hold.
    EXPECT_EQ(s, size_t{2} << 30);
    EXPECT_EQ(u, 16u);
    EXPECT_EQ(t, 5000000);
    EXPECT_STREQ(p, "x;y");
    EXPECT_EQ(a, reinterpret_cast<void *>(0x7fff0000));
    EXPECT_EQ(argCount(&a_), 9);
}

TEST_F(Parse, ErrorsNameTheOption)
{
    // Each text meets the same two options: x, also called m and mem, and the required y. 4G is
    // 2^32 and does not fit an int, "me" shows that the start of an alias is no match, and a
    // duplicate is reported under the spelling used last. Empty items between delimiters are
    // skipped.
    const struct {
        const char *text;
        int result;
        const char *message;
    } cases[] = {
        {"x=1", -1, "Required parameter y missing"},
        {"x=1,x=2,y", -1, "Duplicate parameter x"},
        {"z=1,y", -1, "Unknown parameter z"},
        {"x=abc,y", -1, "Could not parse value for argument 'x': abc (could not parse number)"},
        {"x=4G,y", -1, "Could not parse value for argument 'x': 4G (number out of range)"},
        {"y,me=1", -1, "Unknown parameter me"},
        {"y,m=1,mem=2", -1, "Duplicate parameter mem"},
        {"y=maybe", -1, "Could not parse value for argument 'y': maybe (illegal boolean value)"},
        {"y,x=1", 0, ""},
        {",,y,,", 0, ""},
        {"y,mem=3", 0, ""},
    };
    for (const auto &c : cases) {
        argInfo xi, yi;
        int x = argAddint("x", &a_, &xi, &x, 0, "", "m,mem", 0);
        bool y = argAddbool("y", &a_, &yi, &y, false, "", nullptr, _required);
        EXPECT_EQ(parse(c.text), c.result) << c.text;
        EXPECT_EQ(error(), c.message) << c.text;
        // The record's list points at xi and yi, which end with this round. Freeing and zeroing it
        // keeps the next declarations from being linked behind dead ones.
        argFree(&a_);
        a_ = argsParse{};
    }
}

TEST_F(Parse, ItemsBeforeAnErrorKeepTheirValues)
{
    argInfo xi;
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, 0);
    // Items are converted from left to right, so x is already stored when z stops the parse;
    // nothing is rolled back.
    EXPECT_EQ(parse("x=5,z=1"), -1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(error(), "Unknown parameter z");
}

TEST_F(Parse, NoDeclarationsMakeEveryItemUnknown)
{
    // An empty text has no items, hence nothing that could be unknown.
    EXPECT_EQ(parse(""), 0);
    EXPECT_EQ(parse("a"), -1);
    EXPECT_EQ(error(), "Unknown parameter a");
    EXPECT_EQ(argCount(&a_), 0);
}

TEST_F(Parse, FallbackTakesUnknownItems)
{
    argInfo xi, fi;
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, 0);
    pcchar name = nullptr, value = nullptr;
    EXPECT_EQ(argAddFallback(&a_, &fi, &name, &value), nullptr);
    // Only z goes to the fallback; x still reaches its own declaration. The fallback is not
    // included in argCount, which stays at 1.
    EXPECT_EQ(parse("z=1,x=3"), 0) << error();
    EXPECT_STREQ(name, "z");
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(x, 3);
    EXPECT_EQ(argCount(&a_), 1);

    // Without a place for the value only the name is stored.
    argInfo gi;
    // This record is not the fixture's, so the test has to free it itself.
    argsParse b{};
    argAddFallback(&b, &gi, &name, nullptr);
    const char text[] = "w=2";
    EXPECT_EQ(argParse(&b, text, 3, ','), 0);
    EXPECT_STREQ(name, "w");
    argFree(&b);
}

TEST_F(Parse, RepeatedOptionsKeepEveryValue)
{
    argInfo xi, pi;
    // _multiple lifts the duplicate check, and the aliases m and mem count as further occurrences
    // of x.
    int x = argAddint("x", &a_, &xi, &x, 0, "", "m,mem", _multiple);
    pcchar p = argAddpcchar("p", &a_, &pi, &p, nullptr, "", nullptr, _multiple);
    EXPECT_EQ(parse("x=1,p=a,m=2k,p='b,c',mem=3"), 0) << error();
    EXPECT_EQ(x, 3) << "the variable holds the last occurrence";
    int values[5];
    // Four slots are requested from an array of five. The three values come in text order, the
    // spare slot is cleared to 0, and the fifth must keep its fill pattern.
    memset(values, 0x5a, sizeof values);
    argGetValues(&a_, &xi, values, 4);
    EXPECT_EQ(std::vector<int>(values, values + 5),
              (std::vector<int>{1, 2048, 3, 0, 0x5a5a5a5a}));
    pcchar texts[3] = {"", "", ""};
    argGetValues(&a_, &pi, texts, 3);
    EXPECT_STREQ(texts[0], "a");
    EXPECT_STREQ(texts[1], "b,c");
    EXPECT_EQ(texts[2], nullptr);
    int one = 0;
    // With fewer slots than values the first ones are delivered, here 1, and nothing is written
    // beyond them.
    argGetValues(&a_, &xi, &one, 1);
    EXPECT_EQ(one, 1);
    EXPECT_TRUE(reports.empty());
}

// A count that wrapped to 0 would report a required option as missing.
TEST_F(Parse, CountsStopAt65535)
{
    argInfo xi;
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, _required | _multiple);
    std::string text;
    // This makes 65,536 occurrences, one more than the highest count, and the parse must still
    // succeed.
    for (int i = 0; i < 65536; i++)
        text += "x=1,";
    EXPECT_EQ(parse(text), 0) << error();
    EXPECT_EQ(xi.handled, 65535u);
}

TEST_F(Parse, DeclaringAgainResetsInPlaceAndParsingAgainStartsAfresh)
{
    argInfo xi, yi;
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, 0);
    bool y = argAddbool("y", &a_, &yi, &y, false, "", nullptr, _required);
    EXPECT_EQ(parse("x=1,z"), -1);
    // Had the count from the failed parse survived, x=2 would be refused as a duplicate.
    EXPECT_EQ(parse("x=2,y"), 0) << "counts of the first parse are gone: " << error();
    EXPECT_EQ(x, 2);
    EXPECT_EQ(error(), "") << "the earlier message is released";
    // Declaring with an argInfo already in the list replaces its default and flags and zeroes its
    // count, but keeps its place: xi first, then yi, then the end.
    x = argAddint("x", &a_, &xi, &x, 5, "", nullptr, _required);
    EXPECT_EQ(argCount(&a_), 2) << "the list has no second x";
    EXPECT_EQ(a_.args, &xi);
    EXPECT_EQ(xi.next, &yi);
    EXPECT_EQ(yi.next, nullptr);
    EXPECT_EQ(xi.handled, 0u);
    // x kept its entry but is now required, so the text that only names y fails.
    EXPECT_EQ(parse("y"), -1);
    EXPECT_EQ(error(), "Required parameter x missing");
    y = argAddbool("y", &a_, &yi, &y, false, "", nullptr, 0);
    EXPECT_EQ(parse("x=3,y=off"), 0) << error();
    EXPECT_EQ(x, 3);
    EXPECT_FALSE(y);
}

TEST_F(Parse, GetValuesAfterAFailedParseLeavesTheBadValueCleared)
{
    argInfo xi;
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, _multiple);
    EXPECT_EQ(parse("x=1,x=bad,x=3"), -1);
    // The bad item is counted before its conversion fails, and x=3 is never reached. That gives
    // two occurrences but only one usable value, so the other slots read 0.
    EXPECT_EQ(xi.handled, 2u);
    int values[3] = {9, 9, 9};
    argGetValues(&a_, &xi, values, 3);
    EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{1, 0, 0}));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(Parse, GetValuesAfterFreeOnlyClears)
{
    argInfo xi;
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, _multiple);
    EXPECT_EQ(parse("x=1,x=2"), 0);
    argFree(&a_);
    int values[2] = {9, 9};
    // xi still shows two occurrences of a text that is gone; the call must clear the slots without
    // reading it.
    argGetValues(&a_, &xi, values, 2);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(error(), "");
    // A null array is accepted when no slots are requested.
    argGetValues(&a_, &xi, nullptr, 0);
}

TEST_F(Parse, MessagesAreCutTo127Characters)
{
    const std::string name(200, 'n');
    EXPECT_EQ(parse(name), -1);
    const std::string message = error();
    EXPECT_EQ(message.size(), 127u);
    // The fixed words take 18 characters, which leaves room for 109 of the 200 in the name.
    EXPECT_EQ(message, ("Unknown parameter " + name).substr(0, 127));
}

TEST_F(Parse, LengthEndsTheText)
{
    argInfo xi;
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, 0);
    const char text[] = "x=12,y=1";
    // Three characters are "x=1": the 2 is not read as another digit, and the undeclared y is
    // never seen.
    EXPECT_EQ(argParse(&a_, text, 3, ','), 0) << error();
    EXPECT_EQ(x, 1);
}

// An item whose name an earlier declaration also answers to was parsed
// into that declaration: it is none of the later one's values, and a value
// of the other's type must not be read as its own.
TEST_F(Parse, GetValuesTakesOnlyTheItemsParsedIntoTheOption)
{
    argInfo yi, xi;
    // y is declared first and also answers to "x", so x=abc lands here as text. The int option is
    // reached only through its alias z.
    pcchar y = argAddpcchar("y", &a_, &yi, &y, nullptr, "", "x", _multiple);
    int x = argAddint("x", &a_, &xi, &x, 0, "", "z", _multiple);
    EXPECT_EQ(parse("x=abc,z=1,x=def,z=2"), 0) << error();
    EXPECT_STREQ(y, "def");
    EXPECT_EQ(x, 2);
    EXPECT_EQ(xi.handled, 2u);
    int values[3] = {9, 9, 9};
    argGetValues(&a_, &xi, values, 3);
    EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{1, 2, 0}));
    pcchar texts[3] = {"", "", ""};
    argGetValues(&a_, &yi, texts, 3);
    EXPECT_STREQ(texts[0], "abc");
    EXPECT_STREQ(texts[1], "def");
    EXPECT_EQ(texts[2], nullptr);
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// A value of one parse, parsed in turn with the same record: the text lies
// in the record's copy of the earlier text, which the new parse releases.
TEST_F(Parse, AValueOfTheEarlierParseCanBeParsedWithTheSameRecord)
{
    argInfo pi, xi;
    pcchar p = argAddpcchar("p", &a_, &pi, &p, nullptr, "", nullptr, 0);
    int x = argAddint("x", &a_, &xi, &x, 0, "", nullptr, _multiple);
    // The quotes keep the comma from splitting the item, so p holds a text that is itself two
    // items.
    ASSERT_EQ(parse("p='x=5,x=6'"), 0) << error();
    ASSERT_STREQ(p, "x=5,x=6");
    // argParse is called directly because parse() would hand it a fresh copy, and the overlap with
    // the record's own memory would not be tested.
    EXPECT_EQ(argParse(&a_, p, strlen(p), ','), 0) << error();
    EXPECT_EQ(x, 6);
    int values[3] = {9, 9, 9};
    argGetValues(&a_, &xi, values, 3);
    EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{5, 6, 0}));
    EXPECT_TRUE(reports.empty()) << reports.front();
}

// A length no copy can have is an allocation failure, not a wrapped size.
TEST_F(Parse, ALengthTooLargeToCopyFailsCleanly)
{
    const char text[] = "x=1";
    // Adding one for a terminator to SIZE_MAX would wrap to 0. The buffer has only a few bytes, so
    // the failure must come before the text is read.
    for (size_t len : {SIZE_MAX, SIZE_MAX / 2}) {
        EXPECT_EQ(argParse(&a_, text, len, ','), -1);
        EXPECT_EQ(error(), "Could not allocate memory");
    }
}
