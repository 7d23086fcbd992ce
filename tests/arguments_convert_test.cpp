// SPDX-License-Identifier: Apache-2.0
// Value conversion, storage with each type's width, and the bounds check
// with its exact messages.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "arguments.h"

namespace {

// Exercises the value half of the argument parser in the order a value travels: argConvert2 turns
// a text into an ArgVal, argCopy stores an ArgVal through an ArgPtr, argConvert goes from text to
// variable in one call, and argCheckBounds compares an ArgVal with a (min, max) pair. Each test
// builds its own values, so the tests run in any order. The units are u8 so that products such as
// 3 * G, which is 3221225472, do not overflow an int.
constexpr u8 K = 1024, M = K * K, G = M * K;

}  // namespace

TEST(ArgConvert, EachTypeReadsItsTextForm)
{
    ArgVal v;
    const char *error = nullptr;
    ASSERT_TRUE(argConvert2(TYPE_bool, &v, "on", &error));
    EXPECT_TRUE(v.vbool);
    ASSERT_TRUE(argConvert2(TYPE_int, &v, "-12k", &error));
    EXPECT_EQ(v.vint, -12288);
    // 8589934592 is 2^33 and the suffix multiplies by 2^30, so the result is exactly -2^63, whose
    // magnitude has no positive s8 counterpart.
    ASSERT_TRUE(argConvert2(TYPE_s8, &v, "-8589934592g", &error));
    EXPECT_EQ(v.vs8, INT64_MIN);
    ASSERT_TRUE(argConvert2(TYPE_double, &v, "1.5k", &error));
    EXPECT_EQ(v.vdouble, 1536.0);
    ASSERT_TRUE(argConvert2(TYPE_size_t, &v, "2g", &error));
    EXPECT_EQ(v.vsize_t, 2 * G);
    ASSERT_TRUE(argConvert2(TYPE_u8, &v, "0x10k", &error));
    EXPECT_EQ(v.vu8, 16 * K);
    ASSERT_TRUE(argConvert2(TYPE_nanotime, &v, "500ms", &error));
    EXPECT_EQ(v.vnanotime, 500000000);
    const char *text = "any text";
    ASSERT_TRUE(argConvert2(TYPE_pcchar, &v, text, &error));
    // Compares pointers, not characters: the value refers to the caller's text, which must
    // therefore outlive it.
    EXPECT_EQ(v.vpcchar, text);
    ASSERT_TRUE(argConvert2(TYPE_pvoid, &v, "7fff0000", &error));
    EXPECT_EQ(v.vpvoid, reinterpret_cast<void *>(0x7fff0000));
    // Still null after every conversion above, so success leaves the error pointer alone.
    EXPECT_EQ(error, nullptr);
}

TEST(ArgConvert, FailuresGiveTheReadersMessageAndTouchNothing)
{
    const struct {
        // An int rather than an ArgType, so that the table can also hold the unknown types 9 and
        // -1.
        int type;
        const char *text;
        const char *error;
    } cases[] = {
        {TYPE_bool, "yes", "illegal boolean value"},
        {TYPE_int, "abc", "could not parse number"},
        {TYPE_int, "4G", "number out of range"},
        {TYPE_size_t, "-1", "negative value not allowed"},
        {TYPE_double, "nan", "illegal floating point value"},
        {TYPE_nanotime, "5", "unit required"},
        {TYPE_pvoid, "1x", "illegal suffix"},
        {9, "1", "unknown type"},
        {-1, "1", "unknown type"},
    };
    for (const auto &c : cases) {
        ArgVal v;
        // A known pattern in every byte lets the memcmp below notice a write anywhere in the
        // value, even outside the member that belongs to the type.
        memset(&v, 0x5a, sizeof v);
        const ArgVal before = v;
        const char *error = nullptr;
        EXPECT_FALSE(argConvert2(static_cast<ArgType>(c.type), &v, c.text, &error)) << c.text;
        EXPECT_STREQ(error, c.error) << c.text;
        EXPECT_EQ(memcmp(&v, &before, sizeof v), 0) << c.text;
        // The message pointer is optional; a failure without one must still return false.
        EXPECT_FALSE(argConvert2(static_cast<ArgType>(c.type), &v, c.text, nullptr));
    }
}

