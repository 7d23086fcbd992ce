// SPDX-License-Identifier: Apache-2.0
/*
 * scenario.h - what a fault scenario program is made of. A scenario runs a
 * fixed sequence of library operations, each as a step with the fault
 * injector armed around it (injector.cpp). A step that the injected fault
 * made fail is checked against what the operation promises for that
 * failure, then run again with the injector disarmed, which must succeed:
 * the library was left usable. At the end the scenario checks that no
 * descriptor and no mapping made meanwhile is left over (LeakSanitizer
 * checks the heap, in sanitizer builds).
 *
 * A scenario is also a plain program: without the injector (or with it
 * only counting) every step simply succeeds.
 *
 * Shape of a scenario:
 *
 *   int main(int argc, char **argv)
 *   {
 *       fault::begin(argv[0]);
 *       Thing t = fault::attempt("thingCreate", [] { return thingCreate(); },
 *           [](Thing t) { return t != nullptr; },            // success
 *           [](Thing t, const fault::Outcome &o) {            // the failure
 *               o.expect(t == nullptr, "a failed creation returns null");
 *               o.expectInjectedError();
 *           });
 *       ...
 *       thingDestroy(t);
 *       return fault::finish();
 *   }
 *
 * attempt() is for an operation that reads or writes something whole: an
 * interrupted or short transfer must not change its result. attemptCall()
 * is for a thin wrapper of one system call, whose failure (EINTR included)
 * is the caller's to see, and whose short transfer is a short count.
 * attemptOnce() is for an operation whose failure the library remembers
 * (a start-up made once per process), which is therefore not repeated.
 */
#ifndef VELMO_TEST_FAULT_SCENARIO_H
#define VELMO_TEST_FAULT_SCENARIO_H

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fault_calls.h"
#include "logging_funcs.h"
#include "osal.h"
#include "osal_mspace.h"

namespace fault {

// ---- The injector's controls (absent: a plain run) -----------------------------

struct Controls {
    void (*arm)(int) = [](int) {};
    void (*armThread)(int) = [](int) {};
    int (*injected)() = [] { return 0; };
    const char *(*call)() = []() -> const char * { return nullptr; };
    const char *(*mode)() = []() -> const char * { return nullptr; };
    int (*error)() = [] { return 0; };
    void (*expectAbort)(const char *) = [](const char *) {};
    void (*trackMappings)() = [] {};
    int (*mapping)(size_t, void **, size_t *) = [](size_t, void **, size_t *) { return 0; };
    int (*refusedUnmap)(void **, size_t *) = [](void **, size_t *) { return 0; };
};

template <class F>
inline void bind(F *slot, const char *name)
{
    if (void *f = dlsym(RTLD_DEFAULT, name))
        *slot = reinterpret_cast<F>(f);
}

inline Controls &controls()
{
    static Controls c = [] {
        Controls k;
        bind(&k.arm, "velmo_fault_arm");
        bind(&k.armThread, "velmo_fault_arm_thread");
        bind(&k.injected, "velmo_fault_injected");
        bind(&k.call, "velmo_fault_call");
        bind(&k.mode, "velmo_fault_mode");
        bind(&k.error, "velmo_fault_error");
        bind(&k.expectAbort, "velmo_fault_expect_abort");
        bind(&k.trackMappings, "velmo_fault_track_mappings");
        bind(&k.mapping, "velmo_fault_mapping");
        bind(&k.refusedUnmap, "velmo_fault_refused_unmap");
        return k;
    }();
    return c;
}

// The fault of this run: the call and mode, or "" when there is none.
inline std::string faultCall() { return controls().call() ? controls().call() : ""; }
inline std::string faultMode() { return controls().mode() ? controls().mode() : ""; }
// The errno the injected call failed with (0 for a short transfer).
inline int faultError() { return controls().error(); }
// An interrupted or short transfer: neither may change a whole result.
inline bool transparentFault() { return faultMode() == "EINTR" || faultMode() == "short"; }

// ---- Reporting --------------------------------------------------------------------

struct State {
    const char *name = "scenario";
    int stderrReader = -1;  // reads back what stderr received
    size_t fdsAtStart = 0;
    std::set<std::string> keptFdTargets;
    bool armThisThreadOnly = false;
};
inline State state;

[[noreturn]] inline void failv(const char *step, const char *fmt, va_list args)
{
    fprintf(stderr, "%s: step %s (fault %s %s): ", state.name, step, faultCall().c_str(),
            faultMode().c_str());
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    fflush(stderr);
    _exit(velmo_fault::kCheckFailed);
}

[[noreturn]] inline void fail(const char *step, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    failv(step, fmt, args);
}

inline void check(bool ok, const char *step, const char *fmt, ...)
{
    if (ok)
        return;
    va_list args;
    va_start(args, fmt);
    failv(step, fmt, args);
}

// What stderr received from offset on.
inline std::string stderrSince(off_t offset)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = pread(state.stderrReader, buf, sizeof buf, offset)) > 0; offset += n)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

