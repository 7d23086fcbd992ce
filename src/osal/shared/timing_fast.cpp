// SPDX-License-Identifier: Apache-2.0
// Fast time: counter time on the processor's time-stamp counter.
//
// At load the counter is calibrated against the platform clock and, when
// that gives a usable frequency, becomes the source of counter time, and a
// synchronisation point (a platform time and a counter reading taken at
// the same instant) is kept. Later the runtime calls timingUpdateFrequency
// once: it applies the processor-model rule, compares how far the counter
// has drifted from the platform clock since the synchronisation point, and
// keeps fast time (maybe with a corrected frequency) or falls back to the
// platform counter for good.
//
// Readers of counter time may run on any thread while the update runs;
// what they read of this state (ft_enabled, the frequency copies) is
// accessed atomically, relaxed. They may see the old or the new source.

#include <atomic>
#include <climits>
#include <cmath>

#include "osal_cpu.h"
#include "osal_internal.h"
#include "timing_internal.h"

namespace {

ProcessorTime readTimeStampCounter() { return timingiReadTimeStampCounter(); }

}  // namespace

FastTimeSources fastTimeSources = {
    readTimeStampCounter,          timingGetPlatformCounterTime,
    timingGetCounterFreqPlatform,  timingGetCurrentTimeNanos,
    osIsHypervisorDetected,        osGetHypervisorVersionString,
    timingFastTimeSupport,         timingGetFastTimeFreqPlatform,
    timingGetProcessorFrequency,
};

