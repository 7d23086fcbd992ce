// SPDX-License-Identifier: Apache-2.0
// The blocking primitives against the system's and the C++ library's:
//   mutex_* / monitor_*   enter and exit, uncontended, nested, and contended
//                         at 2, 4 and all cores (with each thread's 99th
//                         percentile wait for the lock, p99_wait_ns);
//   monitor_pingpong      a wait/notify round trip between two threads;
//   monitor_notifyall8    waking 8 waiters at once, until the last is up;
//   event_wake            a set-to-wake round trip between two threads,
//                         against the same design on std::condition_variable,
//                         semaphores, eventfd and a raw futex;
//   seqlock_read          a consistent read of two words, against reader
//                         locks and a plain atomic load of both (the
//                         ceiling: no consistency at all).
//
// Rows: <family>/<impl>[/threads:N]. Rows where threads wait for each other
// use real time: a thread asleep in the kernel spends no processor time,
// but the round trip takes just as long.

#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "osal_monitor.h"
#include "osal_seqlock.h"
#include "osal_spinlocks.h"

namespace {

// ---- locks under one interface

struct VelmoMutex {
    OSMutex m;
    VelmoMutex() { osMutexInitAttr(&m, 0); }
    ~VelmoMutex() { osMutexDestroy(&m); }
    void lock() { osMutexEnter(&m); }
    void unlock() { osMutexExit(&m); }
};

struct VelmoMonitor {
    OSMonitor m;
    VelmoMonitor() { osMonitorInitAttr(&m, 0); }
    ~VelmoMonitor() { osMonitorDestroy(&m); }
    void lock() { osMonitorEnter(&m); }
    void unlock() { osMonitorExit(&m); }
};

struct PthreadMutex {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
};

struct PthreadRecursiveMutex {
    pthread_mutex_t m;
    PthreadRecursiveMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PthreadRecursiveMutex() { pthread_mutex_destroy(&m); }
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
};

// ---- uncontended and nested

// A caller's critical section, as its own function: nothing the entry
// computes (the calling thread's handle, say) is hoisted out of the loop.
template <typename Lock>
[[gnu::noinline]] void criticalSection(Lock &lock)
{
    lock.lock();
    benchmark::ClobberMemory();
    lock.unlock();
}

template <typename Lock>
void enterExit(benchmark::State &state)
{
    alignas(64) Lock lock;
    for (auto _ : state)
        criticalSection(lock);
}

// One level deeper on a lock the thread holds already.
template <typename Lock>
void nested(benchmark::State &state)
{
    alignas(64) Lock lock;
    lock.lock();
    for (auto _ : state)
        criticalSection(lock);
    lock.unlock();
}

BENCHMARK(enterExit<VelmoMutex>)->Name("mutex_uncontended/velmo");
BENCHMARK(enterExit<PthreadMutex>)->Name("mutex_uncontended/pthread_mutex");
BENCHMARK(enterExit<std::mutex>)->Name("mutex_uncontended/std_mutex");
BENCHMARK(enterExit<VelmoMonitor>)->Name("monitor_uncontended/velmo");
BENCHMARK(enterExit<PthreadMutex>)->Name("monitor_uncontended/pthread_mutex");
BENCHMARK(enterExit<std::mutex>)->Name("monitor_uncontended/std_mutex");
BENCHMARK(nested<VelmoMutex>)->Name("mutex_recursive/velmo");
BENCHMARK(nested<PthreadRecursiveMutex>)->Name("mutex_recursive/pthread_recursive");
BENCHMARK(nested<std::recursive_mutex>)->Name("mutex_recursive/std_recursive_mutex");
BENCHMARK(nested<VelmoMonitor>)->Name("monitor_recursive/velmo");
BENCHMARK(nested<PthreadRecursiveMutex>)->Name("monitor_recursive/pthread_recursive");
BENCHMARK(nested<std::recursive_mutex>)->Name("monitor_recursive/std_recursive_mutex");

// ---- contended

// Waits in 16 ns buckets up to about 1 ms, and one bucket beyond.
class WaitHistogram {
public:
    WaitHistogram() : buckets_(kBuckets + 1, 0) {}
    void add(std::chrono::nanoseconds wait)
    {
        const auto bucket = static_cast<size_t>(wait.count()) / kBucketNanos;
        ++buckets_[std::min(bucket, kBuckets)];
        ++count_;
    }
    double percentileNanos(double fraction) const
    {
        const auto wanted = static_cast<uint64_t>(fraction * static_cast<double>(count_));
        uint64_t seen = 0;
        for (size_t b = 0; b <= kBuckets; ++b) {
            seen += buckets_[b];
            if (seen > wanted)
                return static_cast<double>((b + 1) * kBucketNanos);
        }
        return static_cast<double>((kBuckets + 1) * kBucketNanos);
    }

private:
    static constexpr size_t kBucketNanos = 16;
    static constexpr size_t kBuckets = 65536;
    std::vector<uint64_t> buckets_;
    uint64_t count_ = 0;
};

// A little work with no shared memory, between entries.
void privateWork(uint64_t &x)
{
    for (int i = 0; i < 32; ++i)
        x = x * 6364136223846793005ull + 1442695040888963407ull;
    benchmark::DoNotOptimize(x);
}

template <typename Lock>
struct alignas(128) Contended {
    alignas(64) Lock lock;
    alignas(64) uint64_t counter = 0;
    uint64_t sum = 0;
};

template <typename Lock>
void contended(benchmark::State &state)
{
    static Contended<Lock> shared;
    WaitHistogram waits;
    uint64_t x = static_cast<uint64_t>(state.thread_index()) + 1;
    for (auto _ : state) {
        const auto before = std::chrono::steady_clock::now();
        shared.lock.lock();
        const auto after = std::chrono::steady_clock::now();
        shared.sum += ++shared.counter;
        shared.lock.unlock();
        waits.add(after - before);
        privateWork(x);
    }
    state.counters["p99_wait_ns"] =
        benchmark::Counter(waits.percentileNanos(0.99), benchmark::Counter::kAvgThreads);
}

void contendedThreads(benchmark::internal::Benchmark *b)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts = {2, 4, cores};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (int n : counts)
        if (n <= cores)
            b->Threads(n);
    b->UseRealTime();
}

