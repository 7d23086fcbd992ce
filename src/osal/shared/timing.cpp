// SPDX-License-Identifier: Apache-2.0
// The clocks' shared half: libvelosal's own counter-frequency copies, the
// registry of every other library's copies, counter time, and start-up.
//
// The copies may be rewritten while other threads convert ticks (the
// fast-time decision runs while the runtime is up), so every access to
// them is a relaxed atomic one: no data race, plain moves on x86-64.

#include "osal_cpu.h"
#include "osal_internal.h"
#include "timing_internal.h"

// libvelosal's own copies. Its code uses these names, which bind to this
// library's storage; the exported names are aliases of the same storage.
// Through the exported names themselves, a definition that comes earlier
// in the lookup order (libvelutil's copies, when libvelutil is loaded
// first) would receive libvelosal's writes instead.
extern "C" {
VELMO_HIDDEN counterfreq osalCounterFrequency = 0;
VELMO_HIDDEN double osalCounterToNanoMultiplier = 0.0;

VELMO_API extern counterfreq counterFrequency
    __attribute__((alias("osalCounterFrequency")));
VELMO_API extern double counterToNanoMultiplier
    __attribute__((alias("osalCounterToNanoMultiplier")));
}

std::atomic<bool> ft_enabled{false};

namespace {

// Entries are added in registration order and never removed. Written only
// at load time (registrations run one at a time).
exported_counters exportedCounters[MAX_EXPORTED_TIMER_COUNTERS];
int exportedCurrent = 0;

bool inited = false;

template <typename T>
void storeRelaxed(T *copy, T value)
{
    std::atomic_ref<T>(*copy).store(value, std::memory_order_relaxed);
}

template <typename T>
T loadRelaxed(T &copy)
{
    return std::atomic_ref<T>(copy).load(std::memory_order_relaxed);
}

// Writes the pair into one library's copies, frequency first.
void storePair(counterfreq *frequency, double *multiplier, counterfreq f, double m)
{
    storeRelaxed(frequency, f);
    storeRelaxed(multiplier, m);
}

void updateAllExportedCounters()
{
    const counterfreq f = loadRelaxed(osalCounterFrequency);
    const double m = loadRelaxed(osalCounterToNanoMultiplier);
    counterfreq *frequency = &counterFrequency;
    double *multiplier = &counterToNanoMultiplier;
    if (frequency != &osalCounterFrequency || multiplier != &osalCounterToNanoMultiplier)
        storePair(frequency, multiplier, f, m);
    for (int i = 0; i < exportedCurrent; ++i)
        storePair(exportedCounters[i].ptrCounterFrequence,
                  exportedCounters[i].ptrCounterToNanoMultiplier, f, m);
}

// Chooses the counter frequency once the platform clock is set up.
void startCounter()
{
    // Fast time, when it calibrates the time-stamp counter, sets the
    // frequency here; without it counter time is the platform counter.
    counterfreq frequency = timingiCounterFrequency();
    if (frequency == 0) {
        ft_enabled.store(false, std::memory_order_relaxed);
        frequency = timingGetCounterFreqPlatform();
    }
    timingiSetCounterFrequency(frequency);
    inited = true;
}

}  // namespace

void timingiRestart(const char *const *libraries, size_t count)
{
    timingiInitClock(libraries, count);
    ft_enabled.store(false, std::memory_order_relaxed);
    storeRelaxed(&osalCounterFrequency, counterfreq{0});
    startCounter();
}

void timingiRestartFastTime()
{
    storeRelaxed(&osalCounterFrequency, counterfreq{0});
    timingiStartFastTime();
    startCounter();
}

counterfreq timingiCounterFrequency() { return loadRelaxed(osalCounterFrequency); }

double timingiCounterToNanoMultiplier() { return loadRelaxed(osalCounterToNanoMultiplier); }

double timingiNanosPerTick(counterfreq frequency)
{
    return 1.0 / (static_cast<double>(frequency) / 1000000000.0);
}

void timingiSetCounterFrequency(counterfreq frequency)
{
    storePair(&osalCounterFrequency, &osalCounterToNanoMultiplier, frequency,
              timingiNanosPerTick(frequency));
    updateAllExportedCounters();
}

int timingiRegisteredCount() { return exportedCurrent; }

const exported_counters &timingiRegistered(int index)
{
    return exportedCounters[index];
}

extern "C" {

VELMO_API osalError timingInit(void)
{
    if (inited)
        return OSAL_OK;
    timingInitPlatform();
    timingiStartFastTime();
    startCounter();
    return OSAL_OK;
}

VELMO_API countertime timingGetCounterTime(void)
{
    if (ft_enabled.load(std::memory_order_relaxed))
        return static_cast<countertime>(timingiReadTimeStampCounter());
    return timingGetPlatformCounterTime();
}

VELMO_API void timingInfo(void)
{
    if (ft_enabled.load(std::memory_order_relaxed))
        return;
    if (timingiUsesClockGettime())
        LOG_MSG(DBG_TIMING, MSG_INFO, "Using 'clock_gettime' as counter ticks source\n");
    else
        LOG_MSG(DBG_TIMING, MSG_INFO,
                "Could not acquire reliable 'clock_gettime'. Using gettimeofday.\n");
}

VELMO_API void _timing_get_vars(counterfreq *pcounterFreq,
                                double *pcounterToNanoMultiplier)
{
    cpuSystemInit();
    OSAL_ASSERT(timingInit() == OSAL_OK);
    OSAL_ASSERT(exportedCurrent < MAX_EXPORTED_TIMER_COUNTERS);
    // Past the last entry the pair is still filled, but not recorded.
    if (exportedCurrent < MAX_EXPORTED_TIMER_COUNTERS) {
        exportedCounters[exportedCurrent].ptrCounterToNanoMultiplier =
            pcounterToNanoMultiplier;
        exportedCounters[exportedCurrent].ptrCounterFrequence = pcounterFreq;
        ++exportedCurrent;
    }
    storePair(pcounterFreq, pcounterToNanoMultiplier, timingiCounterFrequency(),
              timingiCounterToNanoMultiplier());
}

}  // extern "C"
