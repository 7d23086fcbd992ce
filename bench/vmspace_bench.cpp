// SPDX-License-Identifier: Apache-2.0
// The address search of the virtual memory spaces as the process's memory
// map grows, against reading the map itself.
//
// Rows are <family>/<impl>/N, with N extra mappings in the process (pages
// of alternating protection, so that none merge):
//   search_low4g/velmo      vmsReserve and vmsFree of 16 MiB below 4 GB;
//   search_allocat4g/velmo  the same between 4 GB and 32 GB;
//   search_*/map_read       one read of /proc/self/maps into a buffer;
//   search_*/map_parse      the read and the start and end of every line.
// The search should cost a small multiple of one read of the map, growing
// linearly with N.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "osal_vmemory.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
constexpr size_t kRequest = 16u << 20;

// n extra mappings, made once for the largest n asked for and cut down by
// unmapping from the end.
class ExtraMappings {
public:
    void resize(size_t n)
    {
        if (base_ == nullptr) {
            base_ = static_cast<char *>(mmap(nullptr, 2 * kMax * kPage, PROT_NONE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
            if (base_ == MAP_FAILED)
                abort();
        }
        for (size_t i = 0; i < kMax; i++)
            mprotect(base_ + 2 * i * kPage, kPage, i < n ? PROT_READ : PROT_NONE);
    }
    static constexpr size_t kMax = 30000;

private:
    char *base_ = nullptr;
};

ExtraMappings extra;

void search(benchmark::State &state, PMAspect aspect)
{
    extra.resize(static_cast<size_t>(state.range(0)));
    VMSpaceP ps = vmsCreate();
    vmsSetAspect(ps, aspect, true);
    vmsSetShiftedAmount(ps, 3);
    for (auto _ : state) {
        size_t size = kRequest;
        pages p = vmsReserve(ps, &size);
        if (p == nullptr) {
            state.SkipWithError("no reservation");
            break;
        }
        vmsFree(ps, p, size);
    }
    vmsDestroy(ps);
}

std::vector<char> text(64u << 20);

size_t readMap()
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    size_t n = 0;
    ssize_t got;
    while ((got = read(fd, text.data() + n, text.size() - 1 - n)) > 0)
        n += static_cast<size_t>(got);
    close(fd);
    text[n] = 0;
    return n;
}

void mapRead(benchmark::State &state)
{
    extra.resize(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(readMap());
}

void mapParse(benchmark::State &state)
{
    extra.resize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        readMap();
        uintptr_t sum = 0;
        for (char *line = text.data(); *line != 0;) {
            char *end;
            sum += strtoull(line, &end, 16);
            sum += strtoull(end + 1, &end, 16);
            while (*end != 0 && *end++ != '\n') {
            }
            line = end;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void counts(benchmark::internal::Benchmark *b)
{
    for (int64_t n : {100, 1000, 10000, 30000})
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK_CAPTURE(search, low4g, VMS_LOW4GB)->Name("search_low4g/velmo")->Apply(counts);
BENCHMARK(mapRead)->Name("search_low4g/map_read")->Apply(counts);
BENCHMARK(mapParse)->Name("search_low4g/map_parse")->Apply(counts);
BENCHMARK_CAPTURE(search, allocat4g, VMS_ALLOCAT4GB)->Name("search_allocat4g/velmo")->Apply(counts);
BENCHMARK(mapRead)->Name("search_allocat4g/map_read")->Apply(counts);
BENCHMARK(mapParse)->Name("search_allocat4g/map_parse")->Apply(counts);

BENCHMARK_MAIN();