BENCHMARK(contended<VelmoMutex>)->Name("mutex_contended/velmo")->Apply(contendedThreads);
BENCHMARK(contended<PthreadMutex>)->Name("mutex_contended/pthread_mutex")->Apply(contendedThreads);
BENCHMARK(contended<std::mutex>)->Name("mutex_contended/std_mutex")->Apply(contendedThreads);
BENCHMARK(contended<VelmoMonitor>)->Name("monitor_contended/velmo")->Apply(contendedThreads);
BENCHMARK(contended<PthreadMutex>)
    ->Name("monitor_contended/pthread_mutex")
    ->Apply(contendedThreads);
BENCHMARK(contended<std::mutex>)->Name("monitor_contended/std_mutex")->Apply(contendedThreads);

// ---- wait and notify

// Two players pass a turn back and forth; play(side) waits for side's turn
// and hands it over. finish() releases a player still waiting.
struct VelmoTurns {
    OSMonitor m;
    int turn = 0;
    bool stop = false;
    VelmoTurns() { osMonitorInitAttr(&m, 0); }
    ~VelmoTurns() { osMonitorDestroy(&m); }
    bool play(int side)
    {
        osMonitorEnter(&m);
        while (turn != side && !stop)
            osMonitorTimedWait(&m, 0);
        const bool going = !stop;
        turn = 1 - side;
        osMonitorNotify(&m);
        osMonitorExit(&m);
        return going;
    }
    void finish()
    {
        osMonitorEnter(&m);
        stop = true;
        osMonitorNotifyAll(&m);
        osMonitorExit(&m);
    }
};

struct StdTurns {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;
    bool stop = false;
    bool play(int side)
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return turn == side || stop; });
        const bool going = !stop;
        turn = 1 - side;
        cv.notify_one();
        return going;
    }
    void finish()
    {
        std::lock_guard<std::mutex> hold(m);
        stop = true;
        cv.notify_all();
    }
};