inline off_t stderrMark() { return lseek(STDERR_FILENO, 0, SEEK_END); }

// ---- Steps --------------------------------------------------------------------------

// What one step saw.
struct Outcome {
    const char *step;
    bool injected;       // the fault went in during the step
    int error;           // osGetLastError() right after the operation
    std::string log;     // what the libraries printed meanwhile

    void expect(bool ok, const char *fmt, ...) const
    {
        if (ok)
            return;
        va_list args;
        va_start(args, fmt);
        failv(step, fmt, args);
    }
    // The last error is the injected call's errno.
    void expectInjectedError() const
    {
        expect(error == faultError(), "the last error is %d (%s), not the failed call's %d",
               error, strerror(error), faultError());
    }
    void expectLogged(const std::string &text) const
    {
        expect(log.find(text) != std::string::npos, "no log line with \"%s\"; the log said:\n%s",
               text.c_str(), log.c_str());
    }
    // The virtual memory subsystem's report of a failed system call, at
    // the info level of module osal: "<function> Failed at <unit>:<line>"
    // and the system's reason.
    void expectOsReport(const char *function) const
    {
        expectLogged(std::string("[INFO ][osal   ] ") + function + " Failed at ");
        expectLogged(std::string("[INFO ][osal   ] OS message: ") + strerror(faultError()) + " (" +
                     std::to_string(faultError()) + ")");
    }
};

// Arms the injector for the scenario's own thread only, from now on: for
// a scenario that starts threads, whose start must not be counted.
inline void armOnlyThisThread() { state.armThisThreadOnly = true; }

inline void arm(bool on)
{
    if (state.armThisThreadOnly)
        controls().armThread(on);
    else
        controls().arm(on);
}

// Runs op with the injector armed. The last error it left is kept.
template <class Op>
auto armed(Op op, Outcome *outcome) -> decltype(op())
{
    const int before = controls().injected();
    const off_t mark = stderrMark();
    arm(true);
    auto result = op();
    const int error = osGetLastError();
    arm(false);
    fflush(stderr);
    outcome->injected = controls().injected() != before;
    outcome->error = error;
    outcome->log = stderrSince(mark);
    errno = error;
    return result;
}

enum class Transfer { Whole, Thin };
enum class Repeat { Required, Remembered };

template <class Op, class Ok, class Failed>
auto attemptAs(Transfer kind, Repeat repeat, const char *step, Op op, Ok ok, Failed failed)
    -> decltype(op())
{
    Outcome o{step, false, 0, {}};
    auto result = armed(op, &o);
    if (ok(result)) {
        return result;
    }
    if (!o.injected)
        fail(step, "failed with no fault injected (last error %d)", o.error);
    if (kind == Transfer::Whole && transparentFault())
        fail(step, "an interrupted or short transfer made it fail (last error %d); it must be "
                   "retried or continued", o.error);
    failed(result, o);
    if (repeat == Repeat::Remembered)
        return result;
    // Again, with nothing injected: the library must have been left usable.
    Outcome again{step, false, 0, {}};
    auto retried = armed(op, &again);
    if (!ok(retried))
        fail(step, "fails again with no fault injected (last error %d): the failure left the "
                   "library unusable", again.error);
    return retried;
}

// An operation that reads or writes something whole, or no transfer.
template <class Op, class Ok, class Failed>
auto attempt(const char *step, Op op, Ok ok, Failed failed) -> decltype(op())
{
    return attemptAs(Transfer::Whole, Repeat::Required, step, op, ok, failed);
}

// A thin wrapper of one system call: the caller sees its failure as it is.
template <class Op, class Ok, class Failed>
auto attemptCall(const char *step, Op op, Ok ok, Failed failed) -> decltype(op())
{
    return attemptAs(Transfer::Thin, Repeat::Required, step, op, ok, failed);
}

