// timing_internal.h - what the halves of the clocks share, and the seams
// through which tests choose the platform clock and watch the registry.
#ifndef VELMO_TIMING_INTERNAL_H
#define VELMO_TIMING_INTERNAL_H

#include <atomic>
#include <cstddef>

#include "osal_timing.h"

// Counter time comes from the time-stamp counter. Set and cleared only by
// fast time; false until then.
extern std::atomic<bool> ft_enabled;

// Nanoseconds per tick at frequency: 1.0 / (frequency / 1e9), in this form
// (it differs from 1e9 / frequency in the last bit for some frequencies).
double timingiNanosPerTick(counterfreq frequency);

// Sets counterFrequency, recomputes counterToNanoMultiplier and rewrites
// every registered copy, in registration order.
void timingiSetCounterFrequency(counterfreq frequency);

// The registry: entries in use, in registration order.
int timingiRegisteredCount();
const exported_counters &timingiRegistered(int index);

// The real-time libraries the platform clock is looked up in, in order.
inline constexpr const char *kRealTimeLibraries[] = {"librt.so.1", "librt.so"};

// Sets the platform clock up afresh from the first of libraries that opens:
// its clock_gettime when it works, else gettimeofday. timingInitPlatform
// does this once with kRealTimeLibraries; tests use it to choose a clock.
void timingiInitClock(const char *const *libraries, size_t count);

// timingInit afresh, with the platform clock chosen from libraries.
void timingiRestart(const char *const *libraries, size_t count);

// True when the platform counter is clock_gettime.
bool timingiUsesClockGettime();

#endif  // VELMO_TIMING_INTERNAL_H