TEST(ArgConvert, ConvertStoresOnlyOnSuccess)
{
    int x = 7;
    ArgPtr p;
    p.pint = &x;
    const char *error = nullptr;
    EXPECT_TRUE(argConvert(TYPE_int, &p, "12k", &error));
    EXPECT_EQ(x, 12288);
    EXPECT_FALSE(argConvert(TYPE_int, &p, "12q", &error));
    EXPECT_STREQ(error, "illegal suffix");
    // Holds the 12288 of the earlier success: the digits read before the bad suffix must not reach
    // the variable.
    EXPECT_EQ(x, 12288);
}

// Each type writes exactly its width into the variable, nothing around it.
TEST(ArgConvert, CopyWritesTheWidthOfItsType)
{
    const struct {
        int type;
        size_t width;
    } cases[] = {
        {TYPE_bool, 1}, {TYPE_int, 4}, {TYPE_s8, 8}, {TYPE_double, 8}, {TYPE_size_t, 8},
        {TYPE_u8, 8}, {TYPE_nanotime, 8}, {TYPE_pcchar, 8}, {TYPE_pvoid, 8}, {9, 0},
    };
    for (const auto &c : cases) {
        // Eight guard bytes, an eight-byte target and eight more guard bytes; the alignment makes
        // area + 8 fit for the widest type.
        alignas(8) unsigned char area[24];
        memset(area, 0xee, sizeof area);
        ArgVal v;
        // No byte of the value equals the 0xee fill, so every stored byte is distinguishable from
        // an untouched one.
        memset(&v, 0x01, sizeof v);
        v.vbool = true;
        ArgPtr p;
        p.pv = area + 8;
        argCopy(static_cast<ArgType>(c.type), &p, &v);
        for (size_t i = 0; i < sizeof area; i++) {
            // For TYPE_int only bytes 8 to 11 may change; for type 9 the width is 0, so none may.
            const bool inside = i >= 8 && i < 8 + c.width;
            EXPECT_EQ(area[i] != 0xee, inside) << "type " << c.type << " byte " << i;
        }
    }
}

namespace {

// argCheckBounds of value against (min, max), with the message it wrote.
template <typename T>
std::pair<int, std::string> bounds(ArgType type, T value, T min, T max)
{
    // T must be the C type that belongs to type, as nothing here checks it. Zeroing first gives
    // the bytes beyond a narrow T, such as bool, a fixed value.
    ArgVal v;
    memset(&v, 0, sizeof v);
    memcpy(&v, &value, sizeof value);
    T pair[2] = {min, max};
    char buf[128];
    // This marker survives only if the check writes no message, which is what a result of 0
    // requires.
    strcpy(buf, "untouched");
    const int r = argCheckBounds(type, &v, pair, buf, sizeof buf);
    return {r, buf};
}

using Result = std::pair<int, std::string>;

}  // namespace

