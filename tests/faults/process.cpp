// SPDX-License-Identifier: Apache-2.0
// Process enumeration under failing system calls and allocations: opening
// the walk over /proc (which stands on the first process), reading the
// record of this process and of a child started with arguments of its
// own, a step from this process to the next, reading past the end, and
// destruction. Only these steps are armed; the walk between them runs
// unarmed, so the sweep does not grow with the machine's processes.
//
// A walk that cannot be opened is OSAL_ERROR with the reason in the last
// error. A directory read that fails ends the walk (the iterator is no
// longer valid) with the reason in the last error. A process file that
// cannot be read leaves its field null and the rest of the record whole;
// an interrupted or short read changes nothing.

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osal_process.h"
#include "scenario.h"

namespace {

using fault::Outcome;

struct Record {
    OSPID pid = 0;
    std::string exeName, exePath, commandLine;
    bool hasName = false, hasPath = false, hasCommandLine = false;
};

Record recordOf(const ProcessInfoS &info)
{
    Record r;
    r.pid = info.pid;
    r.hasName = info.exeName != nullptr;
    r.hasPath = info.exePath != nullptr;
    r.hasCommandLine = info.commandLine != nullptr;
    r.exeName = r.hasName ? info.exeName : "";
    r.exePath = r.hasPath ? info.exePath : "";
    r.commandLine = r.hasCommandLine ? info.commandLine : "";
    return r;
}

std::string executable()
{
    char path[PATH_MAX];
    if (realpath("/proc/self/exe", path) == nullptr)
        fault::fail("setup", "cannot resolve /proc/self/exe");
    return path;
}

// What this program's processes must read as.
Record expectedRecord(OSPID pid, char **argv)
{
    Record r;
    r.pid = pid;
    r.hasName = r.hasPath = r.hasCommandLine = true;
    r.exeName = "fault_process";
    r.exePath = executable();
    for (char **a = argv; *a != nullptr; a++)
        r.commandLine += (a == argv ? "" : " ") + std::string(*a);
    return r;
}

bool whole(const Record &got, const Record &want)
{
    return got.pid == want.pid && got.hasName && got.exeName == want.exeName && got.hasPath &&
           got.exePath == want.exePath && got.hasCommandLine &&
           got.commandLine == want.commandLine;
}

// ---- The child -------------------------------------------------------------

constexpr const char *kChildMode = "child";

// The child announces itself once it runs this program, then waits for
// its standard input to close.
int childMain()
{
    if (write(STDOUT_FILENO, "r", 1) != 1)
        return 1;
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

struct Child {
    pid_t pid = -1;
    int hold = -1;  // the write end of its input: closing it ends the child
    char *argv[6] = {};
};

// Started with no injector and no fault settings in its environment: its
// start-up must not touch this run's report. It runs this program by its
// path, which names its command.
Child startChild(const char *self, const char *path)
{
    Child c;
    // The long argument makes the command line outgrow its first block.
    static char mode[] = "child", spaced[] = "a b", last[] = "c", longer[700];
    memset(longer, 'x', sizeof longer - 1);
    c.argv[0] = const_cast<char *>(self);
    c.argv[1] = mode;
    c.argv[2] = spaced;
    c.argv[3] = longer;
    c.argv[4] = last;
    int input[2], ready[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0)
        fault::fail("setup", "no pipes for the child");
    c.pid = fork();
    if (c.pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(ready[1], STDOUT_FILENO);
        char *noEnvironment[] = {nullptr};
        execve(path, c.argv, noEnvironment);
        _exit(127);
    }
    close(input[0]);
    close(ready[1]);
    char c1;
    if (c.pid < 0 || read(ready[0], &c1, 1) != 1)
        fault::fail("setup", "the child did not start");
    close(ready[0]);
    c.hold = input[1];
    return c;
}

void endChild(Child &c)
{
    close(c.hold);
    int status;
    waitpid(c.pid, &status, 0);
}

// ---- The walk --------------------------------------------------------------

struct Opened {
    osalError result;
    ProcessesIteratorP it;
};

ProcessesIteratorP create()
{
    Opened opened = fault::attempt("processIteratorCreate",
        [] {
            Opened o{OSAL_ERROR, nullptr};
            o.result = processIteratorCreate(&o.it);
            return o;
        },
        [](const Opened &o) { return o.result == OSAL_OK && processIteratorIsValid(o.it); },
        [](const Opened &o, const Outcome &out) {
            if (o.result == OSAL_OK) {
                // The directory could not be read: the walk ends at once.
                out.expect(fault::faultCall() == "readdir", "a new walk stands on no process");
                processIteratorDestroy(o.it);
            } else {
                out.expect(o.result == OSAL_ERROR, "a failed creation gave %d", o.result);
            }
            out.expectInjectedError();
        });
    return opened.it;
}

OSPID currentPid(ProcessesIteratorP it)
{
    ProcessInfoP info = nullptr;
    return processIteratorGetCurrent(it, &info) == OSAL_OK ? info->pid : 0;
}

// Steps, unarmed, until the iterator stands on pid.
void walkTo(ProcessesIteratorP it, OSPID pid)
{
    while (processIteratorIsValid(it) && currentPid(it) != pid)
        processIteratorStep(it);
    if (!processIteratorIsValid(it))
        fault::fail("walk", "process %d was not found", pid);
}

// The record of the process the iterator stands on: whole, or with the
// fields whose files failed null and the others whole.
void readRecord(const char *step, ProcessesIteratorP it, const Record &want)
{
    fault::attempt(step,
        // The iterator's record, copied as it is: the texts it points at
        // stay the iterator's until the next read.
        [&] {
            ProcessInfoP info = nullptr;
            const osalError e = processIteratorGetCurrent(it, &info);
            return std::make_pair(e, e == OSAL_OK ? *info : ProcessInfoS{});
        },
        [&](const std::pair<osalError, ProcessInfoS> &r) {
            return r.first == OSAL_OK && whole(recordOf(r.second), want);
        },
        [&](const std::pair<osalError, ProcessInfoS> &r, const Outcome &o) {
            const Record got = recordOf(r.second);
            o.expect(r.first == OSAL_OK, "a process whose files failed gave %d", r.first);
            o.expect(got.pid == want.pid, "pid %d, not %d", got.pid, want.pid);
            o.expect(!got.hasName || got.exeName == want.exeName, "name \"%s\"",
                     got.exeName.c_str());
            o.expect(!got.hasPath || got.exePath == want.exePath, "path \"%s\"",
                     got.exePath.c_str());
            o.expect(!got.hasCommandLine || got.commandLine == want.commandLine,
                     "command line \"%s\"", got.commandLine.c_str());
        });
}

// A step to the next process: the walk stands on one after this process,
// or has ended because the directory read failed.
void stepOn(ProcessesIteratorP it, OSPID from)
{
    fault::perform("processIteratorStep", [&] { processIteratorStep(it); },
        [&](const Outcome &o) {
            if (processIteratorIsValid(it)) {
                const OSPID next = currentPid(it);
                o.expect(next != from && next > 0, "the step went to process %d", next);
                return;
            }
            o.expect(o.injected && fault::faultCall() == "readdir",
                     "the walk ended after process %d", from);
            o.expectInjectedError();
        });
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], kChildMode) == 0)
        return childMain();
    fault::begin(argv[0]);
    const std::string path = executable();
    Child child = startChild(argv[0], path.c_str());
    const Record self = expectedRecord(getpid(), argv);
    const Record theChild = expectedRecord(child.pid, child.argv);

    ProcessesIteratorP it = create();
    walkTo(it, self.pid);
    readRecord("processIteratorGetCurrent self", it, self);
    stepOn(it, self.pid);
    processIteratorDestroy(it);

    // A walk of its own to the child, which may come before this process.
    if (processIteratorCreate(&it) != OSAL_OK)
        fault::fail("walk", "no second walk");
    walkTo(it, child.pid);
    readRecord("processIteratorGetCurrent child", it, theChild);
    while (processIteratorIsValid(it))
        processIteratorStep(it);
    fault::attempt("processIteratorGetCurrent at the end",
        [&] {
            ProcessInfoP info = nullptr;
            return processIteratorGetCurrent(it, &info);
        },
        [](osalError e) { return e == OSAL_ERROR; },
        [](osalError e, const Outcome &o) { o.expect(false, "after the end: %d", e); });
    fault::perform("processIteratorDestroy", [&] { processIteratorDestroy(it); },
                   [](const Outcome &) {});

    endChild(child);
    return fault::finish();
}