// An operation whose outcome the library keeps for the life of the
// process (a start-up made once): its failure is checked, and it is not
// repeated; the steps after it show what the library does from then on.
template <class Op, class Ok, class Failed>
auto attemptOnce(const char *step, Op op, Ok ok, Failed failed) -> decltype(op())
{
    return attemptAs(Transfer::Whole, Repeat::Remembered, step, op, ok, failed);
}

// An operation with no result of its own (a release); after() checks what
// it left, knowing whether the fault went in.
template <class Op, class After>
void perform(const char *step, Op op, After after)
{
    Outcome o{step, false, 0, {}};
    armed([&] { op(); return 0; }, &o);
    after(o);
}

// ---- Start and end ------------------------------------------------------------------

inline std::string fdTarget(int fd)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

// The descriptors open now, as "fd -> target" lines, and their number.
inline size_t openFds(std::string *listing)
{
    size_t n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    const int own = dirfd(dir);
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own)
            continue;
        const std::string target = fdTarget(atoi(e->d_name));
        bool kept = false;
        for (const std::string &prefix : state.keptFdTargets)
            kept = kept || target.rfind(prefix, 0) == 0;
        if (kept)
            continue;
        n++;
        if (listing != nullptr)
            *listing += std::string(e->d_name) + " -> " + target + "\n";
    }
    closedir(dir);
    return n;
}

// A descriptor the library keeps open by design (its target begins with
// prefix) is not a leak.
inline void keepFdsTo(const std::string &prefix) { state.keptFdTargets.insert(prefix); }

// Starts a scenario that loads the libraries itself, to sweep their
// load-time start-up: stderr must be a file the scenario can read back, and
// the descriptors open now are those it must end with. (The libraries'
// mappings stay for the life of the process: none are tracked.)
inline void beginBeforeLoad(const char *name)
{
    state.name = name;
    setvbuf(stderr, nullptr, _IONBF, 0);
    struct stat st;
    if (fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s: standard error must be a file (run it as: %s 2>file)\n", name, name);
        exit(2);
    }
    state.stderrReader = open("/proc/self/fd/2", O_RDONLY | O_CLOEXEC);
    if (state.stderrReader < 0) {
        fprintf(stderr, "%s: cannot read back its standard error\n", name);
        exit(2);
    }
    state.fdsAtStart = openFds(nullptr);
}

// Starts the scenario: module osal logs at the info level to stderr, which
// must be a file the scenario can read back.
inline void begin(const char *name)
{
    beginBeforeLoad(name);
    char errbuf[256];
    if (logParseMsgLevelsEx("osal=info", errbuf, sizeof errbuf, nullptr) != 0) {
        fprintf(stderr, "%s: cannot set up its log (%s)\n", name, errbuf);
        exit(2);
    }
    controls().trackMappings();
}

// Whether [start, start + length) lies in a segment of the global mspace,
// which keeps what it grew by for the life of the process.
inline bool heldByGlobalMSpace(void *start, size_t length)
{
    const mspace global = globalMSpace();
    if (global == nullptr)
        return false;
    MSpaceDatabase db{};
    msGetMSpaceDatabase(nullptr, global, &db);
    bool held = false;
    const char *p = static_cast<const char *>(start);
    for (u8 i = 0; i < db.num_segments; i++) {
        const char *base = static_cast<const char *>(db.segments[i].address);
        held = held || (p >= base && p + length <= base + db.segments[i].size);
    }
    msFreeMSpaceDatabase(nullptr, &db);
    return held;
}

// Ends the scenario: every descriptor and mapping made since begin() must
// have been given back (but what the global mspace grew by). Returns the
// exit status.
inline int finish()
{
    std::string listing;
    if (openFds(&listing) != state.fdsAtStart)
        fail("finish", "descriptors were left open (%zu at the start, now):\n%s",
             state.fdsAtStart, listing.c_str());
    void *start;
    size_t length;
    std::string left;
    for (size_t i = 0; controls().mapping(i, &start, &length); i++) {
        if (heldByGlobalMSpace(start, length))
            continue;
        char line[96];
        snprintf(line, sizeof line, "%p +%zu\n", start, length);
        left += line;
    }
    if (!left.empty())
        fail("finish", "mappings were left behind:\n%s", left.c_str());
    return 0;
}

}  // namespace fault

#endif  // VELMO_TEST_FAULT_SCENARIO_H
