// SPDX-License-Identifier: Apache-2.0
// The pause an allocating thread sees while a usage report of all mspaces
// holds their mutexes, as the number of mspaces and of live blocks grows,
// against the statistics calls of glibc's malloc over the same number of
// live blocks (which hold its arena locks while they run).
//
// Rows are gather_pause/<impl>/<mspaces>/<blocks per mspace>:
//   velmo              hard report of all mspaces (traced locking mspaces,
//                      walked chunk by chunk), freed again;
//   velmo_soft         the same without hard locks (nothing is busy);
//   velmo_one          the one-mspace report of each mspace in turn;
//   glibc_mallinfo2    mallinfo2() with all the blocks in glibc's heap;
//   glibc_malloc_info  malloc_info() written to /dev/null, likewise.
// A report holds every mutex for its whole run, so the time of one report
// is the longest wait it can impose on a thread allocating meanwhile.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

constexpr int kSites = 20;

// Live blocks of mixed small and medium sizes with every fourth one freed,
// so that the heap holds free chunks between blocks in use.
template <class Alloc, class Free>
std::vector<void *> populate(size_t blocks, unsigned seed, Alloc alloc, Free release)
{
    std::mt19937 rng(seed);
    std::vector<void *> live;
    live.reserve(blocks);
    for (size_t i = 0; i < blocks; i++) {
        const size_t size = rng() % 8 == 0 ? 256 + rng() % 4000 : 16 + rng() % 200;
        live.push_back(alloc(size, reinterpret_cast<CallSite>(uintptr_t{0x1000 + rng() % kSites * 64})));
    }
    for (size_t i = 0; i < blocks; i += 4) {
        release(live[i]);
        live[i] = nullptr;
    }
    return live;
}

struct Spaces {
    std::vector<mspace> spaces;
    std::vector<std::vector<void *>> blocks;
    mspace alloc;

    Spaces(int n, size_t perSpace)
    {
        alloc = msCreateStdMSpaceThreadUnsafe(1 << 20, "report allocator");
        for (int i = 0; i < n; i++) {
            mspace msp = msCreateStdMSpace(0, "reported");
            msSetTracing(msp, true);
            spaces.push_back(msp);
            blocks.push_back(populate(
                perSpace, static_cast<unsigned>(i),
                [msp](size_t size, CallSite site) { return msMallocAt(msp, size, site); },
                [msp](void *p) { msFree(msp, p); }));
        }
    }
    ~Spaces()
    {
        for (size_t i = 0; i < spaces.size(); i++) {
            for (void *p : blocks[i])
                msFree(spaces[i], p);
            msDestroyMSpace(spaces[i]);
        }
        msDestroyMSpace(alloc);
    }
};

void setCounters(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void gatherAll(benchmark::State &state, bool hard)
{
    Spaces s(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(s.alloc, hard);
        if (mu == nullptr) {
            state.SkipWithError("report refused");
            break;
        }
        benchmark::DoNotOptimize(mu->mspaces[0].malloced);
        msFreeMSpacesUsageDatabase(mu);
    }
    setCounters(state);
}

void gatherEach(benchmark::State &state)
{
    Spaces s(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        for (mspace msp : s.spaces) {
            MSpaceDatabase db = {};
            msGetMSpaceDatabase(s.alloc, msp, &db);
            benchmark::DoNotOptimize(db.malloced);
            msFreeMSpaceDatabase(s.alloc, &db);
        }
    }
    setCounters(state);
}

template <class Gather>
void glibc(benchmark::State &state, Gather gather)
{
    const size_t total = static_cast<size_t>(state.range(0) * state.range(1));
    std::vector<void *> live = populate(
        total, 1, [](size_t size, CallSite) { return malloc(size); }, [](void *p) { free(p); });
    for (auto _ : state)
        gather();
    for (void *p : live)
        free(p);
    setCounters(state);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int spaces : {1, 10, 100})
        for (int blocks : {100, 1000, 10000})
            b->Args({spaces, blocks});
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char **argv)
{
    vmmiInit();
    sizes(benchmark::RegisterBenchmark("gather_pause/velmo", [](auto &s) { gatherAll(s, true); }));
    sizes(benchmark::RegisterBenchmark("gather_pause/velmo_soft", [](auto &s) { gatherAll(s, false); }));
    sizes(benchmark::RegisterBenchmark("gather_pause/velmo_one", gatherEach));
    sizes(benchmark::RegisterBenchmark("gather_pause/glibc_mallinfo2", [](auto &s) {
        glibc(s, [] { benchmark::DoNotOptimize(mallinfo2().uordblks); });
    }));
    FILE *devnull = fopen("/dev/null", "w");
    sizes(benchmark::RegisterBenchmark("gather_pause/glibc_malloc_info", [devnull](auto &s) {
        glibc(s, [devnull] { malloc_info(0, devnull); });
    }));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fclose(devnull);
    return 0;
}
