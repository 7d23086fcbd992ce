// SPDX-License-Identifier: Apache-2.0
// timing_internal.h - what the halves of the clocks share, and the seams
// through which tests choose the platform clock and watch the registry.
#ifndef VELMO_TIMING_INTERNAL_H
#define VELMO_TIMING_INTERNAL_H

#include <x86intrin.h>

#include <atomic>
#include <cstddef>

#include "osal_timing.h"

// Counter time comes from the time-stamp counter. Set and cleared only by
// fast time; false until then.
extern std::atomic<bool> ft_enabled;

// The time-stamp counter, read only once every earlier instruction has
// executed. A bare RDTSC may run ahead of the loads before it, so a thread
// that has seen another thread's reading could read a smaller one; with
// the fence, counter time never goes back across threads.
inline ProcessorTime timingiReadTimeStampCounter()
{
    _mm_lfence();
    return __rdtsc();
}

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

// timingInit afresh, with the platform clock chosen from libraries and
// fast time left off (counter time is the platform counter).
void timingiRestart(const char *const *libraries, size_t count);

// True when the platform counter is clock_gettime.
bool timingiUsesClockGettime();

// libvelosal's own counter frequency (a relaxed atomic load).
counterfreq timingiCounterFrequency();
double timingiCounterToNanoMultiplier();

// ---- Fast time -----------------------------------------------------------

// What fast time reads of the machine, as a seam: tests replace entries
// to drive calibration and the frequency update with clocks and answers of
// their own. Counter time itself always reads the time-stamp counter
// directly.
struct FastTimeSources {
    ProcessorTime (*processorTime)();           // the time-stamp counter
    countertime (*platformTime)();              // timingGetPlatformCounterTime
    counterfreq (*platformFrequency)();         // timingGetCounterFreqPlatform
    nanotime (*platformNanos)();                // timingGetCurrentTimeNanos
    bool (*hypervisorDetected)();               // osIsHypervisorDetected
    const char *(*hypervisorName)();            // osGetHypervisorVersionString
    bool (*fastTimeSupport)(bool *defaultEnabled);
    double (*calibrate)();                      // timingGetFastTimeFreqPlatform
    ProcessorTime (*processorFrequency)();      // timingGetProcessorFrequency
};
extern FastTimeSources fastTimeSources;

// The fast-time start of timingInit: when the model check answers and the
// calibration gives a usable frequency, counter time moves to the
// time-stamp counter and the synchronisation point is taken.
void timingiStartFastTime();

// Fast time back to its state at load (nothing calibrated, cache empty,
// the update not done), then timingInit's fast-time start and choice of
// the counter frequency again, through fastTimeSources. For tests.
void timingiRestartFastTime();

// A calibrated frequency that can be a counter frequency: finite, at least
// 1 Hz and below 2^64 (so that it converts to an integer).
bool timingiUsableFrequency(double hz);

// Parses the text after "cpu MHz" on its line ("cpu MHz\t: 2445.4") into
// hertz: megahertz without a sign, a period and a fraction scaled by its
// number of digits. False when there is no colon, no number, a sign, or a
// value beyond 64 bits.
bool timingiParseCpuMhz(const char *line, ProcessorTime *hz);

#endif  // VELMO_TIMING_INTERNAL_H
