// The clocks' shared half: libvelosal's own counter-frequency copies, the
// registry of every other library's copies, counter time, and start-up.

#include <x86intrin.h>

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

// The copies the exported names resolve to in the process, when they are
// not libvelosal's own: a program that reads the names directly holds
// copies of its own, filled from a library's when it was loaded.
void updateGloballyBoundCopies()
{
    counterfreq *frequency = &counterFrequency;
    double *multiplier = &counterToNanoMultiplier;
    if (frequency != &osalCounterFrequency)
        *frequency = osalCounterFrequency;
    if (multiplier != &osalCounterToNanoMultiplier)
        *multiplier = osalCounterToNanoMultiplier;
}

void updateAllExportedCounters()
{
    updateGloballyBoundCopies();
    for (int i = 0; i < exportedCurrent; ++i) {
        *exportedCounters[i].ptrCounterFrequence = osalCounterFrequency;
        *exportedCounters[i].ptrCounterToNanoMultiplier = osalCounterToNanoMultiplier;
    }
}

// Chooses the counter frequency once the platform clock is set up.
void startCounter()
{
    // Fast time, when it calibrates the time-stamp counter, sets the
    // frequency here; without it counter time is the platform counter.
    if (osalCounterFrequency == 0) {
        ft_enabled.store(false, std::memory_order_relaxed);
        osalCounterFrequency = timingGetCounterFreqPlatform();
    }
    timingiSetCounterFrequency(osalCounterFrequency);
    inited = true;
}

}  // namespace

void timingiRestart(const char *const *libraries, size_t count)
{
    timingiInitClock(libraries, count);
    osalCounterFrequency = 0;
    startCounter();
}

double timingiNanosPerTick(counterfreq frequency)
{
    return 1.0 / (static_cast<double>(frequency) / 1000000000.0);
}

void timingiSetCounterFrequency(counterfreq frequency)
{
    osalCounterFrequency = frequency;
    osalCounterToNanoMultiplier = timingiNanosPerTick(osalCounterFrequency);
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
    startCounter();
    return OSAL_OK;
}

VELMO_API countertime timingGetCounterTime(void)
{
    if (ft_enabled.load(std::memory_order_relaxed))
        return static_cast<countertime>(__rdtsc());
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
    *pcounterToNanoMultiplier = osalCounterToNanoMultiplier;
    *pcounterFreq = osalCounterFrequency;
}

}  // extern "C"
