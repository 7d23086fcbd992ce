// SPDX-License-Identifier: Apache-2.0
// The reader-writer spin lock against pthread_rwlock_t and
// std::shared_mutex: read-only, 1% writes and write-only, uncontended and at
// 2, 4 and all cores of this machine (never more threads than it has).
//
// Rows: rwlock_<mix>/<impl>/threads:N. Contended rows use real time: a
// lock that sleeps in the kernel spends less processor time than one that
// yields, but its callers wait just as long.

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "osal_spinlocks.h"

namespace {

struct VelmoLock {
    volatile s4 word = 0;
    void readLock() { rwReadLock(&word); }
    void readUnlock() { rwReadUnlock(&word); }
    void writeLock() { rwWriteLock(&word); }
    void writeUnlock() { rwWriteUnlock(&word); }
};

struct PthreadLock {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
    void readLock() { pthread_rwlock_rdlock(&lock); }
    void readUnlock() { pthread_rwlock_unlock(&lock); }
    void writeLock() { pthread_rwlock_wrlock(&lock); }
    void writeUnlock() { pthread_rwlock_unlock(&lock); }
};

struct SharedMutexLock {
    std::shared_mutex lock;
    void readLock() { lock.lock_shared(); }
    void readUnlock() { lock.unlock_shared(); }
    void writeLock() { lock.lock(); }
    void writeUnlock() { lock.unlock(); }
};

// A lock and the two words it guards, alone on their cache lines.
template <typename Lock>
struct alignas(128) Guarded {
    Lock lock;
    long first = 0;
    long second = 0;
};

template <typename Lock>
Guarded<Lock> shared;

// writeEvery: 0 reads only, 1 writes only, 100 one write in a hundred.
template <typename Lock, int writeEvery>
void rwlock(benchmark::State &state)
{
    Guarded<Lock> &g = shared<Lock>;
    long i = state.thread_index();
    for (auto _ : state) {
        if (writeEvery != 0 && ++i % writeEvery == 0) {
            g.lock.writeLock();
            ++g.first;
            ++g.second;
            g.lock.writeUnlock();
        } else {
            g.lock.readLock();
            long sum = g.first + g.second;
            benchmark::DoNotOptimize(sum);
            g.lock.readUnlock();
        }
    }
}

void threadCounts(benchmark::internal::Benchmark *b)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts = {1, 2, 4, cores};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (int n : counts)
        if (n <= cores)
            b->Threads(n);
    b->UseRealTime();
}

#define RWLOCK_ROWS(mix, every)                                                    \
    BENCHMARK(rwlock<VelmoLock, every>)->Name("rwlock_" mix "/velmo")->Apply(threadCounts); \
    BENCHMARK(rwlock<PthreadLock, every>)                                          \
        ->Name("rwlock_" mix "/pthread_rwlock")                                    \
        ->Apply(threadCounts);                                                     \
    BENCHMARK(rwlock<SharedMutexLock, every>)                                      \
        ->Name("rwlock_" mix "/shared_mutex")                                      \
        ->Apply(threadCounts)

RWLOCK_ROWS("read", 0);
RWLOCK_ROWS("write1pct", 100);
RWLOCK_ROWS("write", 1);

}  // namespace

BENCHMARK_MAIN();
