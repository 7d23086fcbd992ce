// SPDX-License-Identifier: Apache-2.0
/*
 * osal_event_pd.h - the POSIX half of events: the record, setting and
 * resetting.
 *
 * An event is set or clear. A manual-reset event stays set, releasing every
 * waiter, until it is reset; an auto-reset event (selfreset) is taken by
 * the one wait that finds it set, which clears it again. Every field is
 * changed only under lock; the waits (osEventWait, osEventTimedWait) take it
 * themselves.
 */
#ifndef VELMO_OSAL_EVENT_PD_H
#define VELMO_OSAL_EVENT_PD_H

#include <pthread.h>

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

typedef struct OSEvent {
    pthread_mutex_t lock; /* guards the other fields */
    pthread_cond_t cond;  /* signalled when the event is set */
    u4 waiting;           /* threads inside a wait */
    bool signaled;        /* the event is set */
    bool selfreset;       /* a successful wait clears signaled */
} OSEvent;

/* Sets the event. A waiter is woken only when one is there: one for an
 * auto-reset event (only one can take it), all for a manual-reset one. */
static inline void osEventSet(OSEvent *e)
{
    pthread_mutex_lock(&e->lock);
    e->signaled = true;
    if (e->waiting > 0) {
        if (e->selfreset)
            pthread_cond_signal(&e->cond);
        else
            pthread_cond_broadcast(&e->cond);
    }
    pthread_mutex_unlock(&e->lock);
}

/* Clears the event. */
static inline void osEventReset(OSEvent *e)
{
    pthread_mutex_lock(&e->lock);
    e->signaled = false;
    pthread_mutex_unlock(&e->lock);
}

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_EVENT_PD_H */
