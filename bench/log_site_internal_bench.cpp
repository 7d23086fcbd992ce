// SPDX-License-Identifier: Apache-2.0
// What a disabled log site costs: velmo's site (one load of the module's
// level and one compare) against a bare load-and-compare of a level word
// and against spdlog's disabled call.

#include <benchmark/benchmark.h>

#include "osal_internal.h"

#ifdef VELMO_BENCH_SPDLOG
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

void disabledSite_velmo(benchmark::State &state)
{
    logStoreMsgLevel(&_logLevels[DBG_OSAL], MSG_WARN);
    int value = 0;
    for (auto _ : state) {
        LOG_MSG(DBG_OSAL, MSG_INFO, "value %d\n", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(disabledSite_velmo)->Name("disabled_log_site/velmo");

volatile int bareLevel = MSG_WARN;
int printed = 0;

void disabledSite_bare(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state) {
        if (bareLevel >= MSG_INFO)
            printed += value;
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(disabledSite_bare)->Name("disabled_log_site/bare_load_compare");

#ifdef VELMO_BENCH_SPDLOG
void disabledSite_spdlog(benchmark::State &state)
{
    auto sink = std::make_shared<spdlog::sinks::null_sink_st>();
    spdlog::logger logger("bench", sink);
    logger.set_level(spdlog::level::warn);
    int value = 0;
    for (auto _ : state) {
        logger.info("value {}", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(disabledSite_spdlog)->Name("disabled_log_site/spdlog");
#endif

}  // namespace

BENCHMARK_MAIN();
