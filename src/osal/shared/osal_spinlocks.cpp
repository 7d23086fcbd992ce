// SPDX-License-Identifier: Apache-2.0
// The reader-writer spin lock on one 32-bit word: 0 free, n > 0 readers,
// -1 one writer.
//
// The word is reached through std::atomic_ref, never as a plain volatile:
// lock operations are acquiring compare-and-swaps, releases are releasing
// stores or subtractions. On x86-64 this is the same machine code as locked
// instructions plus compiler fences (every locked instruction is a full
// barrier, and a plain store already has release order), and it keeps the
// lock visible as a lock to ThreadSanitizer.

#include <atomic>

#include "osal_spinlocks.h"
#include "osal_thread.h"

namespace {

using Word = std::atomic_ref<s4>;

// The owner may declare the word volatile; it is only ever accessed
// atomically here, which is what volatile asked for.
Word word(RWLockP rwlock) { return Word(const_cast<s4 &>(*rwlock)); }

constexpr s4 kFree = 0;
constexpr s4 kWriter = -1;

// Yields until no writer holds the word; returns the reader count seen.
s4 awaitNoWriter(Word w)
{
    s4 v = w.load(std::memory_order_relaxed);
    while (v < 0) {
        threadYield();
        v = w.load(std::memory_order_relaxed);
    }
    return v;
}

// Yields until the word is free.
void awaitFree(Word w)
{
    while (w.load(std::memory_order_relaxed) != kFree)
        threadYield();
}

}  // namespace

extern "C" {

VELMO_API void rwReadLock(RWLockP rwlock)
{
    Word w = word(rwlock);
    s4 v = awaitNoWriter(w);
    // A failed swap leaves the current value in v. Another reader's change
    // is retried at once; a writer's is waited out.
    while (!w.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
        if (v < 0)
            v = awaitNoWriter(w);
    }
}

VELMO_API bool rwTryReadLock(RWLockP rwlock)
{
    Word w = word(rwlock);
    s4 v = w.load(std::memory_order_relaxed);
    while (v >= 0) {
        if (w.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                    std::memory_order_relaxed))
            return true;
    }
    return false;
}

VELMO_API void rwReadUnlock(RWLockP rwlock)
{
    word(rwlock).fetch_sub(1, std::memory_order_release);
}

VELMO_API void rwWriteLock(RWLockP rwlock)
{
    Word w = word(rwlock);
    for (;;) {
        s4 expected = kFree;
        if (w.compare_exchange_strong(expected, kWriter, std::memory_order_acquire,
                                      std::memory_order_relaxed))
            return;
        awaitFree(w);
    }
}

VELMO_API bool rwTryWriteLock(RWLockP rwlock)
{
    s4 expected = kFree;
    return word(rwlock).compare_exchange_strong(
        expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
}

VELMO_API void rwWriteUnlock(RWLockP rwlock)
{
    word(rwlock).store(kFree, std::memory_order_release);
}

VELMO_API void rwWriteConvertToReadLock(RWLockP rwlock)
{
    word(rwlock).store(1, std::memory_order_release);
}

VELMO_API bool rwLockIsWriteLocked(RWLockP lock)
{
    return word(lock).load(std::memory_order_acquire) < 0;
}

VELMO_API bool rwLockIsReadLocked(RWLockP lock)
{
    return word(lock).load(std::memory_order_acquire) > 0;
}

}  // extern "C"
