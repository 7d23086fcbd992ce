// SPDX-License-Identifier: Apache-2.0
// Scaled formatting: the properties of exact scaling
// (value times unit gives back x, and no larger unit divides x) checked
// against 128-bit arithmetic over a spread of values, plus the rounded
// fixed scaling and its factor-0 report.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "osal.h"
#include "scaled_printfmt.h"

namespace {

using i128 = __int128;

struct Unit {
    const char *suffix;
    i128 factor;
};

const std::vector<Unit> kSizeUnits = {{"G", i128{1} << 30}, {"M", i128{1} << 20},
                                      {"K", i128{1} << 10}, {"", 1}};
const std::vector<Unit> kTimeUnits = {{"s", 1000000000}, {"ms", 1000000}, {"us", 1000},
                                      {"ns", 1}};

// Values near every power of two and ten, and multiples of the units.
std::vector<i128> sampleValues()
{
    std::vector<i128> values = {0, 1, 1023, 1024, 1025, 1536, 2048, INT64_MAX, UINT64_MAX};
    for (int bit = 0; bit < 64; bit++)
        for (int delta = -1; delta <= 1; delta++)
            values.push_back((i128{1} << bit) + delta);
    i128 ten = 1;
    for (int e = 0; e <= 19; e++, ten *= 10)
        for (int k : {1, 3, 7, 1000, 1500, 1024})
            values.push_back(ten * k);
    return values;
}

// Checks one (value, suffix) answer for x against the units, largest
// first: the suffix is a unit that divides x, and none larger does.
void checkExact(i128 x, i128 value, const char *suffix, const std::vector<Unit> &units,
                const char *zero_suffix)
{
    const std::string s(suffix);
    if (x == 0) {
        EXPECT_EQ(value, 0);
        EXPECT_EQ(s, zero_suffix);
        return;
    }
    for (const Unit &u : units) {
        if (x > 0 && x % u.factor == 0) {
            EXPECT_EQ(s, u.suffix) << static_cast<long long>(x);
            EXPECT_EQ(value * u.factor, x) << static_cast<long long>(x);
            return;
        }
    }
    // A negative time is never scaled.
    EXPECT_EQ(s, units.back().suffix);
    EXPECT_EQ(value, x);
}

}  // namespace

TEST(ScaledFormat, SizesScaleToTheLargestExactUnit)
{
    for (i128 v : sampleValues()) {
        if (v < 0 || v > UINT64_MAX)
            continue;
        const u8 x = static_cast<u8>(v);
        checkExact(v, scaledownU8(x), scaledDownU8Suffix(x), kSizeUnits, "");
        EXPECT_EQ(scaledownSize(x), scaledownU8(x));
        EXPECT_STREQ(scaledDownSizeSuffix(x), scaledDownU8Suffix(x));
    }
    EXPECT_EQ(scaledownU8(3ull << 30), 3u);
    EXPECT_STREQ(scaledDownU8Suffix(3ull << 30), "G");
    EXPECT_EQ(scaledownU8((1ull << 30) + (1ull << 20)), 1025u);
    EXPECT_STREQ(scaledDownU8Suffix((1ull << 30) + (1ull << 20)), "M");
    EXPECT_EQ(scaledownU8(1536), 1536u);
    EXPECT_STREQ(scaledDownU8Suffix(1536), "");
}

TEST(ScaledFormat, TimesScaleExactlyAlsoAboveTwoToThe53)
{
    for (i128 v : sampleValues()) {
        for (i128 t : {v, -v}) {
            if (t < INT64_MIN || t > INT64_MAX)
                continue;
            const nanotime n = static_cast<nanotime>(t);
            checkExact(t, scaledownNanotime(n), scaledDownNanotimeSuffix(n), kTimeUnits, "s");
        }
    }
    // 2^53 + 1 microseconds: a division in double would be off by one.
    const nanotime big = ((nanotime{1} << 53) + 1) * 1000;
    EXPECT_EQ(scaledownNanotime(big), (nanotime{1} << 53) + 1);
    EXPECT_STREQ(scaledDownNanotimeSuffix(big), "us");
    EXPECT_EQ(scaledownNanotime(1500000000), 1500);
    EXPECT_STREQ(scaledDownNanotimeSuffix(1500000000), "ms");
    EXPECT_EQ(scaledownNanotime(-5000000), -5000000);
    EXPECT_STREQ(scaledDownNanotimeSuffix(-5000000), "ns");
    EXPECT_STREQ(scaledDownNanotimeSuffix(0), "s");
}

TEST(ScaledFormat, FixedScalingRoundsHalvesUpWithoutWrapping)
{
    const struct {
        size_t x, factor, want;
    } cases[] = {
        {1536, 1024, 2}, {1535, 1024, 1}, {0, 1024, 0}, {511, 1024, 0}, {512, 1024, 1},
        {5, 1, 5}, {SIZE_MAX, 1, SIZE_MAX}, {SIZE_MAX, 1024, (SIZE_MAX >> 10) + 1},
        {SIZE_MAX, SIZE_MAX, 1}, {SIZE_MAX - 1, SIZE_MAX, 1}, {SIZE_MAX / 2, SIZE_MAX, 0},
        {7, 3, 2}, {8, 3, 3}, {3, 2, 2}, {1, 2, 1}, {1, 3, 0},
    };
    for (const auto &c : cases) {
        // Reference: (x + f / 2) / f in 128 bits.
        const i128 want = (i128{c.x} + c.factor / 2) / c.factor;
        EXPECT_EQ(static_cast<i128>(c.want), want) << c.x << "/" << c.factor;
        EXPECT_EQ(scaledownSizeFixed(c.x, c.factor), c.want) << c.x << "/" << c.factor;
    }
}

namespace {
std::vector<std::string> reports;
bool recordReport(const char *expr, const char *file, s4, const char *func, const char *)
{
    reports.push_back(std::string(expr) + "|" + file + "|" + func);
    return false;
}
}  // namespace

TEST(ScaledFormat, FixedScalingByZeroIsReportedAndGivesZero)
{
    setAssertHook(recordReport);
    EXPECT_EQ(scaledownSizeFixed(1536, 0), 0u);
    setAssertHook(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "scale_factor != 0|src/util/c/shared/scaled_printfmt|scaledownSizeFixed");
}
