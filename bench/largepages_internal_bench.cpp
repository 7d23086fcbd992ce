// SPDX-License-Identifier: Apache-2.0
// Committing large-page memory (zeroing a fresh window of the huge-page
// file) per gibibyte, against memset of fresh ordinary pages and against
// mappings populated by the kernel (MAP_POPULATE, ordinary and huge pages).
//
// Rows: large_commit/<impl>, bytes_per_second. Needs root: the run makes
// a private mount namespace with a huge-page file system at
// /mnt/hugepages and raises the huge-page pool for its length, under the
// lock the tests take, and restores it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "vmemory_internal.h"

namespace {

constexpr size_t kLarge = 0x200000;
constexpr size_t kBytes = 64u << 20;
constexpr long kPoolPages = 2 * kBytes / kLarge;
constexpr const char *kPool = "/proc/sys/vm/nr_hugepages";
constexpr const char *kPoolLock = "/tmp/velmo-hugepage-pool.lock";

bool ready = false;

char *reserveAligned(size_t bytes)
{
    void *raw = mmap(nullptr, bytes + kLarge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(raw) + kLarge - 1) & ~(kLarge - 1));
}

void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void velmo(benchmark::State &state)
{
    if (!ready) {
        state.SkipWithError("no huge-page file system (needs root and huge pages)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        char *p = reserveAligned(kBytes);
        if (vmmiConvertToAllocatedLarge(p, 0, kBytes, 0, VMF_READ | VMF_WRITE) != p) {
            state.SkipWithError("conversion failed");
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(vmmiCommitAsLarge(p, kBytes, 0, VMF_READ | VMF_WRITE));
        state.PauseTiming();
        vmmiFreeLarge(p, kBytes);
        state.ResumeTiming();
    }
    setBytes(state);
}

void memsetFresh(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        void *p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        state.ResumeTiming();
        memset(p, 0, kBytes);
        benchmark::ClobberMemory();
        state.PauseTiming();
        munmap(p, kBytes);
        state.ResumeTiming();
    }
    setBytes(state);
}

void populate(benchmark::State &state, int extra)
{
    for (auto _ : state) {
        void *p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE | extra, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mapping refused");
            break;
        }
        state.PauseTiming();
        munmap(p, kBytes);
        state.ResumeTiming();
    }
    setBytes(state);
}

BENCHMARK(velmo)->Name("large_commit/velmo")->Unit(benchmark::kMillisecond);
BENCHMARK(memsetFresh)->Name("large_commit/memset")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(populate, small, 0)->Name("large_commit/map_populate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(populate, huge, MAP_HUGETLB)
    ->Name("large_commit/map_populate_hugetlb")
    ->Unit(benchmark::kMillisecond);

// The mount and the pool for the run; false when either is refused.
bool setUp()
{
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/mnt", "tmpfs", 0, "size=1M") == 0 && mkdir("/mnt/hugepages", 0755) == 0 &&
           mount("none", "/mnt/hugepages", "hugetlbfs", 0, "pagesize=2M") == 0 &&
           vmmiInitLargePages() == OSAL_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    // Linked from the archives, the library's start-up does not run.
    vmmiInit();
    const int lock = open(kPoolLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    long pool = -1;
    if (lock >= 0 && flock(lock, LOCK_EX) == 0)
        std::ifstream(kPool) >> pool;
    const bool raised = pool >= 0 && (std::ofstream(kPool) << pool + kPoolPages);
    ready = raised && setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (raised)
        std::ofstream(kPool) << pool;
    if (lock >= 0)
        close(lock);
    return 0;
}
