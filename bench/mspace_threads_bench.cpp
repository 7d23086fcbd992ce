// SPDX-License-Identifier: Apache-2.0
// Memory spaces used by 1, 2, 4 and 8 threads at once, each pinned to a
// processor of its own, against the system allocator (and, through
// bench/mspace_peers, the allocators preloaded in its place).
//
// Each thread keeps 1,000 live blocks; a step frees the block in a random
// slot and allocates one of a random size into it, writing its first and
// last byte. Sizes are uniform in 16-240 bytes (small) or log-uniform in
// 8 B-64 KiB (wide), drawn before the clock starts. The threads start each
// round of 10,000 steps together; a row's time is the mean over the threads
// of the wall time each took for its round, so it is 10,000 times the time
// of one step on one thread. Rows, as <workload>/<impl>/threads:<n>/manual_time:
//   velmo          a non-locking mspace per thread
//   velmo_own      a locking mspace per thread
//   velmo_shared   one named locking mspace shared by all threads
//   velmo_global   the global mspace (the process runs with USE_OS_MALLOC=0)
//   <system>       malloc and free (glibc unless VELMO_BENCH_SYSTEM names
//                  the allocator preloaded)
// and stats_with_caches/velmo_shared/holders:<n>: msMSpaceStats of the
// shared mspace while n other threads hold caches of it.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osal_msmalloc.h"
#include "osal_vmemory.h"
#include "steady_steps.h"

namespace {

constexpr int kStepsPerRound = 10000;

// ---- Processors ------------------------------------------------------------

// The processors this process may run on, in order.
const std::vector<int> &processors()
{
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; c++)
                if (CPU_ISSET(c, &set))
                    list.push_back(c);
        return list;
    }();
    return cpus;
}

// Pins the calling thread to the i-th processor (the main thread keeps the
// first to itself while the workers run).
void pin(size_t i)
{
    const std::vector<int> &cpus = processors();
    if (cpus.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpus[i % cpus.size()], &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// ---- Allocators -----------------------------------------------------------------

enum class Impl { NonLocking, OwnLocking, Shared, Global, System };

// The named locking mspace that the threads of a row share: made for the
// row with room for what they keep (8 MiB, as the global mspace starts),
// as a component would make it, and destroyed after it.
mspace shared_space = nullptr;
mspace sharedSpace() { return shared_space; }

struct SharedSpace {
    SharedSpace() { shared_space = msCreateStdMSpace(8u << 20, "bench shared"); }
    ~SharedSpace()
    {
        msDestroyMSpace(shared_space);
        shared_space = nullptr;
    }
};

struct Allocator {
    Impl impl;
    mspace msp = nullptr;

    explicit Allocator(Impl i) : impl(i)
    {
        if (i == Impl::NonLocking)
            msp = msCreateStdMSpaceThreadUnsafe(1 << 20, "bench own");
        else if (i == Impl::OwnLocking)
            msp = msCreateStdMSpace(1 << 20, "bench own locking");
        else if (i == Impl::Shared)
            msp = sharedSpace();
        else if (i == Impl::Global)
            msp = globalMSpace();
    }
    ~Allocator()
    {
        if (impl == Impl::NonLocking || impl == Impl::OwnLocking)
            msDestroyMSpace(msp);
    }
    void *malloc(size_t n) { return impl == Impl::System ? ::malloc(n) : msMallocAt(msp, n, nullptr); }
    void free(void *p)
    {
        if (impl == Impl::System)
            ::free(p);
        else
            msFreeAt(msp, p, nullptr);
    }
};

// ---- The steady state of one thread --------------------------------------------

// A thread's allocator and its steps (steady_steps.h), run past the first
// refills before it is timed.
struct Steady {
    Allocator a;
    SteadySteps<Allocator> steps;

    Steady(Impl impl, Mix mix, unsigned seed) : a(impl), steps(a, mix, seed)
    {
        steps.run(2 * kStepsPerRound);
    }
    void run(int n) { steps.run(n); }
};

// ---- A team of pinned threads run in rounds ---------------------------------------

// Threads 1..n on processors of their own, each with its own work, which
// run one round when told and spin, waiting, in between.
class Team {
public:
    template <class Make>
    Team(int n, Make make) : work_(n), took_(n)
    {
        for (int i = 0; i < n; i++)
            threads_.emplace_back([this, i, make] {
                pin(static_cast<size_t>(i) + 1);
                work_[i] = make(i);
                ready_.fetch_add(1);
                loop(i);
                work_[i].reset();
            });
        while (ready_.load() != n)
            std::this_thread::yield();
    }
    ~Team()
    {
        quit_.store(true);
        round_.fetch_add(1);
        for (std::thread &t : threads_)
            t.join();
    }
    // One round on every thread: the mean over the threads of the wall time
    // each took for its steps, in seconds.
    double round()
    {
        const int n = static_cast<int>(threads_.size());
        done_.store(0);
        round_.fetch_add(1, std::memory_order_release);
        while (done_.load(std::memory_order_acquire) != n)
            std::this_thread::yield();
        double sum = 0;
        for (double t : took_)
            sum += t;
        return sum / n;
    }

private:
    void loop(int i)
    {
        for (unsigned seen = 0;;) {
            unsigned now;
            while ((now = round_.load(std::memory_order_acquire)) == seen)
                std::this_thread::yield();
            seen = now;
            if (quit_.load())
                return;
            const auto start = std::chrono::steady_clock::now();
            work_[i]->run(kStepsPerRound);
            took_[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            done_.fetch_add(1, std::memory_order_release);
        }
    }

    std::vector<std::unique_ptr<Steady>> work_;
    std::vector<double> took_;
    std::vector<std::thread> threads_;
    std::atomic<int> ready_{0}, done_{0};
    std::atomic<unsigned> round_{0};
    std::atomic<bool> quit_{false};
};

void steadyThreads(benchmark::State &state, Impl impl, Mix mix)
{
    pin(0);
    const int n = static_cast<int>(state.range(0));
    SharedSpace shared;
    Team team(n, [=](int i) { return std::make_unique<Steady>(impl, mix, 11 + static_cast<unsigned>(i)); });
    for (auto _ : state)
        state.SetIterationTime(team.round());
    state.SetItemsProcessed(state.iterations() * kStepsPerRound);
}

// ---- Statistics while other threads hold caches ----------------------------------------

// Threads that fill a cache of the shared mspace each and then sleep.
class Holders {
public:
    explicit Holders(int n)
    {
        for (int i = 0; i < n; i++)
            threads_.emplace_back([this] {
                std::vector<void *> blocks;
                for (int k = 0; k < 200; k++)
                    blocks.push_back(msMallocAt(sharedSpace(), 16 + (k * 13) % 224, nullptr));
                for (size_t k = 0; k < blocks.size(); k += 2)
                    msFreeAt(sharedSpace(), blocks[k], nullptr);
                std::unique_lock<std::mutex> lock(mutex_);
                ready_++;
                changed_.notify_all();
                changed_.wait(lock, [this] { return quit_; });
                lock.unlock();
                for (size_t k = 1; k < blocks.size(); k += 2)
                    msFreeAt(sharedSpace(), blocks[k], nullptr);
            });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_ == n; });
    }
    ~Holders()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        }
        for (std::thread &t : threads_)
            t.join();
    }

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;
    bool quit_ = false;
};

