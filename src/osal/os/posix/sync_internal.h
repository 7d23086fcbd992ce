// SPDX-License-Identifier: Apache-2.0
/*
 * sync_internal.h - what the blocking primitives share inside the library:
 * the deadline of their timed waits, and the system's condition waits as
 * seams that tests can replace with waits that fail.
 */
#ifndef VELMO_SYNC_INTERNAL_H
#define VELMO_SYNC_INTERNAL_H

#include <pthread.h>
#include <time.h>

#include "osal_types.h"

/* The absolute deadline millis milliseconds from now on the monotonic
 * clock, the clock every timed wait of the library waits on; capped at
 * OSAL_MAX_WAIT_SECONDS; one that has passed when the clock cannot be
 * read (osiDeadlineFromNow). */
void millis2timespec(u8 millis, struct timespec *deadline);

/* pthread_cond_wait and pthread_cond_timedwait unless a test put others. */
using cond_wait_f = int (*)(pthread_cond_t *cond, pthread_mutex_t *lock);
using cond_timedwait_f = int (*)(pthread_cond_t *cond, pthread_mutex_t *lock,
                                 const struct timespec *deadline);
extern cond_wait_f osiCondWait;
extern cond_timedwait_f osiCondTimedWait;

#endif /* VELMO_SYNC_INTERNAL_H */
