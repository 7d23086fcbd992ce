// SPDX-License-Identifier: Apache-2.0
// The clocks against a direct clock_gettime (through the vDSO),
// std::chrono and a bare rdtsc; and a processor feature query against a
// bare load of a global.
//
// Rows: counter_time/<impl>, nanos/<impl>, millis/<impl>, cpu_query/<impl>.

#include <benchmark/benchmark.h>

#include <sys/time.h>
#include <time.h>
#include <x86intrin.h>

#include <chrono>

#include "osal_cpu.h"
#include "osal_timing.h"

namespace {

// Each function here is a benchmark body: its setup runs before the state loop, only the loop is
// timed, and DoNotOptimize keeps the compiler from dropping a result that nothing reads. The
// registrations at the end tie the bodies to rows grouped by the question asked, so one body can
// be the baseline in several groups. This one takes its clock as an argument, which lets it serve
// both the monotonic and the realtime rows.
void clockGettime(benchmark::State &state, clockid_t clock)
{
    for (auto _ : state) {
        timespec now;
        clock_gettime(clock, &now);
        benchmark::DoNotOptimize(now);
    }
}

template <typename Clock>
void chronoNow(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Clock::now());
}

void rdtsc(benchmark::State &state)
{
    // No fence surrounds the read, so the processor may overlap it with neighbouring instructions;
    // the row shows the bare cost of raw ticks, without conversion to time.
    for (auto _ : state)
        benchmark::DoNotOptimize(__rdtsc());
}

void counterTime(benchmark::State &state)
{
    // Initialising ahead of the loop keeps its cost out of the time per iteration.
    timingInit();
    for (auto _ : state)
        benchmark::DoNotOptimize(timingGetCounterTime());
}

void nanos(benchmark::State &state)
{
    timingInit();
    for (auto _ : state)
        benchmark::DoNotOptimize(timingGetCurrentTimeNanos());
}

void millis(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(timingGetCurrentTimeMillis());
}

void gettimeofdayMillis(benchmark::State &state)
{
    for (auto _ : state) {
        timeval now;
        gettimeofday(&now, nullptr);
        benchmark::DoNotOptimize(now);
    }
}

void cpuQuery(benchmark::State &state)
{
    cpuSystemInit();
    for (auto _ : state)
        benchmark::DoNotOptimize(cpuHasSSE4_2());
}

// Nothing writes this flag, so a plain read could be folded to a constant; the volatile access in
// globalLoad forces the load.
bool featureFlag = true;

void globalLoad(benchmark::State &state)
{
    for (auto _ : state) {
        // A fresh load each time, as a caller's test of a global would be.
        benchmark::DoNotOptimize(*static_cast<volatile bool *>(&featureFlag));
    }
}

BENCHMARK(counterTime)->Name("counter_time/velmo");
BENCHMARK_CAPTURE(clockGettime, monotonic, CLOCK_MONOTONIC)->Name("counter_time/clock_gettime");
BENCHMARK(chronoNow<std::chrono::steady_clock>)->Name("counter_time/steady_clock");
BENCHMARK(rdtsc)->Name("counter_time/rdtsc");

BENCHMARK(nanos)->Name("nanos/velmo");
// Registered again under another name, so that a filter on one group also runs its baselines.
BENCHMARK_CAPTURE(clockGettime, monotonic, CLOCK_MONOTONIC)->Name("nanos/clock_gettime");
BENCHMARK(chronoNow<std::chrono::steady_clock>)->Name("nanos/steady_clock");
BENCHMARK(rdtsc)->Name("nanos/rdtsc");

BENCHMARK(millis)->Name("millis/velmo");
BENCHMARK_CAPTURE(clockGettime, realtime, CLOCK_REALTIME)->Name("millis/clock_gettime");
BENCHMARK(gettimeofdayMillis)->Name("millis/gettimeofday");
BENCHMARK(chronoNow<std::chrono::system_clock>)->Name("millis/system_clock");
BENCHMARK(chronoNow<std::chrono::steady_clock>)->Name("millis/steady_clock");
BENCHMARK(rdtsc)->Name("millis/rdtsc");

BENCHMARK(cpuQuery)->Name("cpu_query/velmo");
BENCHMARK(globalLoad)->Name("cpu_query/global_load");

}  // namespace

BENCHMARK_MAIN();
