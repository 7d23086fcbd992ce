// SPDX-License-Identifier: Apache-2.0
// The clocks through the public interface, on this machine's platform clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "osal_timing.h"

namespace {

// With fast time off one tick is one nanosecond, so the accessors and the exported globals must
// agree on 1000000000 ticks a second, and conversion must return its input unchanged.
TEST(Clocks, NanosecondTicksFromClockGettime)
{
    // The tests share the library's global state, so each one calls timingInit itself and can also
    // run alone or in another order.
    ASSERT_EQ(timingInit(), OSAL_OK);
    // Counter time on the platform clock for good (fast time off).
    ASSERT_EQ(timingUpdateFrequency(false, false, 0), OSAL_OK);
    EXPECT_FALSE(timingGetFastTimeEnabled());
    EXPECT_EQ(timingGetCounterFreqPlatform(), 1000000000u);
    EXPECT_EQ(counterFrequency, 1000000000u);
    EXPECT_EQ(timingGetCounterFreq(), 1000000000u);
    EXPECT_EQ(counterToNanoMultiplier, 1.0);
    // The value is below 2^53, so it is exact even as a double and can be compared without a
    // tolerance.
    EXPECT_EQ(timingCounterToNanos2(123456789012345), 123456789012345);
    EXPECT_EQ(timingCounterToNanos(-5), -5.0);
}

TEST(Clocks, SecondInitChangesNothing)
{
    ASSERT_EQ(timingInit(), OSAL_OK);
    // The snapshot is taken after the first call, so it holds whether or not an earlier test had
    // already initialised the clocks.
    const counterfreq frequency = counterFrequency;
    const double multiplier = counterToNanoMultiplier;
    const countertime before = timingGetCounterTime();
    ASSERT_EQ(timingInit(), OSAL_OK);
    timingInitPlatform();
    EXPECT_EQ(counterFrequency, frequency);
    EXPECT_EQ(counterToNanoMultiplier, multiplier);
    // The time base stays: counter time goes on from where it was.
    EXPECT_GE(timingGetCounterTime(), before);
}

TEST(Clocks, CounterTimeIsMonotonicAcrossThreads)
{
    ASSERT_EQ(timingInit(), OSAL_OK);
    // Each thread publishes what it read; a reading taken after another
    // thread's published one may not be smaller.
    std::atomic<countertime> latest{timingGetCounterTime()};
    // hardware_concurrency may return 0 when the count is unknown; the lower bound of two still
    // leaves another thread to compare with.
    const int threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::atomic<bool> backwards{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            countertime own = 0;
            for (int i = 0; i < 20000; ++i) {
                // The load must come before the clock reading. In the other order a thread could
                // publish a later time between the two steps, and a correct clock would look as if
                // it ran backwards.
                const countertime seen = latest.load(std::memory_order_acquire);
                const countertime now = timingGetCounterTime();
                if (now < seen || now < own)
                    backwards = true;
                own = now;
                countertime expected = seen;
                // Raises latest to now but never lowers it. A failed exchange reloads expected:
                // with now 105 and another thread's 110 already published, expected becomes 110
                // and the loop ends.
                while (expected < now &&
                       !latest.compare_exchange_weak(expected, now,
                                                     std::memory_order_acq_rel))
                    ;
            }
        });
    for (std::thread &t : pool)
        t.join();
    // Checked after the joins, when no thread can still set the flag.
    EXPECT_FALSE(backwards);
}

TEST(Clocks, NanosFollowThePlatformCounter)
{
    ASSERT_EQ(timingInit(), OSAL_OK);
    // Two platform readings bracket the nanosecond clock, which shows that both use the same
    // origin and unit. Equality is allowed because the clock need not advance between calls.
    const countertime before = timingGetPlatformCounterTime();
    const nanotime nanos = timingGetCurrentTimeNanos();
    const countertime after = timingGetPlatformCounterTime();
    EXPECT_GE(before, 0);
    EXPECT_LE(before, nanos);
    EXPECT_LE(nanos, after);
}

long long wallMillis()
{
    using namespace std::chrono;
    // The cast drops the fraction, so the clock under test must do so too. If all three readings
    // fall late in millisecond 5, both bounds are 5 and a value rounded up to 6 would fail.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(Clocks, MillisAreTheWallClock)
{
    const long long before = wallMillis();
    const millitime millis = timingGetCurrentTimeMillis();
    const long long after = wallMillis();
    EXPECT_LE(before, millis);
    EXPECT_LE(millis, after);
}

TEST(TimeStamps, AreTwentyFourCharactersWithoutNewline)
{
    // The expected text is in UTC; tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    char buf[TIMING_FORMAT_BUFFER_SIZE];
    const time_t epoch = 0;
    ASSERT_TRUE(timingFormatTime(&epoch, buf));
    EXPECT_STREQ(buf, "Thu Jan  1 00:00:00 1970");

    ASSERT_TRUE(timingFormatCurrentTime(buf));
    EXPECT_EQ(strlen(buf), 24u);
    EXPECT_EQ(strchr(buf, '\n'), nullptr);
}

TEST(TimeStamps, ShortYearsLeaveNoNewline)
{
    setenv("TZ", "UTC", 1);
    tzset();
    for (int year : {999, 99, 1}) {
        struct tm day = {};
        // tm_year counts from 1900, so year 999 is stored as -901. The zeroed month means January.
        day.tm_year = year - 1900;
        day.tm_mday = 1;
        // timegm reads the fields as UTC, matching the zone set above, so midnight is formatted as
        // 00:00:00.
        const time_t t = timegm(&day);
        char buf[TIMING_FORMAT_BUFFER_SIZE];
        ASSERT_TRUE(timingFormatTime(&t, buf)) << year;
        const std::string text(buf);
        EXPECT_EQ(text.find('\n'), std::string::npos) << year;
        const std::string ending = " 00:00:00 " + std::to_string(year);
        // Stops a short text here, before the unsigned subtraction below could wrap.
        ASSERT_GE(text.size(), ending.size());
        EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
        // Weekday, month, padded day, time and their spaces take 20 characters; the year is not
        // padded, so year 99 gives 22.
        EXPECT_EQ(text.size(), 20u + std::to_string(year).size()) << text;
    }
}

TEST(TimeStamps, UnformattableTimeIsRefused)
{
    char buf[TIMING_FORMAT_BUFFER_SIZE];
    // 2^60 seconds is about 36 billion years, more than the int tm_year can hold.
    const time_t farFuture = static_cast<time_t>(1) << 60; // no 4-digit year
    EXPECT_FALSE(timingFormatTime(&farFuture, buf));
}

TEST(FrequencyCopies, RegistrationFillsThePairBeforeLibvelosalStartsUp)
{
    // No timingInit here: registration initialises what it needs itself.
    // Registered copies are rewritten for the life of the process.
    static counterfreq frequency = 0;
    static double multiplier = 0.0;
    _timing_get_vars(&frequency, &multiplier);
    // The platform's nanosecond ticks, or the calibrated time-stamp counter.
    EXPECT_NE(frequency, 0u);
    // Which branch applies depends on whether an earlier test in this process has turned fast time
    // off.
    if (!timingGetFastTimeEnabled()) {
        EXPECT_EQ(frequency, 1000000000u);
        EXPECT_EQ(multiplier, 1.0);
    }
    // The multiplier is nanoseconds per tick: 2000000000 ticks a second would give 0.5. The
    // comparison is exact, so a change in the order of the divisions could break it.
    EXPECT_EQ(multiplier, 1.0 / (static_cast<double>(frequency) / 1e9));
    EXPECT_EQ(frequency, counterFrequency);
}

}  // namespace
