// SPDX-License-Identifier: Apache-2.0
// The clocks through their seams: the registry of frequency copies, the
// gettimeofday fallback, and the counter source report.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "osal_internal.h"
#include "timing_internal.h"

namespace {

// The clock code is steered by restarting it with a chosen list of library names or by setting its
// frequency directly, and its copies, readings and log lines are then compared. This state is
// shared by the whole process. Nothing here takes an entry out of the registry, so tests that need
// it full top it up first, and tests that set the frequency put the old one back. A restart is not
// undone: a test that depends on a particular clock source restarts with its own list, and this
// name, which matches no library, forces the fallback.
constexpr const char *kNoRealTimeLibrary[] = {"libvelmo-no-such-rt.so.1"};

// The pairs a test registers; they stay registered for the whole process.
struct Pair {
    counterfreq frequency = 0;
    // A rate in nanoseconds per tick cannot be negative, so a pair that was never filled stands
    // out.
    double multiplier = -1.0;
};
// Static because the registry keeps pointers to these fields. Filling uses at most the first
// MAX_EXPORTED_TIMER_COUNTERS slots; the extra one is for the registration that is refused.
Pair pairs[MAX_EXPORTED_TIMER_COUNTERS + 1];

// Registers fresh pairs until the registry is full; returns how many.
int fillRegistry()
{
    // Counts from zero on each call. Once the registry is full a further call adds nothing and
    // returns 0, so slots already registered are not handed out twice.
    int added = 0;
    while (timingiRegisteredCount() < MAX_EXPORTED_TIMER_COUNTERS) {
        Pair &p = pairs[added++];
        _timing_get_vars(&p.frequency, &p.multiplier);
    }
    return added;
}

struct Assertion {
    std::string expr, file, func;
    int reports = 0;
};
Assertion lastAssertion;

// The false result lets the failed call go on, which the test needs in order to look at the state
// after the assertion.
bool recordAndContinue(const char *expr, const char *file, s4, const char *func,
                       const char *)
{
    lastAssertion.expr = expr;
    lastAssertion.file = file;
    lastAssertion.func = func;
    ++lastAssertion.reports;
    return false;
}

TEST(FrequencyRegistry, EveryCopyFollowsEveryChange)
{
    const int added = fillRegistry();
    // Zero would mean that an earlier test had filled the registry, and the loops over the new
    // pairs would then check nothing.
    ASSERT_GT(added, 0);
    for (int i = 0; i < added; ++i) {
        EXPECT_EQ(pairs[i].frequency, counterFrequency) << i;
        EXPECT_EQ(pairs[i].multiplier, counterToNanoMultiplier) << i;
    }
    const counterfreq original = counterFrequency;
    timingiSetCounterFrequency(3000000000u);
    for (int i = 0; i < added; ++i) {
        EXPECT_EQ(pairs[i].frequency, 3000000000u) << i;
        // Written as 1 / (f / 1e9) because the comparison is exact; 1e9 / f could round
        // differently in the last bit.
        EXPECT_EQ(pairs[i].multiplier, 1.0 / (3000000000.0 / 1000000000.0)) << i;
    }
    // Every registered entry, also those of libraries registered earlier,
    // holds the library's own values.
    for (int i = 0; i < timingiRegisteredCount(); ++i) {
        EXPECT_EQ(*timingiRegistered(i).ptrCounterFrequence, counterFrequency);
        EXPECT_EQ(*timingiRegistered(i).ptrCounterToNanoMultiplier,
                  counterToNanoMultiplier);
    }
    timingiSetCounterFrequency(original);
    EXPECT_EQ(pairs[0].frequency, original);
}

TEST(FrequencyRegistry, SeventeenthRegistrationIsReportedAndNotRecorded)
{
    fillRegistry();
    setAssertHook(recordAndContinue);
    Pair &late = pairs[MAX_EXPORTED_TIMER_COUNTERS];
    _timing_get_vars(&late.frequency, &late.multiplier);
    // The hook is global, so it is removed before anything else can fail an assertion; the abort
    // test below needs it unset.
    setAssertHook(nullptr);

    EXPECT_EQ(lastAssertion.reports, 1);
    EXPECT_EQ(lastAssertion.expr, "exportedCurrent < MAX_EXPORTED_TIMER_COUNTERS");
    EXPECT_EQ(lastAssertion.func, "_timing_get_vars");
    EXPECT_EQ(lastAssertion.file, "src/osal/shared/timing") << "the source, without extension";
    EXPECT_EQ(timingiRegisteredCount(), MAX_EXPORTED_TIMER_COUNTERS);
    // The caller's pair is still filled, but later changes do not reach it.
    EXPECT_EQ(late.frequency, counterFrequency);
    const counterfreq original = counterFrequency;
    // A step of one is enough: a registered copy would now hold original + 1, while this one must
    // keep the old value.
    timingiSetCounterFrequency(original + 1);
    EXPECT_EQ(late.frequency, original);
    timingiSetCounterFrequency(original);
}

TEST(FrequencyRegistry, SeventeenthRegistrationWithoutHookAborts)
{
    fillRegistry();
    // The statement runs in a child process, so the abort does not end the suite. The pattern
    // leaves the source position's number open, so edits to that source do not break it.
    EXPECT_DEATH(
        {
            Pair late;
            _timing_get_vars(&late.frequency, &late.multiplier);
        },
        "Assertion failed: \"exportedCurrent < MAX_EXPORTED_TIMER_COUNTERS\" at "
        "_timing_get_vars \\(src/osal/shared/timing:[0-9]+\\)\n");
}

TEST(Multiplier, IsNanosecondsPerTick)
{
    EXPECT_EQ(timingiNanosPerTick(1000000000u), 1.0);
    EXPECT_EQ(timingiNanosPerTick(1000000u), 1000.0);
    // An unsigned frequency above 2^63 converts as unsigned.
    const counterfreq huge = (counterfreq{1} << 63) + 4096;
    // Read as signed, this value would be negative and so would the multiplier. Doubles of this
    // size lie 2048 apart, so the added 4096 survives the conversion exactly.
    EXPECT_GT(timingiNanosPerTick(huge), 0.0);
    EXPECT_DOUBLE_EQ(timingiNanosPerTick(huge), 1e9 / 9223372036854779904.0);
}

TEST(PlatformClock, WithoutRealTimeLibraryTicksAreMicroseconds)
{
    timingiRestart(kNoRealTimeLibrary, 1);
    EXPECT_FALSE(timingiUsesClockGettime());
    EXPECT_EQ(timingGetCounterFreqPlatform(), 1000000u);
    EXPECT_EQ(counterFrequency, 1000000u);
    EXPECT_EQ(counterToNanoMultiplier, 1000.0);
    EXPECT_EQ(timingCounterToNanos2(7), 7000);

    // The three readings are taken in this order so that the outer two, in microseconds, enclose
    // the middle one once multiplied by 1000.
    const countertime before = timingGetPlatformCounterTime();
    const nanotime nanos = timingGetCurrentTimeNanos();
    const countertime after = timingGetCounterTime();
    EXPECT_GE(before, 0);
    // The fallback counts whole microseconds, so the last three digits of its nanoseconds are
    // zero.
    EXPECT_EQ(nanos % 1000, 0);
    EXPECT_LE(before * 1000, nanos);
    EXPECT_LE(nanos, after * 1000);
}

TEST(PlatformClock, TimeBaseIsTakenAtSetUp)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The base is taken between the start and end readings, so the time since it cannot exceed the
    // span. Without a base, the reading would be the raw monotonic clock and normally far larger.
    timingiRestart(kRealTimeLibraries, std::size(kRealTimeLibraries));
    const nanotime nanos = timingGetCurrentTimeNanos();
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond difference may be negative: from 1.9 s to 2.1 s it is 1000000000 - 800000000
    // = 200000000.
    const nanotime span = (end.tv_sec - start.tv_sec) * 1000000000LL +
                          (end.tv_nsec - start.tv_nsec);
    ASSERT_TRUE(timingiUsesClockGettime());
    EXPECT_GE(nanos, 0);
    EXPECT_LE(nanos, span);
}

