// SPDX-License-Identifier: Apache-2.0
// The calibration of the time-stamp counter: its cost, and its error in
// parts per million against a reference measured over ten seconds. Two
// forms: as at load (the measured rate snapped to the system's "cpu MHz"
// figure when within 50 MHz) and as measured alone (no system figure).
//
// Rows: calibration/velmo (snapped), calibration/velmo_measured; the
// counters error_ppm give the error of the last calibration.

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>

#include "clock_pair.h"
#include "osal_cpu.h"
#include "timing_internal.h"

namespace {

// The counter's rate over ten seconds of the monotonic clock.
double referenceHz()
{
    static double hz = 0;
    if (hz == 0) {
        const ClockPair start = clockPairNow(timingGetProcessorTime, 200);
        const timespec pause = {10, 0};
        nanosleep(&pause, nullptr);
        const ClockPair end = clockPairNow(timingGetProcessorTime, 200);
        hz = (end.counter - start.counter) * 1e9 /
             static_cast<double>(end.monotonicNs - start.monotonicNs);
    }
    return hz;
}

ProcessorTime noSystemFigure() { return 0; }

void calibrate(benchmark::State &state, bool measuredOnly)
{
    const double reference = referenceHz();
    if (measuredOnly)
        fastTimeSources.processorFrequency = noSystemFigure;
    double hz = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(hz = timingGetFastTimeFreqPlatform());
    fastTimeSources.processorFrequency = timingGetProcessorFrequency;
    state.counters["error_ppm"] = (hz / reference - 1.0) * 1e6;
    state.counters["calibrated_MHz"] = hz / 1e6;
    state.counters["reference_MHz"] = reference / 1e6;
}

BENCHMARK_CAPTURE(calibrate, snapped, false)->Name("calibration/velmo")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(calibrate, measured, true)
    ->Name("calibration/velmo_measured")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    // Linked from the archives, the library's start-up does not run.
    cpuSystemInit();
    timingInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
