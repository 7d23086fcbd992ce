// SPDX-License-Identifier: Apache-2.0
/*
 * osal_spinlocks.h - a reader-writer lock made of one 32-bit word.
 *
 * For data that is read very often and changed rarely, and for locks that
 * must work before anything has been initialised: a word of zeros is a free
 * lock, so a lock can sit in statically filled data. The word is owned by
 * the caller; there is no create or destroy call and no other state.
 *
 *     0      free
 *     n > 0  held for reading by n holders
 *     -1     held for writing (any negative value counts as write-held)
 *
 * What it does not promise: fairness (readers are admitted whenever no
 * writer holds the word, so a stream of overlapping readers keeps a writer
 * waiting), recursion, ownership (any thread may release) or checks of its
 * use (unlocking a lock that is not held is a caller error with no report).
 * A thread that cannot take the lock never sleeps in the kernel: it gives
 * up its time slice (threadYield) and tries again, so critical sections
 * must be short.
 *
 * Taking and releasing an uncontended lock costs one atomic instruction
 * (one plain store for a write release).
 */
#ifndef VELMO_OSAL_SPINLOCKS_H
#define VELMO_OSAL_SPINLOCKS_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* A pointer to a lock word. The word may be declared volatile by its
 * owner; the lock accesses it only atomically. */
typedef volatile s4 *RWLockP;

/* Waits until no writer holds the word, then adds one reader. */
VELMO_API void rwReadLock(RWLockP rwlock);

/* Adds one reader unless a writer holds the word. Contention with other
 * readers never makes it fail: false means a writer was seen. */
VELMO_API bool rwTryReadLock(RWLockP rwlock);

/* Removes one reader. */
VELMO_API void rwReadUnlock(RWLockP rwlock);

/* Waits until the word is free, then holds it for writing. Taking it twice
 * in one thread waits for ever. */
VELMO_API void rwWriteLock(RWLockP rwlock);

/* Holds the word for writing if it is free at this one attempt. */
VELMO_API bool rwTryWriteLock(RWLockP rwlock);

/* Releases the write lock: every write made under it is visible before the
 * word shows free. */
VELMO_API void rwWriteUnlock(RWLockP rwlock);

/* Turns the write lock into a read lock with one reader, without a moment
 * at which the lock is free. A read lock cannot be upgraded. */
VELMO_API void rwWriteConvertToReadLock(RWLockP rwlock);

/* A snapshot of the word, read once: true when it is held for writing. */
VELMO_API bool rwLockIsWriteLocked(RWLockP lock);
/* A snapshot of the word, read once: true when it has readers. */
VELMO_API bool rwLockIsReadLocked(RWLockP lock);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_SPINLOCKS_H */