template <typename Turns>
void pingpong(benchmark::State &state)
{
    Turns turns;
    std::thread partner([&] {
        while (turns.play(1)) {
        }
    });
    for (auto _ : state)
        turns.play(0);
    turns.finish();
    partner.join();
}

BENCHMARK(pingpong<VelmoTurns>)->Name("monitor_pingpong/velmo")->UseRealTime();
BENCHMARK(pingpong<StdTurns>)->Name("monitor_pingpong/condition_variable")->UseRealTime();

// Waiters park on a generation number; the caller raises it, wakes them
// all and waits until the last one has seen it.
constexpr int kWaiters = 8;

struct VelmoBroadcast {
    OSMonitor m;
    unsigned generation = 0;
    int parked = 0;
    VelmoBroadcast() { osMonitorInitAttr(&m, 0); }
    ~VelmoBroadcast() { osMonitorDestroy(&m); }
    void lock() { osMonitorEnter(&m); }
    void unlock() { osMonitorExit(&m); }
    void wait() { osMonitorTimedWait(&m, 0); }
    void wakeAll() { osMonitorNotifyAll(&m); }
};

struct StdBroadcast {
    std::mutex m;
    std::condition_variable cv;
    unsigned generation = 0;
    int parked = 0;
    void lock() { m.lock(); }
    void unlock() { m.unlock(); }
    void wait()
    {
        std::unique_lock<std::mutex> hold(m, std::adopt_lock);
        cv.wait(hold);
        hold.release();
    }
    void wakeAll() { cv.notify_all(); }
};

template <typename Broadcast>
void notifyAll8(benchmark::State &state)
{
    Broadcast b;
    std::atomic<int> woken{0};
    bool stop = false;  // under b's lock
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            unsigned seen = 0;
            b.lock();
            for (;;) {
                ++b.parked;
                while (b.generation == seen && !stop)
                    b.wait();
                --b.parked;
                if (stop)
                    break;
                seen = b.generation;
                woken.fetch_add(1, std::memory_order_release);
            }
            b.unlock();
        });
    auto allParked = [&] {
        for (;;) {
            b.lock();
            const bool all = b.parked == kWaiters;
            if (all)
                return;  // still holding the lock
            b.unlock();
            std::this_thread::yield();
        }
    };
    // A round: every waiter parked, all woken, the last one up.
    for (auto _ : state) {
        allParked();
        woken.store(0, std::memory_order_relaxed);
        ++b.generation;
        b.wakeAll();
        b.unlock();
        while (woken.load(std::memory_order_acquire) != kWaiters)
            std::this_thread::yield();
    }
    b.lock();
    stop = true;
    b.wakeAll();
    b.unlock();
    for (std::thread &t : waiters)
        t.join();
}

BENCHMARK(notifyAll8<VelmoBroadcast>)->Name("monitor_notifyall8/velmo")->UseRealTime();
BENCHMARK(notifyAll8<StdBroadcast>)->Name("monitor_notifyall8/condition_variable")->UseRealTime();

// ---- set to wake

// A one-way signal: post() releases one wait().
struct VelmoEventSignal {
    OSEvent e;
    VelmoEventSignal() { osEventInit(&e, true); }
    ~VelmoEventSignal() { osEventDestroy(&e); }
    void post() { osEventSet(&e); }
    void wait() { osEventWait(&e); }
};

// The same design as the event: a flag, a mutex and a condition variable
// signalled under the mutex.
struct ConditionVariableSignal {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    void post()
    {
        std::lock_guard<std::mutex> hold(m);
        set = true;
        cv.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return set; });
        set = false;
    }
};

struct SemaphoreSignal {
    sem_t s;
    SemaphoreSignal() { sem_init(&s, 0, 0); }
    ~SemaphoreSignal() { sem_destroy(&s); }
    void post() { sem_post(&s); }
    void wait()
    {
        while (sem_wait(&s) != 0) {
        }
    }
};

struct EventfdSignal {
    int fd = eventfd(0, EFD_CLOEXEC);
    ~EventfdSignal() { close(fd); }
    void post()
    {
        const uint64_t one = 1;
        benchmark::DoNotOptimize(write(fd, &one, sizeof one));
    }
    void wait()
    {
        uint64_t value;
        benchmark::DoNotOptimize(read(fd, &value, sizeof value));
    }
};

