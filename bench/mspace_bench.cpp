// SPDX-License-Identifier: Apache-2.0
// Memory spaces against the system allocator, the page layer against raw
// mmap/mprotect/madvise, and the mutex a locking mspace takes on every call
// against glibc's.
//
// Rows are <workload>/<impl>[/args]: velmo is a non-locking mspace (one per
// thread in the threaded rows), velmo_locking a locking one (shared by all
// threads in the threaded rows), velmo_global the global mspace, and the
// system allocator is named by VELMO_BENCH_SYSTEM (glibc unless set), so
// that bench/mspace_peers can run this binary under LD_PRELOAD of other
// allocators and merge the tables.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "osal_msmalloc.h"
#include "osal_vmemory.h"
#include "steady_steps.h"

namespace {

// ---- The allocators under test ---------------------------------------------

struct System {
    void *malloc(size_t n) { return ::malloc(n); }
    void *calloc(size_t n, size_t s) { return ::calloc(n, s); }
    void *realloc(void *p, size_t n) { return ::realloc(p, n); }
    void *memalign(size_t a, size_t n)
    {
        void *p = nullptr;
        return posix_memalign(&p, a, n) == 0 ? p : nullptr;
    }
    void free(void *p) { ::free(p); }
};

struct Space {
    mspace msp;
    void *malloc(size_t n) { return msMallocAt(msp, n, nullptr); }
    void *calloc(size_t n, size_t s) { return msCallocAt(msp, n, s, nullptr); }
    void *realloc(void *p, size_t n) { return msReallocAt(msp, p, n, nullptr); }
    void *memalign(size_t a, size_t n) { return msMemalignAt(msp, a, n, nullptr); }
    void free(void *p) { msFreeAt(msp, p, nullptr); }
};

// Touches a few MB of a new mspace, so that no row pays for fresh pages.
mspace warm(mspace msp)
{
    std::vector<void *> blocks;
    for (int i = 0; i < 4000; i++)
        blocks.push_back(msMallocAt(msp, 1000, nullptr));
    for (void *p : blocks)
        msFreeAt(msp, p, nullptr);
    return msp;
}

mspace nonLocking() { return warm(msCreateStdMSpaceThreadUnsafe(1 << 20, "bench")); }
mspace locking()
{
    static mspace shared = warm(msCreateStdMSpace(1 << 20, "bench locking"));
    return shared;
}

// ---- Workloads -----------------------------------------------------------------

constexpr int kBatch = 1000;

// Allocates a batch of fixed-size blocks and frees them in LIFO order or in
// a fixed random order.
template <class A>
void churn(benchmark::State &state, A a, bool randomOrder)
{
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<void *> blocks(kBatch);
    std::vector<int> order(kBatch);
    for (int i = 0; i < kBatch; i++)
        order[i] = randomOrder ? i : kBatch - 1 - i;
    if (randomOrder)
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            blocks[i] = a.malloc(size);
            *static_cast<char *>(blocks[i]) = 1;
        }
        for (int i = 0; i < kBatch; i++)
            a.free(blocks[order[i]]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Log-uniform sizes from 8 B to 64 KiB replacing blocks at random over a
// working set of about 60 MB, far larger than the caches.
template <class A>
void mixed(benchmark::State &state, A a)
{
    constexpr int kSlots = 8192, kSteps = 1 << 16;
    std::mt19937 rng(7);
    std::vector<size_t> sizes(kSteps);
    std::vector<int> slots(kSteps);
    std::uniform_real_distribution<double> logSize(3.0, 16.0);
    for (int i = 0; i < kSteps; i++) {
        sizes[i] = static_cast<size_t>(std::exp2(logSize(rng)));
        slots[i] = static_cast<int>(rng() % kSlots);
    }
    std::vector<void *> live(kSlots, nullptr);
    int step = 0;
    for (auto _ : state) {
        void *&slot = live[slots[step]];
        a.free(slot);
        slot = a.malloc(sizes[step]);
        *static_cast<char *>(slot) = 1;
        step = (step + 1) & (kSteps - 1);
    }
    for (void *p : live)
        a.free(p);
    state.SetItemsProcessed(state.iterations());
}

// The steady state of steady_steps.h, one step an iteration.
template <class A>
void steady(benchmark::State &state, A a, Mix mix)
{
    SteadySteps<A> steps(a, mix, 11);
    for (auto _ : state)
        steps.run(1);
    state.SetItemsProcessed(state.iterations());
}

// Grows a block by small steps up to 64 KiB, with a neighbour allocated now
// and then so that not every step can stay in place.
template <class A>
void reallocGrowth(benchmark::State &state, A a)
{
    int64_t steps = 0;
    std::vector<void *> neighbours;
    for (auto _ : state) {
        void *p = nullptr;
        for (size_t size = 16; size <= 65536; size += 16 + size / 8) {
            p = a.realloc(p, size);
            static_cast<char *>(p)[size - 1] = 1;
            if ((++steps & 7) == 0)
                neighbours.push_back(a.malloc(48));
        }
        a.free(p);
        for (void *n : neighbours)
            a.free(n);
        neighbours.clear();
    }
    state.SetItemsProcessed(steps);
}

template <class A>
void aligned4k(benchmark::State &state, A a)
{
    constexpr int kN = 64;
    void *blocks[kN];
    for (auto _ : state) {
        for (int i = 0; i < kN; i++)
            blocks[i] = a.memalign(4096, 100 + static_cast<size_t>(i) * 97);
        for (int i = 0; i < kN; i++)
            a.free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

template <class A>
void zeroed(benchmark::State &state, A a)
{
    constexpr int kN = 64;
    void *blocks[kN];
    for (auto _ : state) {
        for (int i = 0; i < kN; i++)
            blocks[i] = a.calloc(1, 16 + static_cast<size_t>(i) * 61);
        for (int i = 0; i < kN; i++)
            a.free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

// ---- Registration ----------------------------------------------------------------

std::string systemName()
{
    const char *name = getenv("VELMO_BENCH_SYSTEM");
    return name != nullptr && name[0] != '\0' ? name : "glibc";
}

// Registers one workload for every allocator. Threaded rows give each
// thread its own non-locking mspace and share one locking mspace.
template <class Run>
void registerAll(const std::string &family, Run run, bool withVelmoRows,
                 void (*configure)(benchmark::internal::Benchmark *))
{
    auto add = [&](const std::string &impl, auto body) {
        configure(benchmark::RegisterBenchmark((family + "/" + impl).c_str(), body));
    };
    if (withVelmoRows) {
        add("velmo", [run](benchmark::State &s) {
            static thread_local mspace own = nonLocking();
            run(s, Space{own});
        });
        add("velmo_locking", [run](benchmark::State &s) { run(s, Space{locking()}); });
        add("velmo_global", [run](benchmark::State &s) { run(s, Space{globalMSpace()}); });
    }
    add(systemName(), [run](benchmark::State &s) { run(s, System{}); });
}

void singleSizes(benchmark::internal::Benchmark *b)
{
    for (int size : {16, 32, 64, 128, 240})
        b->Arg(size);
}
void threadCounts(benchmark::internal::Benchmark *b)
{
    b->Arg(64);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int t = 1; t <= cores; t *= 2)
        b->Threads(t);
    if ((cores & (cores - 1)) != 0)
        b->Threads(cores);
    b->UseRealTime();
}
void plain(benchmark::internal::Benchmark *) {}

// ---- The page layer -----------------------------------------------------------------

constexpr size_t kRange = 1 << 20, kCommit = 64 << 10;

void pagesVelmo(benchmark::State &state)
{
    for (auto _ : state) {
        pages p = vmmReserve(kRange);
        vmmCommit(p, kCommit);
        static_cast<char *>(p)[0] = 1;
        vmmDecommit(p, kCommit);
        vmmFree(p, kRange);
    }
}

void pagesRaw(benchmark::State &state)
{
    for (auto _ : state) {
        void *p = mmap(nullptr, kRange, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        mprotect(p, kCommit, PROT_READ | PROT_WRITE);
        static_cast<char *>(p)[0] = 1;
        madvise(p, kCommit, MADV_DONTNEED);
        mprotect(p, kCommit, PROT_NONE);
        munmap(p, kRange);
    }
}

// ---- The price of the lock -------------------------------------------------------
//
// Every call on a locking mspace takes and releases its mutex. A statistics
// call reads two counters and nothing else, so against the same call on a
// non-locking mspace it shows what the lock costs one call (two atomic
// read-modify-writes), next to an uncontended pthread mutex.

void lockNonLocking(benchmark::State &state)
{
    static mspace own = nonLocking();
    u8 amount, count;
    for (auto _ : state) {
        msMSpaceStats(own, &amount, &count);
        benchmark::DoNotOptimize(count);
    }
}

void lockLocking(benchmark::State &state)
{
    u8 amount, count;
    for (auto _ : state) {
        msMSpaceStats(locking(), &amount, &count);
        benchmark::DoNotOptimize(count);
    }
}

// glibc's mutex leaves out the atomic instructions while the process has
// one thread; pthread_mt is measured with a second thread alive, as in the
// runtime's processes. (It is registered last: the thread stays.)
void lockPthread(benchmark::State &state)
{
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    static u8 counter = 0;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        benchmark::DoNotOptimize(++counter);
        pthread_mutex_unlock(&mutex);
    }
}

void lockPthreadMultiThreaded(benchmark::State &state)
{
    static std::thread *parked = [] {
        static int fds[2];
        if (pipe(fds) != 0)
            return static_cast<std::thread *>(nullptr);
        return new std::thread([] {
            char c;
            while (read(fds[0], &c, 1) < 0) {
            }
        });
    }();
    benchmark::DoNotOptimize(parked);
    lockPthread(state);
}

}  // namespace

int main(int argc, char **argv)
{
    vmmiInit();
    setenv("USE_OS_MALLOC", "0", 1);
    msInit();
    const bool velmoRows = getenv("VELMO_BENCH_SYSTEM") == nullptr;
    registerAll("churn_lifo", [](auto &s, auto a) { churn(s, a, false); }, velmoRows, singleSizes);
    registerAll("churn_random", [](auto &s, auto a) { churn(s, a, true); }, velmoRows, singleSizes);
    registerAll("steady_16_240", [](auto &s, auto a) { steady(s, a, Mix::Small); }, velmoRows, plain);
    registerAll("steady_8_64k", [](auto &s, auto a) { steady(s, a, Mix::Wide); }, velmoRows, plain);
    registerAll("mixed_8_64k", [](auto &s, auto a) { mixed(s, a); }, velmoRows, plain);
    registerAll("realloc_growth", [](auto &s, auto a) { reallocGrowth(s, a); }, velmoRows, plain);
    registerAll("aligned_4k", [](auto &s, auto a) { aligned4k(s, a); }, velmoRows, plain);
    registerAll("calloc", [](auto &s, auto a) { zeroed(s, a); }, velmoRows, plain);
    registerAll("threads_churn", [](auto &s, auto a) { churn(s, a, true); }, velmoRows, threadCounts);
    if (velmoRows) {
        benchmark::RegisterBenchmark("pages/velmo", pagesVelmo);
        benchmark::RegisterBenchmark("pages/raw", pagesRaw);
        benchmark::RegisterBenchmark("lock_per_call/velmo", lockNonLocking);
        benchmark::RegisterBenchmark("lock_per_call/velmo_locking", lockLocking);
        benchmark::RegisterBenchmark("lock_per_call/pthread", lockPthread);
        benchmark::RegisterBenchmark("lock_per_call/pthread_mt", lockPthreadMultiThreaded);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
