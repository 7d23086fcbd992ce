/*
 * osal_seqlock.h - a sequence lock: readers that never write shared memory
 * and writers serialised by a monitor.
 *
 * The sequence is even while no write is in progress and odd during one;
 * every write adds 2. A reader notes the sequence (seqlockReadBegin), reads
 * the guarded data, and reads again if the sequence moved meanwhile
 * (seqlockReadRetry):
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
 * may nest writes. Readers never block writers; a stream of writes can
 * keep a reader retrying.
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

/* In caller memory: seqlockInit, then seqlockDestroy. */
VELMO_API bool seqlockInit(SeqLock *seql);
VELMO_API void seqlockDestroy(SeqLock *seql);

/* In the global mspace: seqlockNew (NULL on failure), then seqlockFree
 * (NULL does nothing). */
VELMO_API SeqLock *seqlockNew(void);
VELMO_API void seqlockFree(SeqLock *seql);

/* The sequence to compare with after reading: waits while a write is in
 * progress, spinning briefly, then giving up the processor. */
static inline u4 seqlockReadBegin(const SeqLock *seql)
{
    u4 spins = 0;
    u4 seq = __atomic_load_n(&seql->sequence, __ATOMIC_ACQUIRE);
    while (seq & 1) {
        if (++spins < 64)
            __builtin_ia32_pause();
        else
            threadYield();
        seq = __atomic_load_n(&seql->sequence, __ATOMIC_ACQUIRE);
    }
    return seq;
}

/* True when a write began since seqlockReadBegin returned start: what was
 * read must be read again. The acquire loads of the data keep this load
 * after them. */
static inline bool seqlockReadRetry(const SeqLock *seql, u4 start)
{
    return __atomic_load_n(&seql->sequence, __ATOMIC_RELAXED) != start;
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
