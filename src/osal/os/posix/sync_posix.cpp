// SPDX-License-Identifier: Apache-2.0
// The POSIX half of the blocking primitives: initialising and destroying
// mutexes, monitors, events and semaphores, and the waits and
// notifications of monitors and events.
//
// Every condition variable is made to time its waits on the monotonic
// clock, and every deadline is read from that clock, so that a step of the
// system time neither stretches nor cuts a wait.

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "osal_monitor.h"
#include "sync_internal.h"

cond_wait_f osiCondWait = pthread_cond_wait;
cond_timedwait_f osiCondTimedWait = pthread_cond_timedwait;

namespace {

// The monitor's own mutex takes this spin count; like every spin count here
// it has no effect.
constexpr u4 kMonitorSpinCount = 4000;

bool initMonotonicCond(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return false;
    const bool ready = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
                       pthread_cond_init(cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ready;
}

// Waits on cond until deadline, or without limit when there is none.
int waitOn(pthread_cond_t *cond, pthread_mutex_t *lock, const timespec *deadline)
{
    if (deadline == nullptr)
        return osiCondWait(cond, lock);
    return osiCondTimedWait(cond, lock, deadline);
}

// A notification issued after the waiter remembered mark is pending.
bool notificationPending(const OSMonitor *m, u4 mark)
{
    return m->notifyCount > 0 && m->mark != mark;
}

}  // namespace

void millis2timespec(u8 millis, timespec *deadline) { osiDeadlineFromNow(millis, deadline); }

extern "C" {

VELMO_API bool osMutexInitAttr(OSMutex *mutex, u4 spincount)
{
    (void)spincount;
    osiMutexSetHolder(mutex, 0);
    mutex->recursion = 0;
    return pthread_mutex_init(&mutex->lock, nullptr) == 0;
}

VELMO_API void osMutexDestroy(OSMutex *mutex) { pthread_mutex_destroy(&mutex->lock); }

VELMO_API bool osMonitorInitAttr(OSMonitor *monitor, u4 spincount)
{
    (void)spincount;
    monitor->waitCount = 0;
    monitor->notifyCount = 0;
    monitor->mark = 0;
    if (!initMonotonicCond(&monitor->cond))
        return false;
    if (!osMutexInitAttr(&monitor->mutex, kMonitorSpinCount)) {
        pthread_cond_destroy(&monitor->cond);
        return false;
    }
    return true;
}

VELMO_API void osMonitorDestroy(OSMonitor *monitor)
{
    pthread_cond_destroy(&monitor->cond);
    osMutexDestroy(&monitor->mutex);
}

// The monitor counts as free while its holder waits: holder and recursion
// are cleared for the wait and put back when the wait returns with the
// system mutex held again. A wake-up that brings no notification for this
// waiter waits again; any other end of the wait (a timeout, an
// interruption, a failure of the system's wait) returns false, but only
// after the check for a notification, so a notification that coincides
// with the timeout is taken.
VELMO_API bool osMonitorTimedWait(OSMonitor *m, u8 time)
{
    timespec deadline;
    const timespec *until = nullptr;
    if (time != 0) {
        millis2timespec(time, &deadline);
        until = &deadline;
    }
    const pthread_t self = osiCurrentThread();
    const u4 mark = m->mark;
    const s4 recursion = m->mutex.recursion;
    m->waitCount++;
    for (;;) {
        osiMutexSetHolder(&m->mutex, 0);
        m->mutex.recursion = 0;
        const int result = waitOn(&m->cond, &m->mutex.lock, until);
        m->mutex.recursion = recursion;
        osiMutexSetHolder(&m->mutex, self);
        if (notificationPending(m, mark)) {
            m->waitCount--;
            m->notifyCount--;
            return true;
        }
        if (result != 0) {
            m->waitCount--;
            return false;
        }
    }
}

VELMO_API void osMonitorNotify(OSMonitor *m)
{
    if (m->waitCount <= m->notifyCount)
        return;
    m->mark++;
    m->notifyCount++;
    pthread_cond_signal(&m->cond);
}

VELMO_API void osMonitorNotifyAll(OSMonitor *m)
{
    if (m->waitCount < 1)
        return;
    m->mark++;
    m->notifyCount = m->waitCount;
    pthread_cond_broadcast(&m->cond);
}

VELMO_API bool osEventInit(OSEvent *e, bool selfReset)
{
    if (pthread_mutex_init(&e->lock, nullptr) != 0)
        return false;
    if (!initMonotonicCond(&e->cond)) {
        pthread_mutex_destroy(&e->lock);
        return false;
    }
    e->waiting = 0;
    e->signaled = false;
    e->selfreset = selfReset;
    return true;
}

VELMO_API void osEventDestroy(OSEvent *e)
{
    pthread_mutex_destroy(&e->lock);
    pthread_cond_destroy(&e->cond);
}

// An untimed wait ends only when the event is set: a wake-up of any kind
// with the event clear waits again.
VELMO_API void osEventWait(OSEvent *e)
{
    pthread_mutex_lock(&e->lock);
    e->waiting++;
    while (!e->signaled)
        waitOn(&e->cond, &e->lock, nullptr);
    if (e->selfreset)
        e->signaled = false;
    e->waiting--;
    pthread_mutex_unlock(&e->lock);
}

// However the wait ends, the event decides: set means taken. A waiter that
// was woken for a set and timed out at the same moment must take the set,
// or an auto-reset event would stay set while the waiter it woke has gone
// and another sleeps on.
VELMO_API bool osEventTimedWait(OSEvent *e, u8 millis)
{
    timespec deadline;
    millis2timespec(millis, &deadline);
    pthread_mutex_lock(&e->lock);
    e->waiting++;
    while (!e->signaled) {
        if (waitOn(&e->cond, &e->lock, &deadline) != 0)
            break;
    }
    const bool taken = e->signaled;
    if (taken && e->selfreset)
        e->signaled = false;
    e->waiting--;
    pthread_mutex_unlock(&e->lock);
    return taken;
}

VELMO_API bool osSemaphoreInit(OSSemaphore *s, u4 max, u4 init)
{
    // max lives in a signed 32-bit field: a larger one would read as
    // negative, and every post would be refused.
    if (max > static_cast<u4>(INT32_MAX)) {
        errno = EINVAL;
        return false;
    }
    if (sem_init(&s->semaphore, 0, init) != 0)
        return false;
    s->max = static_cast<s4>(max);
    return true;
}

VELMO_API void osSemaphoreDestroy(OSSemaphore *s) { sem_destroy(&s->semaphore); }

}  // extern "C"
