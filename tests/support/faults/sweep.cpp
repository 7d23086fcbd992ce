// SPDX-License-Identifier: Apache-2.0
/*
 * sweep.cpp - runs a fault scenario once for every fault the injector can
 * put into it, one fault per run.
 *
 *   fault_sweep [--huge-pages N] INJECTOR SCENARIO [ARGS...]
 *
 * First a census run, with the injector only counting, learns which of
 * the wrapped calls (fault_calls.h) the scenario's steps make. Then, for
 * each such call and each fault listed for it, the scenario runs with its
 * 1st, 2nd, ... call failing that way, until a run no longer reaches that
 * many calls. Every run must exit 0: the scenario checked each failure
 * against what the operation promises, retried it, and found nothing left
 * over; in a sanitizer build LeakSanitizer's exit status shows a leak. A
 * run may instead abort, if the scenario declared that this fault aborts
 * the process (velmo_fault_expect_abort) and the output shows the text it
 * gave.
 *
 * --huge-pages N raises the kernel's huge-page pool by N pages for the
 * sweep, as root (hugepage_pool.h: under the lock the large-page tests
 * share, set back at the end); without it the scenario sees no huge pages.
 *
 * VELMO_FAULT_ONLY=call[,call...] limits the sweep to those calls (for
 * working on one). Each failing run is printed with the environment that
 * repeats it by hand.
 *
 * To add an area: write tests/faults/<area>.cpp (see scenario.h); the
 * build makes it a program and a CTest test that runs this sweep on it
 * (tests/faults.cmake).
 */

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_calls.h"
#include "hugepage_pool.h"

using namespace velmo_fault;

extern char **environ;

namespace {

constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr size_t kFailuresShown = 8;
constexpr uint64_t kMostPoints = 20000;  // per call and fault: a runaway guard

struct Fault {
    uint32_t call = kCalls;  // none: the census
    uint64_t nth = 0;
    std::string mode;
};

struct Run {
    int status = -1;
    bool timedOut = false;
    Report report{};
    std::string output;
};

struct Sweep {
    std::string injector;
    std::vector<std::string> scenario;
    std::string workDir;
    size_t failures = 0;
};

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string environmentOf(const Fault &f)
{
    if (f.call == kCalls)
        return "";
    return "VELMO_FAULT_CALL=" + std::string(kCallInfo[f.call].name) +
           " VELMO_FAULT_NTH=" + std::to_string(f.nth) + " VELMO_FAULT_MODE=" + f.mode;
}

// The child's environment: ours, the injector preloaded first (before a
// sanitizer runtime, which must then not insist on coming first), and the
// fault.
std::vector<std::string> childEnvironment(const Sweep &s, const Fault &f, const std::string &report)
{
    std::vector<std::string> env;
    std::string preload = s.injector, asan = "verify_asan_link_order=0";
    for (char **e = environ; *e != nullptr; e++) {
        const std::string var = *e;
        if (var.rfind("VELMO_FAULT_", 0) == 0)
            continue;
        if (var.rfind("LD_PRELOAD=", 0) == 0)
            preload += ":" + var.substr(11);
        else if (var.rfind("ASAN_OPTIONS=", 0) == 0)
            asan = var.substr(13) + ":" + asan;
        else
            env.push_back(var);
    }
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back("VELMO_FAULT_REPORT=" + report);
    if (f.call != kCalls) {
        env.push_back("VELMO_FAULT_CALL=" + std::string(kCallInfo[f.call].name));
        env.push_back("VELMO_FAULT_NTH=" + std::to_string(f.nth));
        env.push_back("VELMO_FAULT_MODE=" + f.mode);
    }
    return env;
}

Run runOnce(const Sweep &s, const Fault &f)
{
    const std::string report = s.workDir + "/report";
    const std::string output = s.workDir + "/output";
    unlink(report.c_str());
    std::vector<std::string> env = childEnvironment(s, f, report);
    std::vector<char *> envp, argv;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = s.scenario;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Run run;
    const pid_t child = fork();
    if (child < 0) {
        perror("fault_sweep: fork");
        exit(2);
    }
    if (child == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0)
            _exit(126);
        // The same layout in every run, so that a run repeats by hand
        // (under setarch -R) and the calls counted do not vary with where
        // the kernel happened to place a mapping.
        personality(ADDR_NO_RANDOMIZE);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (waitpid(child, &run.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &run.status, 0);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string bytes = readFile(report);
    if (bytes.size() == sizeof(Report))
        memcpy(&run.report, bytes.data(), sizeof(Report));
    run.output = readFile(output);
    return run;
}

bool aborted(int status)
{
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT);
}

// Empty when the run did what it must, else what went wrong.
std::string verdict(const Run &run)
{
    if (run.timedOut)
        return "did not end within the time limit";
    if (memcmp(run.report.magic, kReportMagic, sizeof kReportMagic) != 0)
        return "left no report: the injector was not loaded";
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        return "";
    const std::string expected = run.report.abortText;
    if (aborted(run.status) && !expected.empty()) {
        if (run.output.find(expected) != std::string::npos)
            return "";
        return "aborted without the expected text \"" + expected + "\"";
    }
    if (WIFSIGNALED(run.status))
        return "died of signal " + std::to_string(WTERMSIG(run.status)) + " (" +
               strsignal(WTERMSIG(run.status)) + ")";
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCheckFailed)
        return "a check of the scenario failed";
    return "exited " + std::to_string(WEXITSTATUS(run.status)) + " (a sanitizer's report?)";
}

