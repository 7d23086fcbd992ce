// SPDX-License-Identifier: Apache-2.0
/*
 * osal_timing.h - the clocks: counter time, nanoseconds, wall-clock
 * milliseconds and time stamps.
 *
 * Counter time is a fast, monotonic tick count whose frequency is published
 * in counterFrequency. The frequency is a variable, not a constant: the
 * source of counter time may later switch to the processor's time-stamp
 * counter, whose frequency is only known after a calibration. So every
 * library that converts counter ticks keeps its own copies of the frequency
 * and of the ticks-to-nanoseconds multiplier (libvelosal its own; other
 * libraries through osal_timing_static_gen.h), registered once at load time
 * with _timing_get_vars and rewritten by the clocks at every change. The
 * inline conversions below read the calling library's copies, so the same
 * source text works in every library.
 *
 * Only differences between two readings of counter time taken from the same
 * source are meaningful; a switch of source (fast time, below) changes
 * origin and rate at once. Nothing here allocates or locks; the readers may run on any number
 * of threads once timingInit has run.
 */
#ifndef VELMO_OSAL_TIMING_H
#define VELMO_OSAL_TIMING_H

#include <time.h>

#include "osal_timing_types.h"

VELMO_EXTERN_C_BEGIN

/* The calling library's copies, kept current by the clocks: ticks per
 * second of counter time (0 until the clocks are initialised). */
extern VELMO_API counterfreq counterFrequency;
/* Nanoseconds per tick of counter time, computed as
 * 1.0 / (frequency / 1e9) (exactly 1.0 for nanosecond ticks). */
extern VELMO_API double counterToNanoMultiplier;

/* Start-up of the clocks: sets up the platform clock and the counter
 * frequency and rewrites every registered copy. Always OSAL_OK; later calls
 * return at once. */
VELMO_API osalError timingInit(void);

/* Sets up the platform clock: the monotonic clock_gettime of the real-time
 * library when it works, else gettimeofday with microsecond ticks. */
VELMO_API void timingInitPlatform(void);

/* Current counter time, in ticks of counterFrequency: the time-stamp
 * counter while fast time is on, else the platform counter. */
VELMO_API countertime timingGetCounterTime(void);

/* Current platform counter time, in platform ticks since set-up. */
VELMO_API countertime timingGetPlatformCounterTime(void);
/* The platform tick rate: 1e9 for clock_gettime, 1e6 for gettimeofday. */
VELMO_API counterfreq timingGetCounterFreqPlatform(void);

/* Nanoseconds since the platform clock was set up; always from the
 * platform clock, never from the time-stamp counter. */
VELMO_API nanotime timingGetCurrentTimeNanos(void);

/* Milliseconds since the Unix epoch (wall clock). */
VELMO_API millitime timingGetCurrentTimeMillis(void);

/* Writes *time as local time, "Wed Dec 23 19:32:12 2026" (24 characters,
 * no newline), into buf of at least TIMING_FORMAT_BUFFER_SIZE bytes. False
 * when the platform cannot format it. */
VELMO_API bool timingFormatTime(const time_t *time, char *buf);

/* timingFormatTime for the current time. */
VELMO_API bool timingFormatCurrentTime(char *buf);

/* Logs in module "timing", at MSG_INFO, which platform counter is in use;
 * prints nothing while fast time is the counter source. */
VELMO_API void timingInfo(void);

/* Registers a library's copies of the counter frequency and multiplier and
 * fills them with the current values; from then on every change of the
 * frequency rewrites them. Initialises processor identification and the
 * clocks first, so it may be called before libvelosal's own start-up. At
 * most MAX_EXPORTED_TIMER_COUNTERS libraries register; a registration
 * beyond that is reported as an assertion and, should the report return,
 * not recorded (the pair is still filled). Meant for load time: not safe
 * against concurrent calls. */
VELMO_API void _timing_get_vars(counterfreq *pcounterFreq,
                                double *pcounterToNanoMultiplier);

/* ---- Fast time ----------------------------------------------------------
 * Counter time may come from the processor's time-stamp counter instead of
 * the platform clock. timingInit calibrates the counter against the
 * platform clock and switches counter time to it whenever the calibration
 * succeeds; timingUpdateFrequency, called once by the runtime some time
 * later, checks the drift since then and keeps, corrects or abandons fast
 * time for good. */

/* The final decision about fast time. Refused (platform counter, with the
 * reason logged in module "timing") when useFastTimer is false, under a
 * hypervisor, on a processor whose counter is not trusted unless
 * forceUsage, below 1 GHz, or when the drift since start-up exceeds
 * maxDriftPerDay (nanoseconds per day, taken in whole seconds). OSAL_ERROR
 * when no counter frequency results (the call may then be repeated), when
 * it has completed before, or while another call is running it. */
VELMO_API osalError timingUpdateFrequency(bool useFastTimer, bool forceUsage,
                                          nanotime maxDriftPerDay);

/* timingUpdateFrequency has completed: counterFrequency is final. Until
 * then the update may still switch the source and the frequency of counter
 * time, so a frequency read earlier may not convert later ticks. */
VELMO_API bool timingGetFrequencyUpdated(void);

/* Always true here; *defaultEnabled tells whether the processor model's
 * time-stamp counter is trusted by default. */
VELMO_API bool timingFastTimeSupport(bool *defaultEnabled);

/* Counter time comes from the time-stamp counter. */
VELMO_API bool timingGetFastTimeEnabled(void);

/* The time-stamp counter, read now. */
VELMO_API ProcessorTime timingGetProcessorTime(void);

/* Calibrates the time-stamp counter against the platform clock and returns
 * its frequency in hertz; the processor frequency instead when the two lie
 * within 50 MHz. 0.0 when the counter does not advance. Busy-waits about
 * a millisecond or two. */
VELMO_API double timingGetFastTimeFreqPlatform(void);

/* The processor frequency in hertz: the operating system's figure, else
 * measured against the platform clock over about a millisecond; cached
 * once known. 0 when it cannot be found out. */
VELMO_API ProcessorTime timingGetProcessorFrequency(void);

/* Reads the first "cpu MHz" figure of /proc/cpuinfo into *frequency, in
 * hertz: OSAL_OK, else OSAL_ERROR with *frequency unchanged. */
VELMO_API osalError timingReadFrequencyFromOS(ProcessorTime *frequency);

/* A platform time in nanoseconds and the time-stamp counter taken at the
 * same instant (the tightest of ten tries). */
VELMO_API void timingGetTimesSyncedPlatform(nanotime *system, nanotime *processor);

/* The calling library's copies may be rewritten by another thread while
 * they are read (the fast-time decision); the reads below are relaxed
 * atomic loads, plain loads on this platform. */

/* The calling library's counter frequency. */
static inline counterfreq timingGetCounterFreq(void)
{
    return __atomic_load_n(&counterFrequency, __ATOMIC_RELAXED);
}

/* Counter ticks c as nanoseconds. */
static inline double timingCounterToNanos(countertime c)
{
    double multiplier;
    __atomic_load(&counterToNanoMultiplier, &multiplier, __ATOMIC_RELAXED);
    return (double)c * multiplier;
}

/* Counter ticks c as whole nanoseconds (truncated toward zero); c itself
 * when ticks are nanoseconds. */
static inline nanotime timingCounterToNanos2(countertime c)
{
    double multiplier;
    __atomic_load(&counterToNanoMultiplier, &multiplier, __ATOMIC_RELAXED);
    if (multiplier == 1.0)
        return c;
    return (nanotime)((double)c * multiplier);
}

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_TIMING_H */
