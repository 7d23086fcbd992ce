// SPDX-License-Identifier: Apache-2.0
/*
 * osal_thread.h - operating-system threads and thread-local storage.
 *
 * Threads are named by their kernel thread id (OSTID); the library keeps no
 * table of threads. Everything here works on the calling thread or on one
 * thread of this process, and may be called from any thread at any time:
 * per-thread state lives in thread-local keys, so no locks are taken.
 *
 * threadInit is the start-up check of this subsystem (it refuses a thread
 * library other than the native POSIX thread library of Linux) and creates
 * the two keys the subsystem keeps per thread. Calling it again is harmless.
 */
#ifndef VELMO_OSAL_THREAD_H
#define VELMO_OSAL_THREAD_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* A thread-local storage key: one untyped pointer per thread, empty in
 * every thread until that thread sets it. Keys have no destructor: nothing
 * runs for a key's value when a thread ends. */
typedef uint32_t TLSKey;

/* The start routine of a thread started by threadStart. */
typedef void (*threadFunction)(void *arg);

/* Portable priorities. threadSetPriority maps them to the nice values
 * -4, -2, 0, 2 and 4: a higher priority constant gives a higher nice
 * value. */
typedef enum OSALThreadPrio {
    OSAL_THREAD_PRIO_MIN = 0,
    OSAL_THREAD_PRIO_LOW = 1,
    OSAL_THREAD_PRIO_NORM = 2,
    OSAL_THREAD_PRIO_HIGH = 3,
    OSAL_THREAD_PRIO_MAX = 4
} OSALThreadPrio;

/* Start-up: creates the subsystem's keys and checks that the thread
 * library is the native POSIX thread library (NPTL). OSAL_OUT_OF_RESOURCES
 * when a key cannot be created, OSAL_ERROR (with a message in module
 * "osal") on another thread library. Later calls find the keys made. */
VELMO_API osalError threadInit(void);

/* The Linux half of threadInit: the thread-id key and the NPTL check. */
VELMO_API osalError threadUnixOSInit(void);

/* The name of the thread system: "Linux NPTL", the only one supported. */
VELMO_API const char *threadGetSystemName(void);
/* 1: the thread system is NPTL. */
VELMO_API s4 threadSystemIsNPTL(void);

/* Starts a detached thread running proc(arg) with a stack of stackSize
 * bytes (a size the system refuses leaves its default) and no guard page.
 * On failure stores the system's text for the error in errorMsgBuf (at most
 * errorMsgBufLen bytes, terminated) and returns OSAL_ERROR. */
VELMO_API osalError threadStart(threadFunction proc, void *arg,
                                size_t stackSize, char *errorMsgBuf,
                                size_t errorMsgBufLen);

/* Gives up the processor. */
VELMO_API void threadYield(void);

/* Sleeps for milliseconds, resuming after interruptions by signals so that
 * the whole time passes. A sleep of 0 makes one system call that does not
 * sleep. */
VELMO_API void threadSleep(u4 milliseconds);

/* Sets the nice value of thread tid to 2 * priority - 4. OSAL_ERROR when
 * the system refuses it (raising priority needs privilege). */
VELMO_API osalError threadSetPriority(OSTID tid, OSALThreadPrio priority);

/* Reading a priority is not supported: always OSAL_ERROR, *ppriority
 * untouched. */
VELMO_API osalError threadGetPriority(OSTID tid, OSALThreadPrio *ppriority);

/* Sends signo to the single thread tid of this process. 0 on success, -1
 * with the last error set on failure. */
VELMO_API s4 threadSignal(OSTID tid, s4 signo);

/* Names the calling thread: the kernel gets the first 15 characters, and a
 * bare-metal runtime, when present, the whole name. */
VELMO_API void threadSetNameInDebugger(const char *name);

/* The kernel thread id of the calling thread; one system call per thread,
 * cached afterwards (also correct in the child of a fork). */
VELMO_API OSTID threadGetCurrentID(void);

/* Records the calling thread's signal mask, for threadDetachCurrent to put
 * back. A thread already attached keeps the mask it first recorded.
 * OSAL_OUT_OF_RESOURCES without memory for the record, OSAL_ERROR before
 * threadInit. */
VELMO_API osalError threadAttachCurrent(void);

/* Restores the mask recorded by threadAttachCurrent and forgets it; does
 * nothing on a thread that is not attached. */
VELMO_API void threadDetachCurrent(void);

/* True between threadAttachCurrent and threadDetachCurrent. */
VELMO_API bool threadIsAttached(void);

/* Creates a key without destructor in *pkey: OSAL_OK, or
 * OSAL_OUT_OF_RESOURCES when the system refuses. */
VELMO_API osalError tlsAlloc(TLSKey *pkey);

/* Deletes key; values still held by threads are not released. */
VELMO_API void tlsFree(TLSKey key);

/* Sets the calling thread's value for key; a failure is not reported. */
VELMO_API void tlsSet(TLSKey key, void *value);
/* The calling thread's value for key; NULL if it never set one. */
VELMO_API void *tlsGet(TLSKey key);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_THREAD_H */
