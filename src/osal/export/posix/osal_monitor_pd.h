// SPDX-License-Identifier: Apache-2.0
/*
 * osal_monitor_pd.h - the POSIX half of osal_monitor.h: the records of
 * mutexes and monitors, entering and leaving them, and the deadline rule
 * of every timed wait.
 *
 * A mutex is a system mutex with default attributes plus owner
 * bookkeeping: the thread that holds it (holder, 0 when free) and its
 * nesting depth (recursion, 1 when held once). Recursive entry is counted
 * here, never in the system mutex, so entering a mutex the calling thread
 * already holds costs no atomic instruction.
 *
 * A monitor is a mutex and a condition variable with Java-style wait and
 * notify (osMonitorTimedWait, osMonitorNotify, osMonitorNotifyAll): the
 * counters below belong to those calls and are changed only by the thread
 * that holds the monitor.
 *
 * What it does not promise: fairness, or any check of its use. Leaving a
 * mutex the calling thread does not hold, or destroying a held one, is a
 * caller error with no report.
 */
#ifndef VELMO_OSAL_MONITOR_PD_H
#define VELMO_OSAL_MONITOR_PD_H

#include <pthread.h>
#include <time.h>

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

typedef struct OSMutex {
    pthread_mutex_t lock; /* default attributes: not recursive itself */
    pthread_t holder;     /* owner, 0 when free; read and written atomically */
    s4 recursion;         /* the owner's nesting depth; 0 when free */
} OSMutex;

typedef struct OSMonitor {
    OSMutex mutex;
    pthread_cond_t cond; /* timed waits on it run on the monotonic clock */
    s4 waitCount;        /* threads inside a wait */
    s4 notifyCount;      /* notifications issued and not yet taken */
    u4 mark;             /* notification generation; wraps, compared for inequality */
} OSMonitor;

/* Timed waits are capped at this many seconds. */
#define OSAL_MAX_WAIT_SECONDS 100000000

/* The calling thread's handle, as pthread_self() returns it. With the
 * GNU C library on x86-64 a handle is the address of the thread's control
 * block, which the thread pointer (the first word at %fs:0, by the
 * processor's thread-local storage convention) points at: one load instead
 * of a call into the library. */
static inline pthread_t osiCurrentThread(void)
{
#if defined(__x86_64__) && defined(__GLIBC__)
    pthread_t self;
    __asm__("mov %%fs:0, %0" : "=r"(self));
    return self;
#else
    return pthread_self();
#endif
}

/* The owner of mutex, read without taking it. Only the owner ever sees its
 * own handle here: other threads store their own handles or 0. */
static inline pthread_t osiMutexHolder(const OSMutex *mutex)
{
    return __atomic_load_n(&mutex->holder, __ATOMIC_RELAXED);
}

static inline void osiMutexSetHolder(OSMutex *mutex, pthread_t holder)
{
    __atomic_store_n(&mutex->holder, holder, __ATOMIC_RELAXED);
}

/* True when the calling thread holds mutex. */
static inline bool osMutexIsOwner(const OSMutex *mutex)
{
    return pthread_equal(osiMutexHolder(mutex), osiCurrentThread()) != 0;
}

/* Takes mutex, waiting as long as another thread holds it; a thread that
 * holds it already only counts one level deeper. */
static inline void osMutexEnter(OSMutex *mutex)
{
    const pthread_t self = osiCurrentThread();
    if (pthread_equal(osiMutexHolder(mutex), self)) {
        mutex->recursion++;
        return;
    }
    pthread_mutex_lock(&mutex->lock);
    osiMutexSetHolder(mutex, self);
    mutex->recursion = 1;
}

/* Takes mutex only if no other thread holds it. */
static inline bool osMutexTryEnter(OSMutex *mutex)
{
    const pthread_t self = osiCurrentThread();
    if (pthread_equal(osiMutexHolder(mutex), self)) {
        mutex->recursion++;
        return true;
    }
    if (pthread_mutex_trylock(&mutex->lock) != 0)
        return false;
    osiMutexSetHolder(mutex, self);
    mutex->recursion = 1;
    return true;
}

/* Leaves one level; the last level frees the mutex. Only the owner may
 * call it. */
static inline void osMutexExit(OSMutex *mutex)
{
    if (--mutex->recursion > 0)
        return;
    osiMutexSetHolder(mutex, (pthread_t)0);
    pthread_mutex_unlock(&mutex->lock);
}

static inline bool osMonitorIsOwner(const OSMonitor *monitor)
{
    return osMutexIsOwner(&monitor->mutex);
}

static inline void osMonitorEnter(OSMonitor *monitor) { osMutexEnter(&monitor->mutex); }

static inline bool osMonitorTryEnter(OSMonitor *monitor)
{
    return osMutexTryEnter(&monitor->mutex);
}

static inline void osMonitorExit(OSMonitor *monitor) { osMutexExit(&monitor->mutex); }

/* The absolute deadline millis milliseconds after now, on now's clock.
 * Waits longer than OSAL_MAX_WAIT_SECONDS end at now's whole second plus
 * that cap. Unsigned 64-bit arithmetic throughout: no millis overflows. */
static inline void osiDeadlineAfter(const struct timespec *now, u8 millis,
                                    struct timespec *deadline)
{
    const u8 nanos = (millis % 1000) * 1000000 + (u8)now->tv_nsec;
    const u8 seconds = millis / 1000 + nanos / 1000000000;
    if (seconds >= OSAL_MAX_WAIT_SECONDS) {
        deadline->tv_sec = now->tv_sec + OSAL_MAX_WAIT_SECONDS;
        deadline->tv_nsec = 0;
    } else {
        deadline->tv_sec = now->tv_sec + (time_t)seconds;
        deadline->tv_nsec = (long)(nanos % 1000000000);
    }
}

#ifdef CLOCK_MONOTONIC
/* The absolute deadline millis milliseconds from now on the monotonic
 * clock, the clock every timed wait waits on. When the clock cannot be
 * read the deadline is one that has passed: the wait then takes what is
 * already there and otherwise times out at once, rather than wait for a
 * time read from nowhere. (Declared where the system's headers declare
 * the clock: not to strict ISO C.) */
static inline void osiDeadlineFromNow(u8 millis, struct timespec *deadline)
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        deadline->tv_sec = 0;
        deadline->tv_nsec = 0;
        return;
    }
    osiDeadlineAfter(&now, millis, deadline);
}
#endif

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_MONITOR_PD_H */
