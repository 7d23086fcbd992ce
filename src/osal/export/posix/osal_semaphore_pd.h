// SPDX-License-Identifier: Apache-2.0
/*
 * osal_semaphore_pd.h - the POSIX half of semaphores: the record, posting
 * and waiting.
 *
 * A counting semaphore private to the process, with the largest count it
 * is meant to reach (max). Posting checks the count it finds against max
 * before it adds one, so posters racing at max - 1 may pass it together:
 * the bound is exact only with one poster at a time.
 *
 * The timed wait runs on the monotonic clock, so a change of the system
 * time neither lengthens nor shortens it. The system library declares the
 * call it needs only to includers that define _GNU_SOURCE (every C++
 * translation unit does); without it there is no timed wait.
 */
#ifndef VELMO_OSAL_SEMAPHORE_PD_H
#define VELMO_OSAL_SEMAPHORE_PD_H

#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include "osal_types.h"
#include "osal_monitor_pd.h"

VELMO_EXTERN_C_BEGIN

typedef struct OSSemaphore {
    sem_t semaphore; /* unnamed, private to the process */
    s4 max;          /* the largest count, as given at creation */
} OSSemaphore;

/* Adds one to the count unless it is at max already (false). */
static inline bool osSemaphorePost(OSSemaphore *s)
{
    int value;
    if (sem_getvalue(&s->semaphore, &value) != 0 || value >= s->max)
        return false;
    return sem_post(&s->semaphore) == 0;
}

/* Waits until the count is above 0 and takes one. Interruptions by
 * signals are waited out; false only when the semaphore is unusable. */
static inline bool osSemaphoreWait(OSSemaphore *s)
{
    while (sem_wait(&s->semaphore) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

/* Takes one if the count is above 0 at once. */
static inline bool osSemaphoreTryWait(OSSemaphore *s)
{
    while (sem_trywait(&s->semaphore) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

#ifdef _GNU_SOURCE
/* Waits at most millis milliseconds (capped like every timed wait) for the
 * count to be above 0 and takes one. 0 polls. */
static inline bool osSemaphoreTimedWait(OSSemaphore *s, u8 millis)
{
    struct timespec deadline;
    osiDeadlineFromNow(millis, &deadline);
    while (sem_clockwait(&s->semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}
#endif

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_SEMAPHORE_PD_H */