// The counter source report, caught at the library's front end.
std::vector<std::string> printed;

// Joins module, level and formatted text into one string, so a single comparison covers all three;
// text beyond 255 characters is cut.
void capture(logger *, LogModule module, MsgLevel level, const char *fmt, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof text, fmt, args);
    printed.push_back(std::to_string(module) + ":" + std::to_string(level) + ":" + text);
}

class CounterSourceReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        printed.clear();
        // The print function and the level are globals; both are saved here and restored in
        // TearDown, or later tests would log into the vector.
        saved = _logforceprintv;
        _logforceprintv = capture;
        level = _logLevels[DBG_TIMING];
    }
    void TearDown() override
    {
        _logforceprintv = saved;
        _logLevels[DBG_TIMING] = level;
    }
    log_print_function saved = nullptr;
    MsgLevel level = MSG_WARN;
};

TEST_F(CounterSourceReport, NamesClockGettimeAtInfo)
{
    timingiRestart(kRealTimeLibraries, std::size(kRealTimeLibraries));
    _logLevels[DBG_TIMING] = MSG_INFO;
    timingInfo();
    const std::string expected = std::to_string(DBG_TIMING) + ":" +
                                 std::to_string(MSG_INFO) +
                                 ":Using 'clock_gettime' as counter ticks source\n";
    EXPECT_EQ(printed, std::vector<std::string>{expected});
}

TEST_F(CounterSourceReport, NamesTheFallback)
{
    timingiRestart(kNoRealTimeLibrary, 1);
    _logLevels[DBG_TIMING] = MSG_TRACE;
    timingInfo();
    ASSERT_EQ(printed.size(), 1u);
    // Searches within the line because capture puts the module and level in front of the text.
    EXPECT_NE(printed[0].find("Could not acquire reliable 'clock_gettime'. Using "
                              "gettimeofday."),
              std::string::npos);
}

TEST_F(CounterSourceReport, IsSilentAtWarn)
{
    _logLevels[DBG_TIMING] = MSG_WARN;
    timingInfo();
    EXPECT_TRUE(printed.empty());
}

}  // namespace
