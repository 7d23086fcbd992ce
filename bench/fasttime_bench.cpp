// SPDX-License-Identifier: Apache-2.0
// Counter time on the time-stamp counter, as a caller reads it, against a
// bare RDTSC, an ordered LFENCE; RDTSC, clock_gettime through the vDSO and
// the raw system call; on one thread and on every processor at once.
//
// Rows: counter_time_fast/<impl>/threads:N. Fast time must be on (it is
// whenever the counter calibrates at load); the run says so otherwise.

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <thread>

#include "osal_timing.h"

namespace {

void velmo(benchmark::State &state)
{
    if (!timingGetFastTimeEnabled())
        state.SkipWithError("fast time is off: the counter did not calibrate");
    for (auto _ : state)
        benchmark::DoNotOptimize(timingGetCounterTime());
}

void rdtsc(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(__rdtsc());
}

void lfenceRdtsc(benchmark::State &state)
{
    for (auto _ : state) {
        _mm_lfence();
        benchmark::DoNotOptimize(__rdtsc());
    }
}

void clockGettime(benchmark::State &state)
{
    for (auto _ : state) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}

void rawSyscall(benchmark::State &state)
{
    for (auto _ : state) {
        timespec now;
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}

// Counter time in a realistic mix: a reading around a little work, as a
// caller timing a short section does.
template <typename Read>
void around(benchmark::State &state, Read read)
{
    unsigned sum = 0;
    for (auto _ : state) {
        const auto start = read();
        for (int i = 0; i < 20; i++)
            sum = sum * 31 + static_cast<unsigned>(i);
        benchmark::DoNotOptimize(read() - start);
    }
    benchmark::DoNotOptimize(sum);
}

const int kAll = static_cast<int>(std::thread::hardware_concurrency());

#define TIME_ROW(fn, impl)                                                     \
    BENCHMARK(fn)->Name("counter_time_fast/" impl)->Threads(1)->Threads(kAll)

TIME_ROW(velmo, "velmo");
TIME_ROW(rdtsc, "rdtsc");
TIME_ROW(lfenceRdtsc, "lfence_rdtsc");
TIME_ROW(clockGettime, "clock_gettime");
TIME_ROW(rawSyscall, "syscall");

BENCHMARK_CAPTURE(around, velmo, [] { return timingGetCounterTime(); })
    ->Name("counter_time_section/velmo");
BENCHMARK_CAPTURE(around, rdtsc, [] { return static_cast<countertime>(__rdtsc()); })
    ->Name("counter_time_section/rdtsc");
BENCHMARK_CAPTURE(around, lfence_rdtsc,
                  [] {
                      _mm_lfence();
                      return static_cast<countertime>(__rdtsc());
                  })
    ->Name("counter_time_section/lfence_rdtsc");
BENCHMARK_CAPTURE(around, clock_gettime,
                  [] {
                      timespec now;
                      clock_gettime(CLOCK_MONOTONIC, &now);
                      return static_cast<countertime>(now.tv_sec) * 1000000000 + now.tv_nsec;
                  })
    ->Name("counter_time_section/clock_gettime");

}  // namespace

BENCHMARK_MAIN();
