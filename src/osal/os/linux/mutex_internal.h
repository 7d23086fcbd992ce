/*
 * mutex_internal.h - the blocking mutex the memory spaces use: a thin
 * wrapper over a default (non-recursive) pthread mutex and a scoped guard.
 *
 * It exists so that the memory spaces need no other part of the library's
 * synchronisation; the wrapper can later be redirected to the library's own
 * mutex without touching its users. Locking a mutex the calling thread
 * already holds deadlocks; nothing detects it.
 */
#ifndef VELMO_MUTEX_INTERNAL_H
#define VELMO_MUTEX_INTERNAL_H

#include <pthread.h>

namespace velmo::internal {

class Mutex {
public:
    // A mutex with static storage is ready as constructed.
    constexpr Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    // Prepares a mutex that lives in raw memory. False if the system
    // refuses; the mutex must then not be used.
    bool init() { return pthread_mutex_init(&mutex_, nullptr) == 0; }
    // Waits for the mutex. False if the system refuses to lock it.
    bool lock() { return pthread_mutex_lock(&mutex_) == 0; }
    // Takes the mutex only if it is free at once.
    bool tryLock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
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
