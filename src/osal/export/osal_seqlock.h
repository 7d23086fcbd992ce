// SPDX-License-Identifier: Apache-2.0
/*
 * osal_seqlock.h - a sequence lock: readers that never write shared memory
 * and writers serialised by a monitor.
 *
 * The sequence is even while no write is in progress and odd during one;
 * every write adds 2. A reader notes the sequence (seqlockReadBegin), reads
 * the guarded data, and reads again if a write was in progress at the
 * start or began meanwhile (seqlockReadRetry, which first waits for a
 * write in progress to end):
 *
 *     u4 seq;
 *     do {
 *         seq = seqlockReadBegin(lock);
 *         x = __atomic_load_n(&data->x, __ATOMIC_ACQUIRE);
 *         y = __atomic_load_n(&data->y, __ATOMIC_ACQUIRE);
 *     } while (seqlockReadRetry(lock, seq));
 *
 * A reader may see data in the middle of a write before the retry throws
 * it away, so nothing read is trusted before the retry said no. The
 * guarded fields are read with acquire loads and written, between
 * seqlockWriteBegin and seqlockWriteEnd, with release stores: that order
 * is what lets a reader that saw a write's data also see that the write
 * began (on x86-64 both are plain moves, and no fence is needed). A thread
 * may nest writes, and may read under the protocol inside its own write.
 * Readers never block writers; a stream of writes can keep a reader
 * retrying.
 */
#ifndef VELMO_OSAL_SEQLOCK_H
#define VELMO_OSAL_SEQLOCK_H

#include "osal_monitor.h"
#include "osal_thread.h"

VELMO_EXTERN_C_BEGIN

typedef struct SeqLock {
    OSMonitor lock; /* serialises writers */
    u4 sequence;    /* even: no write in progress; 0 after initialisation */
} SeqLock;

/* Initialises a sequence lock in caller memory, sequence 0 and no writer;
 * false when the system refuses its monitor. seqlockDestroy ends it. */
VELMO_API bool seqlockInit(SeqLock *seql);
/* Releases the monitor of a lock of seqlockInit; no thread may use it. */
VELMO_API void seqlockDestroy(SeqLock *seql);

/* A new sequence lock in the global mspace, as seqlockInit makes it; NULL
 * on failure. seqlockFree ends it. */
VELMO_API SeqLock *seqlockNew(void);
/* Destroys a lock of seqlockNew and gives its memory back; NULL does
 * nothing. */
VELMO_API void seqlockFree(SeqLock *seql);

/* Waits until no write is in progress: spins briefly, then gives up the
 * processor. */
static inline void osiSeqlockAwaitWriter(const SeqLock *seql)
{
    u4 spins = 0;
    while (__atomic_load_n(&seql->sequence, __ATOMIC_RELAXED) & 1) {
        if (++spins < 64)
            __builtin_ia32_pause();
        else
            threadYield();
    }
}

/* The sequence to compare with after reading. During a write it is one
 * less than the sequence, so that the retry cannot match it. */
static inline u4 seqlockReadBegin(const SeqLock *seql)
{
    return __atomic_load_n(&seql->sequence, __ATOMIC_ACQUIRE) & ~1u;
}

/* True when what was read since seqlockReadBegin returned start must be
 * read again: a write was in progress then, or began since. Before it
 * says so, it waits for a write in progress to end. A write of the calling
 * thread itself is no reason to read again, and is not waited for (that
 * would wait for ever): inside its own write a thread reads what it has
 * written so far, as it would under a recursive mutex. The acquire loads
 * of the data keep the load of the sequence here after them. */
static inline bool seqlockReadRetry(const SeqLock *seql, u4 start)
{
    const u4 seq = __atomic_load_n(&seql->sequence, __ATOMIC_RELAXED);
    if (__builtin_expect(seq == start, 1))
        return false;
    if (osMonitorIsOwner(&seql->lock))  // only another thread's write counts
        return (seq & ~1u) != start;
    osiSeqlockAwaitWriter(seql);
    return true;
}

static inline void osiSeqlockAdvance(SeqLock *seql, int order)
{
    const u4 seq = __atomic_load_n(&seql->sequence, __ATOMIC_RELAXED);
    __atomic_store_n(&seql->sequence, seq + 1, order);
}

/* Begins a write: enters the monitor and, at the outermost level, makes the
 * sequence odd. The release stores of the data keep it before them. */
static inline void seqlockWriteBegin(SeqLock *seql)
{
    osMonitorEnter(&seql->lock);
    if (seql->lock.mutex.recursion == 1)
        osiSeqlockAdvance(seql, __ATOMIC_RELAXED);
}

/* Ends a write: at the outermost level makes the sequence even again after
 * every write to the data, then leaves the monitor. */
static inline void seqlockWriteEnd(SeqLock *seql)
{
    if (seql->lock.mutex.recursion == 1)
        osiSeqlockAdvance(seql, __ATOMIC_RELEASE);
    osMonitorExit(&seql->lock);
}

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_SEQLOCK_H */
