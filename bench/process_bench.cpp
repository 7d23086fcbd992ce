// SPDX-License-Identifier: Apache-2.0
// Process enumeration at 100, 1,000 and 10,000 processes: the library's
// walk (name, executable path and command line of each), the same reads
// made directly with getdents64 and openat, and "ps -eo pid,comm,args".
// The benchmark runs as process 1 of a private PID namespace when it can
// (unshare -pf --mount-proc), so the processes are exactly the benchmark
// and its children; the counter "per_process" is the time per process.
// All rows are wall-clock times, since ps runs in a process of its own.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "osal_process.h"

namespace {

constexpr char kNamespaceMark[] = "VELMO_BENCH_IN_PID_NAMESPACE";
constexpr size_t kChildStack = 16 * 1024;

// The children: processes sharing the benchmark's memory (clone with
// CLONE_VM), each parked in pause() on a small stack of its own. They make
// the system call themselves, so that they never touch the C library's
// per-thread state, which they share with the benchmark's main thread.
long rawPause()
{
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(static_cast<long>(SYS_pause)) : "rcx", "r11", "memory");
    return result;
}

int parked(void *)
{
    for (;;)
        rawPause();
}

class ChildPool {
public:
    ~ChildPool() { resize(0); }

    // Grows or shrinks the pool to n children; false when a clone fails.
    bool resize(size_t n)
    {
        while (pids_.size() > n) {
            kill(pids_.back(), SIGKILL);
            waitpid(pids_.back(), nullptr, __WALL);
            pids_.pop_back();
        }
        while (pids_.size() < n) {
            void *stack = mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (stack == MAP_FAILED)
                return false;
            const pid_t pid =
                clone(parked, static_cast<char *>(stack) + kChildStack, CLONE_VM | SIGCHLD, nullptr);
            if (pid < 0)
                return false;
            pids_.push_back(pid);
        }
        return true;
    }

private:
    std::vector<pid_t> pids_;
};

ChildPool pool;

// The processes a walk meets: the children, and this process.
size_t processesFor(const benchmark::State &state)
{
    return static_cast<size_t>(state.range(0)) + 1;
}

bool prepare(benchmark::State &state)
{
    if (!pool.resize(static_cast<size_t>(state.range(0)))) {
        state.SkipWithError("cannot start the child processes");
        return false;
    }
    return true;
}

void finish(benchmark::State &state, size_t seen)
{
    state.counters["processes"] = static_cast<double>(seen);
    state.counters["per_process"] = benchmark::Counter(
        static_cast<double>(seen),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void walkVelmo(benchmark::State &state)
{
    if (!prepare(state))
        return;
    size_t seen = 0;
    for (auto _ : state) {
        ProcessesIteratorP it = nullptr;
        if (processIteratorCreate(&it) != OSAL_OK) {
            state.SkipWithError("processIteratorCreate failed");
            return;
        }
        seen = 0;
        for (; processIteratorIsValid(it); processIteratorStep(it)) {
            ProcessInfoP info = nullptr;
            processIteratorGetCurrent(it, &info);
            benchmark::DoNotOptimize(info->commandLine);
            seen++;
        }
        processIteratorDestroy(it);
    }
    finish(state, seen);
}

// The same reads with the bare system calls: the directory in 32 KiB
// batches, then per process the stat text (name between the parentheses),
// the exe link and the command line.
size_t readAll(int fd, char *buf, size_t len)
{
    size_t used = 0;
    ssize_t n;
    while (used < len && (n = read(fd, buf + used, len - used)) > 0)
        used += static_cast<size_t>(n);
    return used;
}

void readProcess(int proc, const char *name)
{
    char path[64], text[4096];
    snprintf(path, sizeof path, "%s/stat", name);
    int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const size_t n = readAll(fd, text, sizeof text);
        close(fd);
        benchmark::DoNotOptimize(memrchr(text, ')', n));
    }
    snprintf(path, sizeof path, "%s/exe", name);
    benchmark::DoNotOptimize(readlinkat(proc, path, text, sizeof text));
    snprintf(path, sizeof path, "%s/cmdline", name);
    fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        benchmark::DoNotOptimize(readAll(fd, text, sizeof text));
        close(fd);
    }
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

void walkGetdents(benchmark::State &state)
{
    if (!prepare(state))
        return;
    alignas(8) static char batch[32 * 1024];
    size_t seen = 0;
    for (auto _ : state) {
        const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        seen = 0;
        long n;
        while ((n = syscall(SYS_getdents64, proc, batch, sizeof batch)) > 0) {
            for (long off = 0; off < n;) {
                const auto *d = reinterpret_cast<const LinuxDirent64 *>(batch + off);
                off += d->d_reclen;
                if (d->d_name[0] < '1' || d->d_name[0] > '9')
                    continue;
                readProcess(proc, d->d_name);
                seen++;
            }
        }
        close(proc);
    }
    finish(state, seen);
}

void walkPs(benchmark::State &state)
{
    if (!prepare(state))
        return;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execlp("ps", "ps", "-eo", "pid,comm,args", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ps -eo pid,comm,args failed");
            return;
        }
    }
    // ps itself is one more process in the list (and, outside a private
    // namespace, every other process of the machine: a lower bound).
    finish(state, processesFor(state) + 1);
}

void counts(benchmark::internal::Benchmark *b)
{
    b->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(walkVelmo)->Name("processes/velmo")->Apply(counts);
BENCHMARK(walkGetdents)->Name("processes/getdents_openat")->Apply(counts);
BENCHMARK(walkPs)->Name("processes/ps")->Apply(counts);

// Runs the benchmark again as process 1 of a private PID namespace, when
// the system allows one; otherwise here, among the machine's processes.
void enterPrivatePidNamespace(char **argv)
{
    if (getenv(kNamespaceMark) != nullptr || system("unshare -pf --mount-proc true >/dev/null 2>&1") != 0)
        return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    setenv(kNamespaceMark, "1", 1);
    std::vector<char *> args = {const_cast<char *>("unshare"), const_cast<char *>("-pf"),
                                const_cast<char *>("--mount-proc"), self};
    for (char **a = argv + 1; *a != nullptr; a++)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    unsetenv(kNamespaceMark);
}

}  // namespace

int main(int argc, char **argv)
{
    enterPrivatePidNamespace(argv);
    if (getpid() != 1)
        fprintf(stderr, "note: not in a private PID namespace; the machine's other processes "
                        "are walked too\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pool.resize(0);
    return 0;
}
