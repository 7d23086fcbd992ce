// SPDX-License-Identifier: Apache-2.0
// Fast time under concurrency: the update is claimed by one call at a time,
// and readers of counter time race with nothing while it switches source.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "timing_internal.h"

namespace {

std::atomic<bool> entered{false}, secondReturned{false};
std::atomic<int> decisions{0};

// The first question of the update's decision; holds the first caller
// inside the update until the second call has returned.
bool blockingHypervisorCheck()
{
    decisions++;
    entered = true;
    while (!secondReturned)
        std::this_thread::yield();
    return false;
}

TEST(FastTimeUpdate, OfTwoConcurrentCallsExactlyOneDoesTheWork)
{
    fastTimeSources.hypervisorDetected = blockingHypervisorCheck;
    osalError first = OSAL_BAD_ARGUMENT;
    std::thread caller([&] { first = timingUpdateFrequency(true, false, 0); });
    while (!entered)
        std::this_thread::yield();
    const osalError second = timingUpdateFrequency(true, false, 0);
    secondReturned = true;
    caller.join();
    EXPECT_EQ(second, OSAL_ERROR);
    EXPECT_EQ(first, OSAL_OK);
    EXPECT_EQ(decisions.load(), 1);
    // Done: later calls are refused as well.
    EXPECT_EQ(timingUpdateFrequency(false, false, 0), OSAL_ERROR);
    EXPECT_EQ(decisions.load(), 1);
}

TEST(FastTimeUpdate, ReadersRaceWithNothingWhileTheSourceSwitches)
{
    counterfreq frequency = 0;
    double multiplier = 0;
    _timing_get_vars(&frequency, &multiplier);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++)
        readers.emplace_back([&] {
            volatile double sink = 0;
            while (!stop) {
                sink = timingCounterToNanos(timingGetCounterTime()) +
                       static_cast<double>(timingGetCounterFreq()) +
                       static_cast<double>(__atomic_load_n(&frequency, __ATOMIC_RELAXED)) +
                       (timingGetFastTimeEnabled() ? 1 : 0);
                reads++;
            }
            (void)sink;
        });
    while (reads < 1000)
        std::this_thread::yield();
    EXPECT_EQ(timingUpdateFrequency(false, false, 0), OSAL_OK);
    const long after = reads + 1000;
    while (reads < after)
        std::this_thread::yield();
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_FALSE(timingGetFastTimeEnabled());
    EXPECT_EQ(__atomic_load_n(&frequency, __ATOMIC_RELAXED), timingGetCounterFreqPlatform());
}

}  // namespace
