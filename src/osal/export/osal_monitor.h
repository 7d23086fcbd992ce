// SPDX-License-Identifier: Apache-2.0
/*
 * osal_monitor.h - blocking synchronisation objects: mutexes with owner
 * bookkeeping, monitors with Java-style wait and notify, manual- and
 * auto-reset events, and counting semaphores.
 *
 * Each object lives either in caller memory (Init, then Destroy) or in the
 * global mspace (Create, then Free), is ready once its initialiser returned
 * true or its creator a record, and is destroyed or freed exactly once,
 * when no thread uses it any more. A failed initialiser has undone what it
 * had done; a failed creator returns NULL.
 *
 * Entering and leaving mutexes and monitors, setting and resetting events
 * and posting to and waiting on semaphores are inline operations of the
 * platform halves included below; the library holds what needs more than a
 * few instructions: the initialisers and the waits of monitors and events.
 *
 * Every timed wait measures its time on the monotonic clock: a change of
 * the system time neither lengthens nor shortens it. Timeouts are in
 * milliseconds and capped at OSAL_MAX_WAIT_SECONDS.
 *
 * The spin counts the mutex and monitor initialisers take have no effect on
 * this platform.
 */
#ifndef VELMO_OSAL_MONITOR_H
#define VELMO_OSAL_MONITOR_H

#include "osal_types.h"
#include "osal_monitor_pd.h"
#include "osal_event_pd.h"
#include "osal_semaphore_pd.h"

VELMO_EXTERN_C_BEGIN

/* Mutexes. Initialises the mutex in caller memory, free and not held;
 * false when the system refuses. */
VELMO_API bool osMutexInitAttr(OSMutex *mutex, u4 spincount);
/* Releases the system resources of an initialised mutex, which no thread
 * holds or waits for. */
VELMO_API void osMutexDestroy(OSMutex *mutex);
/* A new mutex in the global mspace, as osMutexInitAttr makes it; NULL when
 * memory or the system refuses. */
VELMO_API OSMutex *osMutexCreateAttr(u4 spincount);
/* Destroys a mutex of osMutexCreateAttr and gives its memory back; NULL
 * does nothing. */
VELMO_API void osMutexFree(OSMutex *mutex);

/* Monitors. Initialises the monitor in caller memory, free and with no
 * waiter; false when the system refuses. */
VELMO_API bool osMonitorInitAttr(OSMonitor *monitor, u4 spincount);
/* Releases the system resources of an initialised monitor, which no thread
 * holds or waits on. */
VELMO_API void osMonitorDestroy(OSMonitor *monitor);
/* A new monitor in the global mspace, as osMonitorInitAttr makes it; NULL
 * when memory or the system refuses. */
VELMO_API OSMonitor *osMonitorCreateAttr(u4 spincount);
/* Destroys a monitor of osMonitorCreateAttr and gives its memory back; NULL
 * does nothing. */
VELMO_API void osMonitorFree(OSMonitor *monitor);

/* Waits, holding m (entered by the calling thread, at any depth), for a
 * notification issued after the wait began: releases m entirely while it
 * waits and holds it again, at the same depth, when it returns. time is
 * the longest wait in milliseconds, 0 for no limit. True when notified
 * (also when the time ran out at the same moment); false on a timeout, an
 * interruption or a failure of the system's wait. */
VELMO_API bool osMonitorTimedWait(OSMonitor *m, u8 time);

/* Wakes one waiter that has not been notified yet, if there is one; a
 * notification with nobody to take it is not remembered. The caller holds
 * m. */
VELMO_API void osMonitorNotify(OSMonitor *m);

/* Wakes every thread waiting on m at this moment. The caller holds m. */
VELMO_API void osMonitorNotifyAll(OSMonitor *m);

/* Events. Initialises the event in caller memory, clear; selfReset makes
 * an auto-reset event (a wait that takes it clears it), else it stays set
 * until reset. False when the system refuses. */
VELMO_API bool osEventInit(OSEvent *e, bool selfReset);
/* Releases the system resources of an initialised event, on which no
 * thread waits. */
VELMO_API void osEventDestroy(OSEvent *e);
/* A new event in the global mspace, as osEventInit makes it; NULL when
 * memory or the system refuses. */
VELMO_API OSEvent *osEventCreate(bool selfReset);
/* Destroys an event of osEventCreate and gives its memory back; NULL does
 * nothing. */
VELMO_API void osEventFree(OSEvent *e);

/* Waits until the event is set and takes it (clears it if auto-reset). */
VELMO_API void osEventWait(OSEvent *e);

/* Waits at most millis milliseconds for the event; true when it was set
 * and is taken, decided by the event itself when the wait ends, so a set
 * that comes with the timeout still counts. 0 polls. */
VELMO_API bool osEventTimedWait(OSEvent *e, u8 millis);

/* Semaphores. Initialises the semaphore in caller memory with count init
 * and the largest count max; false when max is above 2147483647 (the last
 * error then EINVAL) or the system refuses. */
VELMO_API bool osSemaphoreInit(OSSemaphore *s, u4 max, u4 init);
/* Releases the system resources of an initialised semaphore, on which no
 * thread waits. */
VELMO_API void osSemaphoreDestroy(OSSemaphore *s);
/* A new semaphore in the global mspace, as osSemaphoreInit makes it; NULL
 * when memory or the system refuses, or max is too large. */
VELMO_API OSSemaphore *osSemaphoreCreate(u4 max, u4 init);
/* Destroys a semaphore of osSemaphoreCreate and gives its memory back; NULL
 * does nothing. */
VELMO_API void osSemaphoreFree(OSSemaphore *s);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_MONITOR_H */