TEST(ArgConvert, BoundsMessagesOfEveryType)
{
    const std::string untouched = "untouched";
    EXPECT_EQ(bounds<size_t>(TYPE_size_t, 3 * G, M, 2 * G),
              Result(1, "(3GB) is more than maximum allowed (2GB)"));
    // 1536 is not a multiple of 1024 and so stays in bytes, while the limit scales to 2KB.
    EXPECT_EQ(bounds<size_t>(TYPE_size_t, 1536, 2 * K, M),
              Result(-1, "(1536B) is less than minimum required (2KB)"));
    // Both limits are inclusive: a value equal to the minimum, or to the maximum as in the next
    // check, passes.
    EXPECT_EQ(bounds<size_t>(TYPE_size_t, M, M, 2 * G), Result(0, untouched));
    EXPECT_EQ(bounds<size_t>(TYPE_size_t, 2 * G, M, 2 * G), Result(0, untouched));
    // 2^63 + 1 would be negative in a signed comparison and fall below 0; the result 1 shows that
    // it is compared unsigned.
    EXPECT_EQ(bounds<u8>(TYPE_u8, (u8{1} << 63) + 1, 0, K),
              Result(1, "(9223372036854775809B) is more than maximum allowed (1KB)"));
    EXPECT_EQ(bounds<u8>(TYPE_u8, 5, 6 * M, ~u8{0}),
              Result(-1, "(5B) is less than minimum required (6MB)"));
    EXPECT_EQ(bounds<nanotime>(TYPE_nanotime, -5000000, 0, 1000000000),
              Result(-1, "(-5000000nsB) is less than minimum required (0sB)"));
    // 1500000000 is not a whole number of seconds but divides by 1000000, hence 1500ms; the B
    // follows the time suffix too.
    EXPECT_EQ(bounds<nanotime>(TYPE_nanotime, 1500000000, 0, 1000000000),
              Result(1, "(1500msB) is more than maximum allowed (1sB)"));
    EXPECT_EQ(bounds<int>(TYPE_int, -3, -2, 5),
              Result(-1, "(-3B) is less than minimum required (-2B)"));
    EXPECT_EQ(bounds<int>(TYPE_int, 6, -2, 5), Result(1, "(6B) is more than maximum allowed (5B)"));
    EXPECT_EQ(bounds<s8>(TYPE_s8, INT64_MIN, -1, 1),
              Result(-1, "(-9223372036854775808B) is less than minimum required (-1B)"));
    EXPECT_EQ(bounds<double>(TYPE_double, 2.5, 0.0, 1.0),
              Result(1, "(2.500000B) is more than maximum allowed (1.000000B)"));
    EXPECT_EQ(bounds<double>(TYPE_double, 1.0, 0.0, 1.0), Result(0, untouched));
    EXPECT_EQ(bounds<bool>(TYPE_bool, false, true, true),
              Result(-1, "(falseB) is less than minimum required (trueB)"));
    EXPECT_EQ(bounds<bool>(TYPE_bool, true, false, false),
              Result(1, "(trueB) is more than maximum allowed (falseB)"));
    EXPECT_EQ(bounds<bool>(TYPE_bool, true, false, true), Result(0, untouched));
    // An unknown type is never out of bounds, although 1 lies below the minimum of 2.
    EXPECT_EQ(bounds<int>(static_cast<ArgType>(9), 1, 2, 3), Result(0, untouched));
}

TEST(ArgConvert, ANaNIsOutOfBounds)
{
    // Every ordered comparison with a NaN is false, so a plain value < min test would let it
    // through; the expected result is -1.
    EXPECT_EQ(bounds<double>(TYPE_double, std::nan(""), 0.0, 1.0),
              Result(-1, "(nanB) is less than minimum required (0.000000B)"));
}

TEST(ArgConvert, TextsAndPointersCompareByAddress)
{
    // One array gives the three texts a defined address order, at offsets 0, 4 and 8.
    // Alphabetically "high" comes before "low", so comparing characters would give different
    // results.
    const char texts[] = "low\0mid\0high";
    const char *low = texts, *mid = texts + 4, *high = texts + 8;
    EXPECT_EQ(bounds<pcchar>(TYPE_pcchar, high, low, mid),
              Result(1, "(highB) is more than maximum allowed (midB)"));
    EXPECT_EQ(bounds<pcchar>(TYPE_pcchar, low, mid, high),
              Result(-1, "(lowB) is less than minimum required (midB)"));
    EXPECT_EQ(bounds<pcchar>(TYPE_pcchar, nullptr, mid, high),
              Result(-1, "((null)B) is less than minimum required (midB)"));
    EXPECT_EQ(bounds<pcchar>(TYPE_pcchar, mid, low, high).first, 0);
    // These addresses are only compared and printed, never dereferenced.
    void *a = reinterpret_cast<void *>(0x1000), *b = reinterpret_cast<void *>(0x2000);
    EXPECT_EQ(bounds<pvoid>(TYPE_pvoid, b, a, a),
              Result(1, "(0x2000B) is more than maximum allowed (0x1000B)"));
}

TEST(ArgConvert, BoundsMessageIsCutToTheBuffer)
{
    ArgVal v;
    v.vint = 10;
    const int pair[2] = {0, 5};
    char buf[12];
    memset(buf, 'x', sizeof buf);
    // The length passed is 8, less than the 12 bytes of buf: seven characters and the terminator
    // fit, and the result is still 1 although the message is cut.
    EXPECT_EQ(argCheckBounds(TYPE_int, &v, pair, buf, 8), 1);
    EXPECT_STREQ(buf, "(10B) i");
    EXPECT_EQ(buf[8], 'x') << "nothing written past the length";
}
