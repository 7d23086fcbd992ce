// SPDX-License-Identifier: Apache-2.0
// Fast time on this machine's own time-stamp counter, through the public
// interface: calibrated at load, it keeps pace with the monotonic clock and
// never goes back, also across threads on different processors.

#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clock_pair.h"
#include "private_mounts.h"
#include "osal_timing.h"

namespace {

TEST(FastTime, CalibratedAtLoadWhereTheCounterCanBeTrusted)
{
    bool defaultEnabled = true;
    EXPECT_TRUE(timingFastTimeSupport(&defaultEnabled));
    if (!timingGetFastTimeEnabled())
        GTEST_SKIP() << "the time-stamp counter could not be calibrated here";
    EXPECT_GE(timingGetCounterFreq(), 1000000000u);
    // Nanoseconds per tick, a third at 3 GHz. The comparison is exact, so the library must divide
    // in the same order; 1e9 / frequency may round differently.
    EXPECT_EQ(counterToNanoMultiplier, 1.0 / (static_cast<double>(counterFrequency) / 1e9));
    const ProcessorTime before = timingGetProcessorTime();
    EXPECT_GT(timingGetProcessorTime(), before);
}

TEST(FastTime, KeepsPaceWithTheMonotonicClock)
{
    if (!timingGetFastTimeEnabled())
        GTEST_SKIP() << "fast time is off on this machine";
    const ClockPair start = clockPairNow(timingGetCounterTime);
    // The length of the pause need not be exact: the elapsed time is taken from the monotonic
    // clock on both sides, so a late or early wake-up does no harm.
    const timespec pause = {0, 200000000};
    nanosleep(&pause, nullptr);
    const ClockPair end = clockPairNow(timingGetCounterTime);
    const double counterNanos = (end.counter - start.counter) * counterToNanoMultiplier;
    const double clockNanos = static_cast<double>(end.monotonicNs - start.monotonicNs);
    const double ppm = (counterNanos / clockNanos - 1.0) * 1e6;
    // 100 parts per million of 200 ms are 20 µs, which has to cover the calibration error as well
    // as the imprecision of taking the two clock pairs.
    EXPECT_LT(std::fabs(ppm), 100.0) << "counter " << counterNanos << " ns, clock " << clockNanos
                                     << " ns";
}

TEST(FastTime, NeverGoesBackAcrossThreadsOnDifferentProcessors)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    // Only processors this process may run on are taken, so that pinning can succeed, and at most
    // eight to bound the number of threads.
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 8; cpu++)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        GTEST_SKIP() << "only one processor to run on";
    // Each thread, pinned to a processor of its own, publishes what it read;
    // a reading taken after another thread's published one is not smaller.
    std::atomic<countertime> latest{timingGetCounterTime()};
    std::atomic<long> backwards{0};
    std::vector<std::thread> threads;
    for (int cpu : cpus)
        threads.emplace_back([&, cpu] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            countertime own = 0;
            for (int i = 0; i < 50000; i++) {
                // Loaded before the counter is read, and with acquire to pair with the publishing
                // exchange below. In the other order a newer value from another thread could look
                // like a step back.
                const countertime seen = latest.load(std::memory_order_acquire);
                const countertime now = timingGetCounterTime();
                if (now < seen || now < own)
                    backwards++;
                own = now;
                countertime expected = seen;
                // Raises latest to the maximum seen. If another thread gets in first, the failed
                // exchange reloads expected: with now 120 and 130 already stored the loop ends,
                // and latest is never lowered.
                while (expected < now &&
                       !latest.compare_exchange_weak(expected, now, std::memory_order_acq_rel)) {
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(backwards.load(), 0);
}

TEST(FastTime, ProcessorFrequencyIsTheSystemsFigure)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    // Stops at the first matching line. At the end of the file the loop also stops, so the line is
    // tested again below.
    while (std::getline(cpuinfo, line) && line.rfind("cpu MHz", 0) != 0) {
    }
    if (line.rfind("cpu MHz", 0) != 0)
        GTEST_SKIP() << "no cpu MHz line here";
    const double mhz = std::stod(line.substr(line.find(':') + 1));
    ProcessorTime fromOS = 0;
    ASSERT_EQ(timingReadFrequencyFromOS(&fromOS), OSAL_OK);
    // The product of a double may be off by a fraction of a hertz, hence the tolerance of 1.
    EXPECT_NEAR(static_cast<double>(fromOS), mhz * 1e6, 1.0);
    EXPECT_EQ(timingGetProcessorFrequency(), fromOS);
}

TEST(FastTime, ProcessorFrequencyFromAFakeCpuinfo)
{
    // The kernel's own file replaced inside a private mount namespace.
    private_mounts::runIsolated([] {
        std::ofstream("/mnt/cpuinfo") << "processor\t: 0\ncpu MHz\t\t: 4800.000\n";
        if (mount("/mnt/cpuinfo", "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0)
            private_mounts::skipScenario("cannot bind a file over /proc/cpuinfo");
        ProcessorTime hz = 0;
        EXPECT_EQ(timingReadFrequencyFromOS(&hz), OSAL_OK);
        EXPECT_EQ(hz, 4800000000u);  // beyond 32 bits
        // Rewrites the same file in place, so the bind mount shows the new text; a file renamed
        // over it would not appear. The temporary stream is closed at the end of the statement,
        // before the next read.
        std::ofstream("/mnt/cpuinfo") << "processor\t: 0\ncpu MHz\t\t: -1.000\n";
        EXPECT_EQ(timingReadFrequencyFromOS(&hz), OSAL_ERROR);
        EXPECT_EQ(hz, 4800000000u);
    });
}

TEST(FastTime, SynchronisedReadingLiesBetweenItsNeighbours)
{
    // The readings are nested, so each result is bracketed by two of its own clock. processor
    // holds counter ticks despite its nanotime type, which is why the counter readings are cast
    // for the comparison.
    const ProcessorTime before = timingGetProcessorTime();
    const nanotime nanosBefore = timingGetCurrentTimeNanos();
    nanotime system = 0, processor = 0;
    timingGetTimesSyncedPlatform(&system, &processor);
    const nanotime nanosAfter = timingGetCurrentTimeNanos();
    const ProcessorTime after = timingGetProcessorTime();
    EXPECT_LE(static_cast<nanotime>(before), processor);
    EXPECT_LE(processor, static_cast<nanotime>(after));
    EXPECT_LE(nanosBefore, system);
    EXPECT_LE(system, nanosAfter);
}

}  // namespace