void statsWithCaches(benchmark::State &state)
{
    SharedSpace shared;
    Holders holders(static_cast<int>(state.range(0)));
    u8 amount, count;
    for (auto _ : state) {
        msMSpaceStats(sharedSpace(), &amount, &count);
        benchmark::DoNotOptimize(count);
    }
}

std::string systemName()
{
    const char *name = getenv("VELMO_BENCH_SYSTEM");
    return name != nullptr && name[0] != '\0' ? name : "glibc";
}

void threadCounts(benchmark::internal::Benchmark *b)
{
    for (int t : {1, 2, 4, 8})
        if (static_cast<size_t>(t) < processors().size() || t == 1)
            b->Arg(t);
    b->ArgName("threads")->UseManualTime();
}

}  // namespace

int main(int argc, char **argv)
{
    // The global mspace is made at load time only with USE_OS_MALLOC=0:
    // run again so.
    const char *use = getenv("USE_OS_MALLOC");
    if (use == nullptr || strcmp(use, "0") != 0) {
        setenv("USE_OS_MALLOC", "0", 1);
        execv("/proc/self/exe", argv);
        perror("mspace_threads_bench: execv");
        return 1;
    }
    const bool velmoRows = getenv("VELMO_BENCH_SYSTEM") == nullptr;
    struct Row {
        const char *name;
        Impl impl;
    };
    const Row rows[] = {{"velmo", Impl::NonLocking},
                        {"velmo_own", Impl::OwnLocking},
                        {"velmo_shared", Impl::Shared},
                        {"velmo_global", Impl::Global}};
    struct Workload {
        const char *family;
        Mix mix;
    };
    for (const Workload w : {Workload{"threads_16_240", Mix::Small}, Workload{"threads_8_64k", Mix::Wide}}) {
        const Mix mix = w.mix;
        if (velmoRows)
            for (const Row &r : rows)
                threadCounts(benchmark::RegisterBenchmark(
                    (std::string(w.family) + "/" + r.name).c_str(),
                    [impl = r.impl, mix](benchmark::State &s) { steadyThreads(s, impl, mix); }));
        threadCounts(benchmark::RegisterBenchmark(
            (std::string(w.family) + "/" + systemName()).c_str(),
            [mix](benchmark::State &s) { steadyThreads(s, Impl::System, mix); }));
    }
    if (velmoRows)
        benchmark::RegisterBenchmark("stats_with_caches/velmo_shared", statsWithCaches)
            ->ArgName("holders")
            ->Arg(1)
            ->Arg(16);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
