// SPDX-License-Identifier: Apache-2.0
// The number, time and boolean readers as tables of cases. Each text is
// copied into a buffer of exactly its size, so a reader that looks past
// the terminator is caught under AddressSanitizer, and every failing row
// checks that the output kept its sentinel.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "strparse.h"
#include "strparse_reference.h"

namespace {

// Checks the returned flag, the value and the error text of each reader together. Hand-written
// rows go through checkRows, which presets the output and the error so that an unwanted change
// shows. A second pass generates about eighty thousand texts from a fixed seed and compares the
// integer and time readers with a separately written reference. Further tests cover multipliers,
// prefixes and splitting, and one switches the whole process to a comma locale and back.
constexpr const char *kUnset = "(unset)";

std::unique_ptr<char[]> exactCopy(const std::string &text)
{
    // The extra byte takes the terminator along, so the empty text still gets an allocation of one
    // byte. The caller must keep the result alive while it uses pointers into it, as the split
    // test does.
    auto copy = std::make_unique<char[]>(text.size() + 1);
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

template <typename T>
struct Row {
    std::string text;
    const char *error;  // nullptr: succeeds with value
    // Not looked at when error is set; failing rows just put 0, false or nullptr here.
    T value;
};

// Runs read on every row: a success stores the value and leaves the error
// text alone; a failure gives the error text and leaves the output alone.
template <typename T, typename Read>
void checkRows(Read read, const std::vector<Row<T>> &rows, T sentinel)
{
    for (const Row<T> &row : rows) {
        auto text = exactCopy(row.text);
        // A successful row proves that the value was stored only if it differs from the sentinel,
        // so choose a sentinel that no row expects.
        T out = sentinel;
        const char *error = kUnset;
        const bool ok = read(text.get(), &out, &error);
        if (row.error == nullptr) {
            EXPECT_TRUE(ok) << "'" << row.text << "': " << error;
            EXPECT_EQ(out, row.value) << "'" << row.text << "'";
            EXPECT_STREQ(error, kUnset) << "'" << row.text << "'";
        } else {
            EXPECT_FALSE(ok) << "'" << row.text << "'";
            EXPECT_STREQ(error, row.error) << "'" << row.text << "'";
            EXPECT_EQ(out, sentinel) << "'" << row.text << "' changed the output";
        }
    }
}

// These are compared by content, so they must match the readers' messages word for word.
constexpr const char *kNegative = "negative value not allowed";
constexpr const char *kParse = "could not parse number";
constexpr const char *kSuffix = "illegal suffix";
constexpr const char *kRange = "number out of range";
constexpr const char *kFloat = "illegal floating point value";

// The 64-bit unsigned type matters for the products below: 17179869183 * G is 2^64 - 2^30 and
// would not fit a signed type.
constexpr u8 K = 1024, M = K * K, G = M * K;

}  // namespace

TEST(StrParse, SizeReadsDecimalWithSuffixes)
{
    // A trailing h makes the digits hexadecimal and can be followed by a multiplier: 10hk is 16 *
    // 1024 = 16384. The last row is the largest number of g that fits, since 2^34 * 2^30 would
    // already be 2^64.
    checkRows<size_t>(strToSuffixSize, {
        {"1g", nullptr, G},
        {"64m", nullptr, 64 * M},
        {"0x10k", nullptr, 16 * K},
        {"10h", nullptr, 16},
        {"10hk", nullptr, 16 * K},
        {"0x10h", nullptr, 16},
        {"  12", nullptr, 12},
        {"\t\n12", nullptr, 12},
        {"10kb", nullptr, 10 * K},
        {"+5", nullptr, 5},
        {"0", nullptr, 0},
        {"0X1F", nullptr, 31},
        {"18446744073709551615", nullptr, ~u8{0}},
        {"0xffffffffffffffff", nullptr, ~u8{0}},
        {"17179869183g", nullptr, 17179869183ull * G},
    }, size_t{77});
}

TEST(StrParse, SizeRejectsWhatItCannotRead)
{
    // The message depends on where reading stops. A leading minus is refused at once, even for -0,
    // but +-5 fails as a number because its first sign is a plus. Hexadecimal letters without 0x
    // do not count as digits here, so 1fh fails although 10h reads as 16. For 16777216t the
    // unknown suffix is reported, not a range error.
    checkRows<size_t>(strToSuffixSize, {
        {"1T", kSuffix, 0},
        {"1 k", kSuffix, 0},
        {"5.5", kSuffix, 0},
        {"1b", kParse, 0},
        {"1fh", kParse, 0},
        {"1x", kParse, 0},
        {"abc", kParse, 0},
        {"", kParse, 0},
        {"   ", kParse, 0},
        {"k", kParse, 0},
        {"h", kParse, 0},
        {"0x", kParse, 0},
        {"0xk", kParse, 0},
        {"0x-1", kParse, 0},
        {"0x 1", kParse, 0},
        {"0x0x5", kSuffix, 0},
        {"--5", kNegative, 0},
        {"+-5", kParse, 0},
        {"++5", kParse, 0},
        {"-1", kNegative, 0},
        {"-0", kNegative, 0},
        {"18446744073709551616", kRange, 0},
        {"99999999999999999999999", kRange, 0},
        {"0x10000000000000000", kRange, 0},
        {"17179869184g", kRange, 0},
        {"16777216t", kSuffix, 0},
    }, size_t{77});
}

TEST(StrParse, ULongRange)
{
    // The limit applies to the value and not to the count of digits: sixteen leading zeros before
    // sixteen f digits are accepted, while a leading 1 before them is out of range.
    checkRows<u8>(strToSuffixULong, {
        {"12345", nullptr, 12345},
        {"0x7fff0000", nullptr, 0x7fff0000},
        {"18446744073709551615", nullptr, ~u8{0}},
        {"18446744073709551616", kRange, 0},
        {"0xffffffffffffffff", nullptr, ~u8{0}},
        {"0x0000000000000000ffffffffffffffff", nullptr, ~u8{0}},
        {"0x1ffffffffffffffff", kRange, 0},
        {"16383p", kSuffix, 0},
        {"1fh", kParse, 0},
        {"-5", kNegative, 0},
    }, u8{77});
}

TEST(StrParse, UIntKeepsItsRange)
{
    // The range is checked after multiplying: 4194303k is 4294966272 and fits, but 4194304k is
    // exactly 2^32 and must not wrap to 0.
    checkRows<u4>(strToSuffixUInt, {
        {"4294967295", nullptr, 4294967295u},
        {"4294967296", kRange, 0},
        {"0xFFFFFFFF", nullptr, 4294967295u},
        {"0x100000000", kRange, 0},
        {"4194303k", nullptr, 4194303u * 1024},
        {"4194304k", kRange, 0},
        {"3G", nullptr, 3u << 30},
        {"4G", kRange, 0},
        {"0", nullptr, 0},
        {"-1", kNegative, 0},
    }, u4{77});
}

TEST(StrParse, LongTakesOneSignAndReachesItsMinimum)
{
    constexpr s8 kMin = INT64_MIN, kMax = INT64_MAX;
    // Unsigned hexadecimal is taken as a 64-bit pattern, so 0xffffffffffffffff is -1, while the
    // same number in decimal is out of range. After a minus sign, hexadecimal is a magnitude of at
    // most 2^63. The negative side reaches one further than the positive: 8589934592g is 2^33 *
    // 2^30 = 2^63, which fits only with the minus. A second sign is a parse error here, not a
    // forbidden negative.
    checkRows<s8>(strToSuffixLong, {
        {"-2k", nullptr, -2048},
        {"+5", nullptr, 5},
        {"-10h", nullptr, -16},
        {"9223372036854775807", nullptr, kMax},
        {"9223372036854775808", kRange, 0},
        {"-9223372036854775808", nullptr, kMin},
        {"-9223372036854775809", kRange, 0},
        {"18446744073709551615", kRange, 0},
        {"0xffffffffffffffff", nullptr, -1},
        {"0x8000000000000000", nullptr, kMin},
        {"-0x8000000000000000", nullptr, kMin},
        {"-0x8000000000000001", kRange, 0},
        {"-8589934592g", nullptr, kMin},
        {"8589934592g", kRange, 0},
        {"8589934591g", nullptr, 8589934591LL * (1LL << 30)},
        {"--5", kParse, 0},
        {"-+5", kParse, 0},
        {"- 5", kParse, 0},
        {"-0x", kParse, 0},
        {"0x-1", kParse, 0},
        {"-", kParse, 0},
        {"1fh", kParse, 0},
        {"12a", kParse, 0},
    }, s8{77});
}

TEST(StrParse, IntKeepsHexadecimalBitPatterns)
{
    // The 64-bit rules repeat at 32 bits: 0x80000000 is the minimum as a bit pattern, but decimal
    // 2147483648 and 2G, the same number, are out of range. 4G must be refused too, although its
    // low 32 bits are 0.
    checkRows<int>(strToSuffixInt, {
        {"12k", nullptr, 12288},
        {"2147483647", nullptr, INT32_MAX},
        {"2147483648", kRange, 0},
        {"-2147483648", nullptr, INT32_MIN},
        {"-2147483649", kRange, 0},
        {"0xFFFFFFFF", nullptr, -1},
        {"0x80000000", nullptr, INT32_MIN},
        {"0x7fffffff", nullptr, INT32_MAX},
        {"0x100000000", kRange, 0},
        {"-0x80000000", nullptr, INT32_MIN},
        {"-0x80000001", kRange, 0},
        {"4G", kRange, 0},
        {"2G", kRange, 0},
        {"-2G", nullptr, INT32_MIN},
        {"1G", nullptr, 1 << 30},
        {"x", kParse, 0},
    }, 77);
}

TEST(StrParse, AddressReadsBareHexadecimal)
{
    const auto address = [](u8 v) { return reinterpret_cast<void *>(v); };
    // Digits alone are decimal, so 1000 means one thousand and 12k is 12288. A hexadecimal letter
    // among them switches the base without any prefix: abc is 0xabc and fk is 15 * 1024. This is
    // also why 1fh reads as 31 here but fails in the size reader.
    checkRows<void *>(strToSuffixAddress, {
        {"7fff0000", nullptr, address(0x7fff0000)},
        {"0x1000", nullptr, address(0x1000)},
        {"1000", nullptr, address(1000)},
        {"1fh", nullptr, address(31)},
        {"abc", nullptr, address(0xabc)},
        {"fk", nullptr, address(15 * 1024)},
        {"12k", nullptr, address(12288)},
        {"1g", nullptr, address(1ull << 30)},
        {"ffffffffffffffff", nullptr, address(~u8{0})},
        {"1ffffffffffffffff", kRange, nullptr},
        {"x", kParse, nullptr},
        {"1x", kSuffix, nullptr},
        {"-1", kNegative, nullptr},
        {"", kParse, nullptr},
    }, address(77));
}

TEST(StrParse, DoubleReadsDecimalWithSuffixes)
{
    // Several forms that strtod would take are refused: hexadecimal as a bad suffix, nan and
    // infinity as a bad value. An exponent without digits is not part of the number, which leaves
    // the e of 1e as an illegal suffix. 1e308 is finite, but 1e308g overflows in the
    // multiplication, so the product has to be checked as well.
    checkRows<double>(strToSuffixDouble, {
        {"1.5k", nullptr, 1536.0},
        {"2.5", nullptr, 2.5},
        {" 3", nullptr, 3.0},
        {"-2.5m", nullptr, -2.5 * 1024 * 1024},
        {"+.5", nullptr, 0.5},
        {"1e3", nullptr, 1000.0},
        {"1.5kb", nullptr, 1536.0},
        {"1e308", nullptr, 1e308},
        {"1e", kSuffix, 0},
        {"1ek", kSuffix, 0},
        {"1.5 k", kSuffix, 0},
        {"1,5", kSuffix, 0},
        {"0x10", kSuffix, 0},
        {"0x1p3", kSuffix, 0},
        {"-0x1p3", kSuffix, 0},
        {"", kFloat, 0},
        {"  ", kFloat, 0},
        {"abc", kFloat, 0},
        {"k", kFloat, 0},
        {"nan", kFloat, 0},
        {"NAN(123)", kFloat, 0},
        {"inf", kFloat, 0},
        {"-infinity", kFloat, 0},
        {"1e309", kFloat, 0},
        {"1e308g", kFloat, 0},
    }, 77.0);
}

TEST(StrParse, NanoTimeNeedsAKnownUnit)
{
    constexpr s8 kMs = 1000000, kS = 1000000000;
    // Only zero may go without a unit, and a missing unit is reported before an overflow: twenty
    // nines alone give "unit required", with ns they give a range error. Units are case-sensitive.
    // In "5 m s" the unit ends at the blank, so the result is five minutes, or 300 s. The limit in
    // days is 106751, or 9223286400 s; one more day makes 9223372800 s, beyond the 9223372036 s
    // that 64 bits hold in nanoseconds.
    checkRows<nanotime>(strToSuffixNanoTime, {
        {"0", nullptr, 0},
        {"0 ", nullptr, 0},
        {"-0", nullptr, 0},
        {"0ms", nullptr, 0},
        {"2h", nullptr, 2 * 3600 * kS},
        {"5ms", nullptr, 5 * kMs},
        {"5 ms", nullptr, 5 * kMs},
        {"5msec", nullptr, 5 * kMs},
        {"5 m s", nullptr, 300 * kS},
        {"5m", nullptr, 300 * kS},
        {"-5ms", nullptr, -5 * kMs},
        {"+5s", nullptr, 5 * kS},
        {" 7d", nullptr, 7 * 86400 * kS},
        {"3us", nullptr, 3000},
        {"3ns", nullptr, 3},
        {"106751d", nullptr, 106751LL * 86400 * kS},
        {"106752d", kRange, 0},
        {"-106752d", kRange, 0},
        {"9223372036854775807ns", nullptr, INT64_MAX},
        {"9223372036854775808ns", kRange, 0},
        {"-9223372036854775808ns", nullptr, INT64_MIN},
        {"99999999999999999999ns", kRange, 0},
        {"5", "unit required", 0},
        {"5 ", "unit required", 0},
        {"99999999999999999999", "unit required", 0},
        {"3S", "illegal unit", 0},
        {"5min", "illegal unit", 0},
        {"5sx", "illegal unit", 0},
        {"0x5", "illegal unit", 0},
        {"x", "syntax error", 0},
        {"", "syntax error", 0},
        {"  ", "syntax error", 0},
        {"--5ms", "syntax error", 0},
        {"ms", "syntax error", 0},
    }, nanotime{77});
}

TEST(StrParse, BoolWords)
{
    // The empty text counts as true. Letter case is ignored, but blanks are not skipped, unlike in
    // the number readers, so " true" fails.
    const std::vector<Row<bool>> rows = {
        {"", nullptr, true},      {"1", nullptr, true},    {"true", nullptr, true},
        {"TRUE", nullptr, true},  {"On", nullptr, true},   {"0", nullptr, false},
        {"false", nullptr, false}, {"FaLsE", nullptr, false}, {"off", nullptr, false},
        {"OFF", nullptr, false},
        {"01", "illegal boolean value", false},   {"yes", "illegal boolean value", false},
        {" true", "illegal boolean value", false}, {"true ", "illegal boolean value", false},
        {"tru", "illegal boolean value", false},  {"truex", "illegal boolean value", false},
        {"o", "illegal boolean value", false},    {"1 ", "illegal boolean value", false},
    };
    // A bool has no third value to serve as a sentinel. Preset to true, a reader that forgets to
    // store true would pass, and preset to false, one that forgets to store false; running both
    // ways catches either.
    checkRows<bool>(strToBool, rows, true);
    checkRows<bool>(strToBool, rows, false);
}

TEST(StrParse, SuffixMultipliers)
{
    const struct {
        char suffix;
        u8 multiplier;
    } known[] = {{'k', K}, {'K', K}, {'m', M}, {'M', M}, {'g', G}, {'G', G}};
    for (const auto &c : known) {
        u8 m = 0;
        EXPECT_TRUE(strSuffixToMultiplier(c.suffix, &m)) << c.suffix;
        EXPECT_EQ(m, c.multiplier) << c.suffix;
    }
    // b and h have no multiplier of their own, even though the size reader accepts 10kb and 10h.
    // The preset 77 shows that a refusal leaves the output alone.
    for (char c : {'t', 'T', 'b', 'B', ' ', '\0', 'h'}) {
        u8 m = 77;
        EXPECT_FALSE(strSuffixToMultiplier(c, &m)) << int(c);
        EXPECT_EQ(m, 77u) << int(c);
    }
}

TEST(StrParse, StartsWithAndSplitAt)
{
    EXPECT_TRUE(strStartsWith("abc", "ab"));
    EXPECT_TRUE(strStartsWith("abc", ""));
    EXPECT_TRUE(strStartsWith("", ""));
    EXPECT_FALSE(strStartsWith("ab", "abc"));
    EXPECT_FALSE(strStartsWith("abc", "abd"));

    // The first separator counts, so a=b=c leaves b=c as the second part. A separator at the end
    // gives an empty second part, while a missing one gives null. Asking for '\0' must not match
    // the terminator.
    const struct {
        const char *text;
        char at;
        const char *first;
        const char *second;  // nullptr: not split
    } cases[] = {
        {"a=b", '=', "a", "b"}, {"ab", '=', "ab", nullptr}, {"=b", '=', "", "b"},
        {"a=", '=', "a", ""},   {"a=b=c", '=', "a", "b=c"}, {"ab", '\0', "ab", nullptr},
    };
    for (const auto &c : cases) {
        auto text = exactCopy(c.text);
        // Starting second as non-null proves that the call itself writes the null for a text
        // without a separator.
        char *first = nullptr, *second = text.get();
        EXPECT_EQ(strSplitAt(text.get(), &first, &second, c.at), 0);
        // The first part is the buffer itself, cut in place by a terminator, so the text passed in
        // must be writable.
        EXPECT_EQ(first, text.get()) << c.text;
        EXPECT_STREQ(first, c.first) << c.text;
        if (c.second == nullptr)
            EXPECT_EQ(second, nullptr) << c.text;
        else
            EXPECT_STREQ(second, c.second) << c.text;
    }
}

namespace {

// A small deterministic generator, so that a failure repeats.
class Lcg {
public:
    explicit Lcg(u8 seed) : state_(seed) {}
    u8 next()
    {
        // The multiplication wraps modulo 2^64 by design. The low bits of such a generator repeat
        // after short periods, so the result drops 17 of them and stays below 2^47.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_ >> 17;
    }
    // n must not be zero, as the remainder would be undefined.
    size_t below(size_t n) { return next() % n; }

private:
    u8 state_;
};

// Texts made of the characters that matter to the readers: digits, the
// hexadecimal letters, markers, suffixes, signs and blanks; and numbers
// near the limits of every type, written in decimal and hexadecimal.
std::vector<std::string> generatedTexts()
{
    std::vector<std::string> texts;
    // The fixed seed gives the same texts on every run. An extra draw anywhere shifts all the
    // random texts after it.
    Lcg rng(13);
    const std::string alphabet = "0123456789abcdefxXhHkKmMgGsnud -+\t";
    for (int i = 0; i < 60000; i++) {
        std::string t;
        // Lengths run from 0 to 8, so the empty text comes up as well.
        for (size_t n = rng.below(9); n > 0; n--)
            t += alphabet[rng.below(alphabet.size())];
        texts.push_back(t);
    }
    // The random choice at the end draws below 9, the number of entries here; change both
    // together.
    const char *suffixes[] = {"", "k", "m", "g", "h", "hk", "ns", "d", "x"};
    for (int bits : {31, 32, 63, 64}) {
        for (int delta = -2; delta <= 2; delta++) {
            // A shift by 64 would be undefined, so 2^64 is written as 0, which it equals in 64
            // bits. Negative deltas then wrap: -1 gives 18446744073709551615, while +1 gives just
            // 1.
            const u8 v = (bits == 64 ? 0 : u8{1} << bits) + static_cast<u8>(delta);
            for (const char *s : suffixes) {
                for (const char *sign : {"", "-"}) {
                    texts.push_back(sign + std::to_string(v) + s);
                    char hex[40];
                    snprintf(hex, sizeof hex, "%s0x%llx%s", sign, static_cast<unsigned long long>(v), s);
                    texts.push_back(hex);
                }
            }
        }
    }
    for (int i = 0; i < 20000; i++) {
        // The random shift spreads the sizes from 0 up to fifteen digits; without it, nearly all
        // the numbers would be close to the longest.
        const u8 v = rng.next() >> rng.below(64);
        texts.push_back(std::to_string(v) + suffixes[rng.below(9)]);
    }
    return texts;
}

// Holds one reader's outcome against the reference. A failed ASSERT leaves only this function, so
// the caller has to ask HasFatalFailure to stop its own loop.
template <typename T>
void compareWithReference(const std::string &text, bool (*read)(const char *, T *, const char **),
                          const ReferenceResult &want)
{
    auto copy = exactCopy(text);
    T out{};
    // A byte pattern works as a sentinel for whatever T is, and the memcmp on failure then notices
    // even a partly written output.
    memset(static_cast<void *>(&out), 0x5a, sizeof out);
    T sentinel = out;
    const char *error = kUnset;
    const bool ok = read(copy.get(), &out, &error);
    if (want.error == nullptr) {
        ASSERT_TRUE(ok) << "'" << text << "': " << error;
        // Widening both sides keeps 18446744073709551615 from an unsigned reader distinct from -1
        // from a signed one.
        ASSERT_TRUE(static_cast<i128>(out) == want.value) << "'" << text << "'";
    } else {
        ASSERT_FALSE(ok) << "'" << text << "'";
        ASSERT_STREQ(error, want.error) << "'" << text << "'";
        ASSERT_EQ(memcmp(&out, &sentinel, sizeof out), 0) << "'" << text << "'";
    }
}

// Gives the address reader an integer output, since a pointer cannot be cast to i128 with
// static_cast. The value is stored only on success, so the unchanged-output check holds for this
// wrapper; the rows of the address test check the reader's own output.
bool readAddress(const char *text, u8 *value, const char **error)
{
    void *p;
    if (!strToSuffixAddress(text, &p, error))
        return false;
    *value = reinterpret_cast<u8>(p);
    return true;
}

}  // namespace

TEST(StrParse, IntegerAndTimeReadersAgreeWithTheReference)
{
    for (const std::string &t : generatedTexts()) {
        compareWithReference<size_t>(t, strToSuffixSize, referenceInteger(t.c_str(), kSizeRules));
        compareWithReference<u8>(t, strToSuffixULong, referenceInteger(t.c_str(), kULongRules));
        compareWithReference<u4>(t, strToSuffixUInt, referenceInteger(t.c_str(), kUIntRules));
        compareWithReference<s8>(t, strToSuffixLong, referenceInteger(t.c_str(), kLongRules));
        compareWithReference<int>(t, strToSuffixInt, referenceInteger(t.c_str(), kIntRules));
        compareWithReference<u8>(t, readAddress, referenceInteger(t.c_str(), kAddressRules));
        compareWithReference<nanotime>(t, strToSuffixNanoTime, referenceNanoTime(t.c_str()));
        // Stops after the first text that disagrees, once all seven readers have seen it, so that
        // one mistake does not print thousands of failures.
        if (HasFatalFailure())
            return;
    }
}

// A locale whose decimal separator is a comma must not change how numbers
// are read: option texts are written with a point.
TEST(StrParse, DoubleIgnoresADecimalCommaLocale)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Building the locale in the scratch directory means that no German locale has to be installed
    // beforehand.
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8") +
                                "' >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8 (is the locales package installed?)";
    // Must come before setlocale, which searches this directory for the locale.
    setenv("LOCPATH", dir.path().c_str(), 1);
    // Selecting the name is not proof enough: only when strtod reads "1,5" as 1.5 is the comma in
    // force, and without it the rows below would pass while testing nothing.
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr || strtod("1,5", nullptr) != 1.5) {
        // The locale belongs to the whole process, so it goes back before the skip leaves the
        // test.
        setlocale(LC_ALL, "C");
        GTEST_SKIP() << "the decimal-comma locale could not be selected";
    }
    // A plain strtod would stop at the point in this locale and read 1.5k as 1. The comma form
    // must stay illegal even though the locale favours it.
    checkRows<double>(strToSuffixDouble, {
        {"1.5k", nullptr, 1536.0},
        {"2.5", nullptr, 2.5},
        {"-0.25m", nullptr, -0.25 * 1024 * 1024},
        {"1,5", kSuffix, 0},
        {"nan", kFloat, 0},
    }, 77.0);
    checkRows<size_t>(strToSuffixSize, {{"64m", nullptr, 64 * M}, {"1,5", kSuffix, 0}}, size_t{77});
    // checkRows uses only EXPECT checks, so this is reached even after failing rows and later
    // tests get the C locale back.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}
