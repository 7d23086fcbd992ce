// SPDX-License-Identifier: Apache-2.0
// The walk of the process memory map as it grows from a thousand to a
// hundred thousand mappings, against reading /proc/self/maps whole and
// counting its lines with memchr. The time per line must stay flat.
//
// Rows: map_walk/<impl>/<mappings>; the counter lines_per_second.
// A hundred thousand mappings exceed the kernel's default limit
// (vm.max_map_count); as root the run raises it and puts it back.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "osal_vmemory.h"

namespace {

constexpr const char *kMapCount = "/proc/sys/vm/max_map_count";

// Holds the process at about n mappings: one reservation whose every
// other page is made readable, so that no two neighbours merge.
class Mappings {
public:
    void resize(size_t n)
    {
        if (base_ != nullptr)
            munmap(base_, 2 * pages_ * page_);
        pages_ = n;
        base_ = static_cast<char *>(mmap(nullptr, 2 * n * page_, PROT_NONE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        for (size_t i = 0; i < n; i++)
            mprotect(base_ + 2 * i * page_, page_, PROT_READ);
    }

private:
    char *base_ = nullptr;
    size_t pages_ = 0;
    const size_t page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
} mappings;

size_t walk()
{
    VMMapIterP iter = vmMapIterCreate();
    size_t lines = 0;
    while (vmMapIterNext(iter) == OSAL_OK)
        lines++;
    vmMapIterDestroy(iter);
    return lines;
}

size_t readAndCount()
{
    static std::vector<char> buffer(1 << 16);
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    size_t used = 0;
    for (;;) {
        if (used == buffer.size())
            buffer.resize(2 * buffer.size());
        const ssize_t got = read(fd, buffer.data() + used, buffer.size() - used);
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
    }
    close(fd);
    size_t lines = 0;
    for (const char *p = buffer.data(), *end = p + used;
         (p = static_cast<const char *>(memchr(p, '\n', end - p))) != nullptr; p++)
        lines++;
    return lines;
}

template <size_t (*Read)()>
void mapWalk(benchmark::State &state)
{
    mappings.resize(static_cast<size_t>(state.range(0)));
    size_t lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = Read());
    if (lines < static_cast<size_t>(state.range(0)))
        state.SkipWithError("the kernel refused that many mappings");
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

#define MAP_ROW(fn, impl) \
    BENCHMARK(fn)->Name("map_walk/" impl)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)

MAP_ROW(mapWalk<walk>, "velmo");
MAP_ROW(mapWalk<readAndCount>, "memchr");

}  // namespace

int main(int argc, char **argv)
{
    long limit = 0;
    std::ifstream(kMapCount) >> limit;
    const bool raised = limit > 0 && limit < 300000 && (std::ofstream(kMapCount) << 300000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (raised)
        std::ofstream(kMapCount) << limit;
    return 0;
}
