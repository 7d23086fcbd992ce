// SPDX-License-Identifier: Apache-2.0
// What an enabled log line costs when it goes to a log file on a memory
// file system: a line with level and module decorations (word 3), one and
// four threads on one stream. Peers: spdlog's file sink with the same
// pattern, flushed after every line; fprintf plus fflush; and the physical
// limit, one write system call of a line formatted in advance.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "logging_internal.h"

#ifdef VELMO_BENCH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

std::string logPath(const char *impl)
{
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/velmo-log-bench-" + std::to_string(getpid()) + "-" + impl + ".log";
}

const char kText[] = "allocated region of the heap";

// ---- velmo: the log site of libvelutil's own module ---------------------

log_output velmoFile;

void velmoSetup(const benchmark::State &)
{
    velmoFile = register_stream(logPath("velmo").c_str());
    set_stream(&_loggers.loggers[DBG_UTIL], velmoFile);
    logStoreMsgLevel(&_logLevels[DBG_UTIL], MSG_INFO);
}

void velmoTeardown(const benchmark::State &)
{
    set_stream(&_loggers.loggers[DBG_UTIL], stderr);
    unlink(logPath("velmo").c_str());
}

void enabledLine_velmo(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state)
        LOG_MSG(DBG_UTIL, MSG_INFO, "%s %d\n", kText, ++value);
}
BENCHMARK(enabledLine_velmo)->Name("log_line_to_file/velmo")->Setup(velmoSetup)->Teardown(velmoTeardown);
BENCHMARK(enabledLine_velmo)->Name("log_line_to_file/velmo")->Setup(velmoSetup)->Teardown(velmoTeardown)->Threads(4);

// ---- fprintf and fflush -------------------------------------------------

FILE *stdioFile;

void stdioSetup(const benchmark::State &) { stdioFile = fopen(logPath("stdio").c_str(), "w"); }

void stdioTeardown(const benchmark::State &)
{
    fclose(stdioFile);
    unlink(logPath("stdio").c_str());
}

void enabledLine_stdio(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state) {
        fprintf(stdioFile, "[%-5.5s][%-7.7s] %s %d\n", "INFO", "util", kText, ++value);
        fflush(stdioFile);
    }
}
BENCHMARK(enabledLine_stdio)->Name("log_line_to_file/fprintf_fflush")->Setup(stdioSetup)->Teardown(stdioTeardown);
BENCHMARK(enabledLine_stdio)->Name("log_line_to_file/fprintf_fflush")->Setup(stdioSetup)->Teardown(stdioTeardown)->Threads(4);

// ---- the physical limit: one write of a ready line ----------------------

int rawFd = -1;

void rawSetup(const benchmark::State &)
{
    rawFd = open(logPath("write").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
}

void rawTeardown(const benchmark::State &)
{
    close(rawFd);
    unlink(logPath("write").c_str());
}

void enabledLine_write(benchmark::State &state)
{
    char line[128];
    const int len = snprintf(line, sizeof line, "[INFO ][util   ] %s %d\n", kText, 12345);
    for (auto _ : state)
        benchmark::DoNotOptimize(write(rawFd, line, static_cast<size_t>(len)));
}
BENCHMARK(enabledLine_write)->Name("log_line_to_file/write_syscall")->Setup(rawSetup)->Teardown(rawTeardown);
BENCHMARK(enabledLine_write)->Name("log_line_to_file/write_syscall")->Setup(rawSetup)->Teardown(rawTeardown)->Threads(4);

// ---- spdlog: basic file sink, same pattern, flushed after every line ----

#ifdef VELMO_BENCH_SPDLOG
std::shared_ptr<spdlog::logger> spdLogger;

void spdlogSetup(const benchmark::State &)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(logPath("spdlog"), true);
    spdLogger = std::make_shared<spdlog::logger>("util", sink);
    spdLogger->set_pattern("[%-5l][%-7n] %v");
    spdLogger->set_level(spdlog::level::info);
    spdLogger->flush_on(spdlog::level::trace);
}

void spdlogTeardown(const benchmark::State &)
{
    spdLogger.reset();
    unlink(logPath("spdlog").c_str());
}

void enabledLine_spdlog(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state)
        spdLogger->info("{} {}", kText, ++value);
}
BENCHMARK(enabledLine_spdlog)->Name("log_line_to_file/spdlog")->Setup(spdlogSetup)->Teardown(spdlogTeardown);
BENCHMARK(enabledLine_spdlog)->Name("log_line_to_file/spdlog")->Setup(spdlogSetup)->Teardown(spdlogTeardown)->Threads(4);
#endif

}  // namespace

BENCHMARK_MAIN();
