// SPDX-License-Identifier: Apache-2.0
// What the start-up costs and what the polled counters cost.
//
// load/*: a fresh process that opens libvelosal (which loads and starts
// libvelutil and every subsystem) against one that opens an empty library;
// both include the spawn of the process, so the difference is the start-up.
//
// cpu_load/*, thread_cpu_time/*, statm/*: the counter calls that a runtime
// polls, against reading the same /proc file directly with stdio and, for
// the thread time, against the kernel's thread clock.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

#include "osal.h"
#include "osal_cpu.h"
#include "osal_thread.h"
#include "osal_timing.h"
#include "osal_vmemory.h"

extern char **environ;

namespace {

void spawnLoad(benchmark::State &state, const char *library)
{
    char *argv[] = {const_cast<char *>(VELMO_LOAD_HELPER), const_cast<char *>(library), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, VELMO_LOAD_HELPER, nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the helper could not load the library");
            return;
        }
    }
}

void BM_LoadVelmo(benchmark::State &state) { spawnLoad(state, VELMO_LIBVELOSAL); }
void BM_LoadEmpty(benchmark::State &state) { spawnLoad(state, VELMO_EMPTY_LIBRARY); }
BENCHMARK(BM_LoadVelmo)->Name("load/velmo")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoadEmpty)->Name("load/empty")->Unit(benchmark::kMicrosecond)->UseRealTime();

// The subsystems the counters use; this program links the libraries'
// objects, whose load-time start-up does not run.
struct Started {
    Started()
    {
        cpuSystemInit();
        timingInit();
        vmmiInit();
        threadInit();
        perfInit();
    }
};

template <typename Read>
void readProcFile(benchmark::State &state, const char *path, Read read)
{
    for (auto _ : state) {
        FILE *file = fopen(path, "r");
        if (file == nullptr) {
            state.SkipWithError("cannot open the file");
            return;
        }
        benchmark::DoNotOptimize(read(file));
        fclose(file);
    }
}

void BM_CpuLoadVelmo(benchmark::State &state)
{
    static Started started;
    for (auto _ : state)
        benchmark::DoNotOptimize(perfGetCPULoad(-1));
}
void BM_CpuLoadProc(benchmark::State &state)
{
    readProcFile(state, "/proc/stat", [](FILE *f) {
        unsigned long user, nice, system, idle;
        return fscanf(f, "cpu %lu %lu %lu %lu", &user, &nice, &system, &idle) + user;
    });
}
BENCHMARK(BM_CpuLoadVelmo)->Name("cpu_load/velmo");
BENCHMARK(BM_CpuLoadProc)->Name("cpu_load/proc");

void BM_ThreadTimeVelmo(benchmark::State &state)
{
    static Started started;
    u8 user, system;
    for (auto _ : state) {
        benchmark::DoNotOptimize(perfGetOSThreadCPUTime(0, &user, &system));
        benchmark::DoNotOptimize(user);
    }
}
void BM_ThreadTimeProc(benchmark::State &state)
{
    readProcFile(state, "/proc/thread-self/stat", [](FILE *f) {
        char line[1024];
        return fgets(line, sizeof line, f) != nullptr ? line[0] : 0;
    });
}
void BM_ThreadTimeClock(benchmark::State &state)
{
    struct timespec ts;
    for (auto _ : state) {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_ThreadTimeVelmo)->Name("thread_cpu_time/velmo");
BENCHMARK(BM_ThreadTimeProc)->Name("thread_cpu_time/proc");
BENCHMARK(BM_ThreadTimeClock)->Name("thread_cpu_time/clock_gettime");

void BM_StatmVelmo(benchmark::State &state)
{
    static Started started;
    u8 virt, phys;
    for (auto _ : state) {
        benchmark::DoNotOptimize(perfGetMemInfo(&virt, &phys, nullptr));
        benchmark::DoNotOptimize(virt);
    }
}
void BM_StatmProc(benchmark::State &state)
{
    readProcFile(state, "/proc/self/statm", [](FILE *f) {
        unsigned long size, resident;
        return fscanf(f, "%lu %lu", &size, &resident) + size;
    });
}
BENCHMARK(BM_StatmVelmo)->Name("statm/velmo");
BENCHMARK(BM_StatmProc)->Name("statm/proc");

}  // namespace

BENCHMARK_MAIN();