struct FutexSignal {
    std::atomic<uint32_t> word{0};
    void post()
    {
        word.store(1, std::memory_order_release);
        syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    void wait()
    {
        while (word.exchange(0, std::memory_order_acquire) == 0)
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
};

// A round trip: this thread posts ping and waits for pong.
template <typename Signal>
void wake(benchmark::State &state)
{
    Signal ping, pong;
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            if (stop.load(std::memory_order_acquire))
                return;
            pong.post();
        }
    });
    for (auto _ : state) {
        ping.post();
        pong.wait();
    }
    stop.store(true, std::memory_order_release);
    ping.post();
    partner.join();
}

BENCHMARK(wake<VelmoEventSignal>)->Name("event_wake/velmo")->UseRealTime();
BENCHMARK(wake<ConditionVariableSignal>)->Name("event_wake/condition_variable")->UseRealTime();
BENCHMARK(wake<SemaphoreSignal>)->Name("event_wake/semaphore")->UseRealTime();
BENCHMARK(wake<EventfdSignal>)->Name("event_wake/eventfd")->UseRealTime();
BENCHMARK(wake<FutexSignal>)->Name("event_wake/futex")->UseRealTime();

// ---- consistent reads of two words

template <typename Guard>
struct alignas(128) GuardedPair {
    Guard guard;
    alignas(64) uint64_t first = 1;
    uint64_t second = 1;
};

uint64_t loadAcquire(const uint64_t &word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

struct SeqlockReader {
    SeqLock lock;
    SeqlockReader() { seqlockInit(&lock); }
    ~SeqlockReader() { seqlockDestroy(&lock); }
    template <typename Pair>
    static uint64_t read(Pair &p)
    {
        uint64_t first, second;
        u4 seq;
        do {
            seq = seqlockReadBegin(&p.guard.lock);
            first = loadAcquire(p.first);
            second = loadAcquire(p.second);
        } while (seqlockReadRetry(&p.guard.lock, seq));
        return first + second;
    }
};

struct AtomicLoadReader {
    template <typename Pair>
    static uint64_t read(Pair &p)
    {
        return loadAcquire(p.first) + loadAcquire(p.second);
    }
};

struct SpinReader {
    volatile s4 word = 0;
    template <typename Pair>
    static uint64_t read(Pair &p)
    {
        rwReadLock(&p.guard.word);
        const uint64_t sum = p.first + p.second;
        rwReadUnlock(&p.guard.word);
        return sum;
    }
};

struct PthreadRwlockReader {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
    template <typename Pair>
    static uint64_t read(Pair &p)
    {
        pthread_rwlock_rdlock(&p.guard.lock);
        const uint64_t sum = p.first + p.second;
        pthread_rwlock_unlock(&p.guard.lock);
        return sum;
    }
};

struct SharedMutexReader {
    std::shared_mutex lock;
    template <typename Pair>
    static uint64_t read(Pair &p)
    {
        p.guard.lock.lock_shared();
        const uint64_t sum = p.first + p.second;
        p.guard.lock.unlock_shared();
        return sum;
    }
};

template <typename Reader>
void readPair(benchmark::State &state)
{
    static GuardedPair<Reader> shared;
    for (auto _ : state)
        benchmark::DoNotOptimize(Reader::read(shared));
}

void readerThreads(benchmark::internal::Benchmark *b)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int n : {1, 2, 4})
        if (n <= cores)
            b->Threads(n);
}

BENCHMARK(readPair<SeqlockReader>)->Name("seqlock_read/velmo")->Apply(readerThreads);
BENCHMARK(readPair<AtomicLoadReader>)->Name("seqlock_read/atomic_load")->Apply(readerThreads);
BENCHMARK(readPair<SpinReader>)->Name("seqlock_read/rwReadLock")->Apply(readerThreads);
BENCHMARK(readPair<PthreadRwlockReader>)
    ->Name("seqlock_read/pthread_rwlock")
    ->Apply(readerThreads);
BENCHMARK(readPair<SharedMutexReader>)->Name("seqlock_read/shared_mutex")->Apply(readerThreads);

}  // namespace

BENCHMARK_MAIN();
