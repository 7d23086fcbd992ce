// SPDX-License-Identifier: Apache-2.0
// What cpuInit costs a caller, next to the floor of its work: reading the
// kernel's /proc/cpuinfo once, line by line, which cpuInit does as well.
// And the two description reports.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "osal_cpu.h"

namespace {

void cpuInitVelmo(benchmark::State &state)
{
    for (auto _ : state)
        cpuInit(0);
    benchmark::DoNotOptimize(cpuInfo.noOfCores);
}
BENCHMARK(cpuInitVelmo)->Name("cpuInit/velmo");

void readCpuinfoOnce(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = fopen("/proc/cpuinfo", "re");
        char *line = nullptr;
        size_t cap = 0;
        size_t lines = 0;
        while (f != nullptr && getline(&line, &cap, f) >= 0)
            lines++;
        free(line);
        if (f != nullptr)
            fclose(f);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(readCpuinfoOnce)->Name("cpuInit/proc_cpuinfo_read");

// One report into a buffer of N bytes.
template <void (*Report)(char *, size_t), size_t N>
void report(benchmark::State &state)
{
    char buf[N];
    for (auto _ : state) {
        Report(buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(report<cpuDescribe, 128>)->Name("cpuDescribe/velmo");
BENCHMARK(report<cpuDetails, 4096>)->Name("cpuDetails/velmo");

}  // namespace

BENCHMARK_MAIN();
