// SPDX-License-Identifier: Apache-2.0
/*
 * mutex_internal.h - the blocking mutex the memory spaces use: a small
 * futex lock and a scoped guard.
 *
 * The lock word is 0 (free), 1 (held) or 2 (held, and a thread may be
 * asleep on it). Taking a free mutex is one compare-and-swap and releasing
 * it one atomic exchange; a thread that finds it held spins briefly, then
 * sleeps in the kernel until the holder wakes it. It is not recursive: locking a
 * mutex the calling thread already holds deadlocks, and nothing detects
 * it. It is not fair: a thread that arrives while the mutex is being
 * released may take it before a sleeper.
 *
 * It exists so that the memory spaces need no other part of the library's
 * synchronisation, and because the allocation paths of a locking mspace
 * take and release it on every call.
 */
#ifndef VELMO_MUTEX_INTERNAL_H
#define VELMO_MUTEX_INTERNAL_H

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace velmo::internal {

class Mutex {
public:
    // A mutex with static storage is ready as constructed.
    constexpr Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    // Prepares a mutex that lives in raw memory. Always succeeds.
    bool init()
    {
        word_.store(0, std::memory_order_relaxed);
        return true;
    }
    // Waits for the mutex. Always true: the lock cannot be refused.
    bool lock()
    {
        if (__builtin_expect(!tryLock(), 0))
            lockContended();
        return true;
    }
    // Takes the mutex only if it is free at once. A compare-and-swap, never
    // a plain exchange: writing 1 over a 2 would hide the sleepers from the
    // holder's unlock, and they would never be woken.
    bool tryLock()
    {
        uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void unlock()
    {
        if (__builtin_expect(word_.exchange(0, std::memory_order_release) == 2, 0))
            wakeOne();
    }

private:
    // Spins a little while the holder may be about to release, then marks
    // the word as having sleepers and sleeps until it is free. A thread
    // that takes the mutex this way leaves it marked 2, so its unlock wakes
    // the next sleeper (at worst one needless wake-up).
    [[gnu::noinline]] void lockContended()
    {
        for (int spin = 0; spin < 100; spin++) {
            __builtin_ia32_pause();
            if (word_.load(std::memory_order_relaxed) == 0 && tryLock())
                return;
        }
        while (word_.exchange(2, std::memory_order_acquire) != 0)
            syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
    [[gnu::noinline]] void wakeOne()
    {
        syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    std::atomic<uint32_t> word_{0};
};

// Holds a mutex for its scope. Check locked(): a refused lock is not held.
class MutexGuard {
public:
    explicit MutexGuard(Mutex &mutex) : mutex_(mutex), locked_(mutex.lock()) {}
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
    ~MutexGuard()
    {
        if (locked_)
            mutex_.unlock();
    }
    bool locked() const { return locked_; }

private:
    Mutex &mutex_;
    bool locked_;
};

}  // namespace velmo::internal

#endif /* VELMO_MUTEX_INTERNAL_H */