// The last lines of a run's output.
std::string tail(const std::string &text, size_t lines)
{
    size_t at = text.size();
    for (size_t n = 0; at > 0 && n <= lines; n++)
        at = text.rfind('\n', at - 1) == std::string::npos ? 0 : text.rfind('\n', at - 1);
    return text.substr(at);
}

void reportFailure(Sweep &s, const Fault &f, const Run &run, const std::string &why)
{
    if (s.failures++ >= kFailuresShown)
        return;
    printf("FAILED: %s: %s\n  repeat: setarch -R env %s VELMO_FAULT_TRACE=1 "
           "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=%s",
           environmentOf(f).c_str(), why.c_str(), environmentOf(f).c_str(), s.injector.c_str());
    for (const std::string &a : s.scenario)
        printf(" %s", a.c_str());
    printf(" 2>err\n%s\n", tail(run.output, 40).c_str());
}

std::vector<std::string> words(const char *text)
{
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string w; in >> w;)
        list.push_back(w);
    return list;
}

bool selected(uint32_t call)
{
    const char *only = getenv("VELMO_FAULT_ONLY");
    if (only == nullptr || *only == '\0')
        return true;
    const std::string list = std::string(",") + only + ",";
    return list.find("," + std::string(kCallInfo[call].name) + ",") != std::string::npos;
}

struct Tally {
    uint64_t points = 0;    // runs in which the fault went in
    uint64_t passed = 0;
};

// Fails the nth call, n = 1, 2, ..., until a run makes fewer calls.
Tally sweepCall(Sweep &s, uint32_t call, const std::string &mode)
{
    Tally t;
    for (uint64_t n = 1; n <= kMostPoints; n++) {
        const Fault f{call, n, mode};
        const Run run = runOnce(s, f);
        const std::string why = verdict(run);
        const bool reached = run.report.calls[call] >= n;
        if (run.report.injected)
            t.points++;
        if (why.empty())
            t.passed += run.report.injected;
        else
            reportFailure(s, f, run, why);
        if (!reached)
            break;
    }
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    int first = 1;
    long hugePages = 0;
    if (argc > 2 && strcmp(argv[1], "--huge-pages") == 0) {
        hugePages = atol(argv[2]);
        first = 3;
    }
    if (argc < first + 2) {
        fprintf(stderr, "usage: %s [--huge-pages N] INJECTOR SCENARIO [ARGS...]\n", argv[0]);
        return 2;
    }
    Sweep s;
    s.injector = argv[first];
    for (int i = first + 1; i < argc; i++)
        s.scenario.push_back(argv[i]);
    std::unique_ptr<hugepage_pool::Pool> pool;
    if (hugePages > 0 && geteuid() == 0) {
        pool = std::make_unique<hugepage_pool::Pool>(hugePages);
        if (!pool->reason().empty())
            printf("no huge pages for the scenario: %s\n", pool->reason().c_str());
    }
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                      "/velmo-fault-sweep-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        perror("fault_sweep: mkdtemp");
        return 2;
    }
    s.workDir = dir;

    const Run census = runOnce(s, Fault{});
    if (const std::string why = verdict(census); !why.empty()) {
        printf("the scenario fails with no fault: %s\n%s\n", why.c_str(),
               tail(census.output, 40).c_str());
        return 1;
    }
    uint64_t seen = 0;
    for (uint32_t c = 0; c < kCalls; c++)
        seen += census.report.calls[c];
    if (seen == 0) {
        printf("the injector saw no call of the scenario's steps\n");
        return 1;
    }
    uint64_t points = 0;
    printf("%-20s %-8s %8s %8s\n", "call", "fault", "calls", "points");
    for (uint32_t c = 0; c < kCalls; c++) {
        if (census.report.calls[c] == 0 || !selected(c))
            continue;
        for (const std::string &mode : words(kCallInfo[c].faults)) {
            const Tally t = sweepCall(s, c, mode);
            points += t.points;
            printf("%-20s %-8s %8llu %8llu\n", kCallInfo[c].name, mode.c_str(),
                   static_cast<unsigned long long>(census.report.calls[c]),
                   static_cast<unsigned long long>(t.points));
            fflush(stdout);
        }
    }
    unlink((s.workDir + "/report").c_str());
    unlink((s.workDir + "/output").c_str());
    rmdir(s.workDir.c_str());
    printf("%llu injection points, %zu failed\n", static_cast<unsigned long long>(points),
           s.failures);
    return s.failures == 0 ? 0 : 1;
}