namespace {

// Ticks the counter must advance in each calibration round, and the rounds.
constexpr s8 kCalibrationTicks = 500000;
constexpr int kCalibrationRounds = 3;
// Within this distance (MHz) of the processor frequency, the calibration
// takes the processor frequency.
constexpr double kSnapMegahertz = 50.0;
constexpr int kSyncTries = 10;
constexpr double kLowestUsableHz = 1000000000.0;
constexpr double kCorrectionThresholdSecondsPerDay = 120.0;
// A platform clock that does not advance ends the frequency measurement
// after this many readings (a few hundred milliseconds).
constexpr long kMeasureReadings = 10000000;

// The calibrated frequency, as last measured.
std::atomic<double> ft_freq{0.0};
// The synchronisation point taken at load, when fast time started.
nanotime ft_sync_point_stime = 0;
nanotime ft_sync_point_ptime = 0;
bool syncPointTaken = false;

// The processor-frequency cache: 0 while not known.
std::atomic<ProcessorTime> frequency{0};
std::atomic<bool> checkedOS{false};

// The update is claimed by one call at a time; done once it succeeded.
enum UpdateState { kOpen, kRunning, kDone };
std::atomic<int> updateState{kOpen};

long toLong(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return LONG_MAX;
    if (value <= -9223372036854775808.0)
        return LONG_MIN;
    return static_cast<long>(value);
}

// Spins until the counter has advanced by kCalibrationTicks from p0; false
// when it has not within 100 ms of platform time.
bool spinCounter(const FastTimeSources &src, ProcessorTime p0, countertime t0,
                 countertime limit)
{
    while (static_cast<s8>(src.processorTime() - p0) < kCalibrationTicks)
        if (src.platformTime() - t0 > limit)
            return false;
    return true;
}

// The counter measured against the platform clock over about a
// millisecond, in hertz; 0 when no time passed or the clocks went back.
ProcessorTime measureProcessorFrequency(const FastTimeSources &src)
{
    const counterfreq platform = src.platformFrequency();
    const countertime window = static_cast<countertime>(platform / 1000);
    const countertime t0 = src.platformTime();
    const ProcessorTime p0 = src.processorTime();
    countertime t1;
    ProcessorTime p1;
    long readings = 0;
    do {
        t1 = src.platformTime();
        p1 = src.processorTime();
    } while (t1 - t0 < window && t1 >= t0 && ++readings < kMeasureReadings);
    const countertime elapsed = t1 - t0;
    const s8 advance = static_cast<s8>(p1 - p0);
    if (elapsed <= 0 || advance <= 0)
        return 0;
    const double hz = static_cast<double>(advance) * static_cast<double>(platform) /
                      static_cast<double>(elapsed);
    return timingiUsableFrequency(hz) ? static_cast<ProcessorTime>(hz) : 0;
}

// Calibrates afresh and, when the result is usable, makes it the counter
// frequency (with every registered copy).
bool initializeFrequency()
{
    const double hz = fastTimeSources.calibrate();
    ft_freq.store(hz, std::memory_order_relaxed);
    if (!timingiUsableFrequency(hz))
        return false;
    timingiSetCounterFrequency(static_cast<counterfreq>(hz));
    return true;
}

counterfreq usePlatformCounter()
{
    ft_enabled.store(false, std::memory_order_relaxed);
    return fastTimeSources.platformFrequency();
}

// The drift check of the update: the counter frequency to keep fast time
// with, or the platform's after turning it off.
counterfreq checkDrift(nanotime maxDriftPerDay)
{
    nanotime systemNow, processorNow;
    timingGetTimesSyncedPlatform(&systemNow, &processorNow);
    const nanotime selapsed = systemNow - ft_sync_point_stime;
    const double multiplier = timingiCounterToNanoMultiplier();
    const countertime pticks = processorNow - ft_sync_point_ptime;
    const nanotime pelapsed =
        multiplier == 1.0 ? pticks : toLong(static_cast<double>(pticks) * multiplier);
    const double signedDiff = static_cast<double>(pelapsed) - static_cast<double>(selapsed);
    const double diff = std::fabs(signedDiff);
    const double hz = ft_freq.load(std::memory_order_relaxed);

    LOG_MSG(DBG_TIMING, MSG_INFO, "Fast time frequency is %ldhz ", toLong(hz));
    LOG_MSG(DBG_TIMING, MSG_TRACE, "Diff is %ldns (elapsed %ld)", toLong(diff),
            static_cast<long>(selapsed));
    // Without elapsed platform time no drift can be measured: such a check
    // refuses fast time.
    const double drift = selapsed > 0 ? diff / static_cast<double>(selapsed) : INFINITY;
    const double dayDrift = drift * 86400.0;
    LOG_MSG(DBG_TIMING, MSG_INFO, "Drift is %.8f = per day %.3fsecs (max %.3f)", drift,
            dayDrift, static_cast<double>(maxDriftPerDay) / 1e9);
    const double limit = static_cast<double>(maxDriftPerDay / 1000000000);
    if (dayDrift > limit) {
        LOG_MSG(DBG_TIMING, MSG_INFO,
                "Fast time support disabled because day drift is higher than allowed value. "
                "(%.3fsecs/day)",
                dayDrift);
        return usePlatformCounter();
    }

    counterfreq counter = timingiCounterFrequency();
    if (static_cast<double>(fastTimeSources.processorFrequency()) != hz) {
        LOG_MSG(DBG_TIMING, MSG_INFO,
                "Machine is probably using power save functionality therefore performance may "
                "be lower than expected.");
        if (dayDrift > kCorrectionThresholdSecondsPerDay) {
            // The counter ran fast when its ticks gave more time than the
            // platform clock did: its frequency is higher than assumed, and
            // lower when they gave less.
            const double corrected =
                (1.0 + signedDiff / static_cast<double>(selapsed)) * static_cast<double>(counter);
            if (!timingiUsableFrequency(corrected)) {
                LOG_MSG(DBG_TIMING, MSG_WARN, "Failed to initialize fast time frequency");
                return usePlatformCounter();
            }
            counter = static_cast<counterfreq>(corrected);
            LOG_MSG(DBG_TIMING, MSG_INFO, "Correcting frequency to %ldhz", static_cast<long>(counter));
        }
    }
    timingiSetCounterFrequency(counter);
    LOG_MSG(DBG_TIMING, MSG_INFO, "Hardware fast time enabled");
    ft_enabled.store(true, std::memory_order_relaxed);
    return counter;
}

// The decision of the update: the counter frequency it ends with (0 when
// none could be had).
counterfreq decide(bool useFastTimer, bool forceUsage, nanotime maxDriftPerDay)
{
    if (!useFastTimer)
        return usePlatformCounter();
    if (fastTimeSources.hypervisorDetected()) {
        const counterfreq platform = usePlatformCounter();
        LOG_MSG(DBG_TIMING, MSG_INFO, "Fast time disabled due to running hypervisor %s",
                fastTimeSources.hypervisorName());
        return platform;
    }
    bool defaultEnabled = false;
    const bool trusted = fastTimeSources.fastTimeSupport(&defaultEnabled) && defaultEnabled;
    if (!forceUsage && !trusted)
        return usePlatformCounter();
    const double hz = ft_freq.load(std::memory_order_relaxed);
    if (hz < kLowestUsableHz) {
        LOG_MSG(DBG_TIMING, MSG_WARN,
                "Fast time frequency is to low to be used for clock (freq is %ldhz)", toLong(hz));
        return usePlatformCounter();
    }
    if (forceUsage) {
        if (!trusted)
            LOG_MSG(DBG_TIMING, MSG_WARN,
                    "Forcing usage of fast timers and therefore clock will probably be scewed");
        if (!initializeFrequency()) {
            LOG_MSG(DBG_TIMING, MSG_WARN, "Failed to initialize fast time frequency");
            return usePlatformCounter();
        }
    }
    // Without the synchronisation point of start-up (its calibration gave
    // nothing usable) there is nothing to measure the drift from.
    if (!syncPointTaken) {
        LOG_MSG(DBG_TIMING, MSG_WARN, "Failed to initialize fast time frequency");
        return usePlatformCounter();
    }
    return checkDrift(maxDriftPerDay);
}

}  // namespace

bool timingiUsableFrequency(double hz)
{
    return hz >= 1.0 && hz < 18446744073709551616.0;
}

void timingiStartFastTime()
{
    ft_enabled.store(false, std::memory_order_relaxed);
    ft_freq.store(0.0, std::memory_order_relaxed);
    syncPointTaken = false;
    frequency.store(0, std::memory_order_relaxed);
    checkedOS.store(false, std::memory_order_relaxed);
    updateState.store(kOpen, std::memory_order_relaxed);
    bool defaultEnabled;
    // Only the answer counts here, not the model's trust: at load the
    // counter is used whenever it can be calibrated.
    if (!fastTimeSources.fastTimeSupport(&defaultEnabled) || !initializeFrequency())
        return;
    ft_enabled.store(true, std::memory_order_relaxed);
    timingGetTimesSyncedPlatform(&ft_sync_point_stime, &ft_sync_point_ptime);
    syncPointTaken = true;
}

extern "C" {

VELMO_API bool timingFastTimeSupport(bool *defaultEnabled)
{
    bool trusted;
    if (cpuIsHarpertown())
        trusted = false;
    else if (cpuHasCoreArch() && cpuGetSockets() <= 4)
        trusted = true;
    else
        trusted = cpuHasInvariantTSC() && !cpuIsAMD11H();
    if (defaultEnabled != nullptr)
        *defaultEnabled = trusted;
    return true;
}

VELMO_API bool timingGetFastTimeEnabled(void) { return ft_enabled.load(std::memory_order_relaxed); }

VELMO_API ProcessorTime timingGetProcessorTime(void) { return timingiReadTimeStampCounter(); }

VELMO_API double timingGetFastTimeFreqPlatform(void)
{
    const FastTimeSources &src = fastTimeSources;
    const counterfreq platform = src.platformFrequency();
    const auto limit = static_cast<countertime>(platform / 10);  // 100 ms
    u8 counterSum = 0, platformSum = 0;
    for (int round = 0; round < kCalibrationRounds; round++) {
        const countertime t0 = src.platformTime();
        const ProcessorTime p0 = src.processorTime();
        if (!spinCounter(src, p0, t0, limit))
            return 0.0;
        const countertime t1 = src.platformTime();
        const ProcessorTime p1 = src.processorTime();
        if (t1 < t0)
            return 0.0;
        counterSum += p1 - p0;
        platformSum += static_cast<u8>(t1 - t0);
    }
    const u8 counterAverage = counterSum / kCalibrationRounds;
    const u8 platformAverage = platformSum / kCalibrationRounds;
    const double measured = static_cast<double>(counterAverage) /
                            static_cast<double>(platformAverage) * static_cast<double>(platform);
    const ProcessorTime processor = src.processorFrequency();
    const double apart = std::fabs(measured - static_cast<double>(processor)) / 1000000.0;
    return apart < kSnapMegahertz ? static_cast<double>(processor) : measured;
}

VELMO_API ProcessorTime timingGetProcessorFrequency(void)
{
    const ProcessorTime known = frequency.load(std::memory_order_relaxed);
    if (known != 0)
        return known;
    if (!checkedOS.exchange(true, std::memory_order_relaxed)) {
        ProcessorTime fromOS = 0;
        if (timingReadFrequencyFromOS(&fromOS) == OSAL_OK && fromOS != 0) {
            frequency.store(fromOS, std::memory_order_relaxed);
            return fromOS;
        }
    }
    // A measurement over no time is not kept: the next call measures again.
    const ProcessorTime measured = measureProcessorFrequency(fastTimeSources);
    if (measured != 0)
        frequency.store(measured, std::memory_order_relaxed);
    return measured;
}

VELMO_API void timingGetTimesSyncedPlatform(nanotime *system, nanotime *processor)
{
    const FastTimeSources &src = fastTimeSources;
    s8 tightest = -1;
    ProcessorTime p1 = 0;
    nanotime now = 0;
    for (int i = 0; i < kSyncTries; i++) {
        const ProcessorTime p0 = src.processorTime();
        now = src.platformNanos();
        p1 = src.processorTime();
        // A counter that stepped back gives no bound on the instant.
        const s8 e = static_cast<s8>(p1 - p0);
        if (e < 0 || (tightest >= 0 && e >= tightest))
            continue;
        *processor = static_cast<nanotime>(p0) + e / 2;
        *system = now;
        tightest = e;
    }
    if (tightest < 0) {
        *processor = static_cast<nanotime>(p1);
        *system = now;
    }
}

VELMO_API osalError timingUpdateFrequency(bool useFastTimer, bool forceUsage,
                                          nanotime maxDriftPerDay)
{
    int open = kOpen;
    if (!updateState.compare_exchange_strong(open, kRunning, std::memory_order_acq_rel))
        return OSAL_ERROR;
    const bool wasFast = ft_enabled.load(std::memory_order_relaxed);
    const counterfreq before = timingiCounterFrequency();
    const counterfreq counter = decide(useFastTimer, forceUsage, maxDriftPerDay);
    if (counter == 0) {
        // Nothing half done: counter time goes on as before the call.
        if (timingiCounterFrequency() != before)
            timingiSetCounterFrequency(before);
        ft_enabled.store(wasFast, std::memory_order_relaxed);
        LOG_MSG(DBG_TIMING, MSG_ERROR, "Failed to initialize time sub-system");
        updateState.store(kOpen, std::memory_order_release);
        return OSAL_ERROR;
    }
    timingiSetCounterFrequency(counter);
    timingInfo();
    LOG_MSG(DBG_TIMING, MSG_INFO, "Counter timer using resolution of %ldMHz",
            static_cast<long>(counter / 1000000));
    LOG_MSG(DBG_TIMING, MSG_INFO, "System timer using resolution of %ldMHz",
            static_cast<long>(fastTimeSources.platformFrequency() / 1000000));
    updateState.store(kDone, std::memory_order_release);
    return OSAL_OK;
}

VELMO_API bool timingGetFrequencyUpdated(void)
{
    return updateState.load(std::memory_order_acquire) == kDone;
}

}  // extern "C"
