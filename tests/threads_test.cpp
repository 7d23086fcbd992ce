// SPDX-License-Identifier: Apache-2.0
// Threads and thread-local storage through the public interface.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "osal.h"
#include "osal_thread.h"

namespace {

// The library's answers are checked here against the kernel's own: its thread ids, names, nice
// values and signal masks. State that belongs to one thread is mostly changed on a short-lived
// std::thread, so that it ends with that thread, and changes that cannot be taken back happen in a
// forked child that answers through its exit status. The attach tests call threadInit first,
// because attaching relies on what it sets up. The signal tests share one atomic with a handler
// that stays installed.
pid_t kernelTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::string ownKernelName()
{
    // The thread-self entry resolves to whichever thread opens it, so this has to run on the
    // thread whose name is wanted; /proc/self would give the name of the process's first thread.
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Runs body in a forked child and returns its exit status; the child exits
// with 0 when body returns true.
template <typename Body>
int inChild(Body body)
{
    const pid_t pid = fork();
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be printed a second time.
    if (pid == 0)
        _exit(body() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128, which differs from both 0 and 1, so a crash is not
    // mistaken for a body that returned false.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(Thread, InitIsRepeatableAndNamesTheSystem)
{
    EXPECT_EQ(threadInit(), OSAL_OK);
    EXPECT_EQ(threadInit(), OSAL_OK);
    EXPECT_STREQ(threadGetSystemName(), "Linux NPTL");
    EXPECT_EQ(threadSystemIsNPTL(), 1);
}

// What a started thread reports back.
struct Started {
    // Set after the other two fields are written. They are plain fields, and it is the wait on
    // this promise's future that makes them readable in the test's thread.
    std::promise<void> done;
    std::string kernelName;
    OSTID id = 0;
};

void nameAndReport(void *arg)
{
    auto *started = static_cast<Started *>(arg);
    // Linux keeps 16 bytes for a thread name, the terminating null included. Of these 20
    // characters the first 15 remain, "twenty-chars-lo".
    threadSetNameInDebugger("twenty-chars-long-ab");
    started->kernelName = ownKernelName();
    started->id = threadGetCurrentID();
    started->done.set_value();
}

TEST(Thread, StartedThreadRunsAndItsNameIsCutTo15Characters)
{
    ASSERT_EQ(threadInit(), OSAL_OK);
    Started started;
    std::future<void> done = started.done.get_future();
    // A successful start must leave the error buffer alone; the known text would show a stray
    // write.
    char error[64] = "untouched";
    ASSERT_EQ(threadStart(nameAndReport, &started, 256 * 1024, error, sizeof error),
              OSAL_OK);
    done.wait();
    EXPECT_EQ(started.kernelName, "twenty-chars-lo");
    EXPECT_NE(started.id, threadGetCurrentID());
    EXPECT_STREQ(error, "untouched");
}

TEST(Thread, StackSizeBelowTheMinimumStillStartsTheThread)
{
    Started started;
    std::future<void> done = started.done.get_future();
    char error[64];
    // One byte is less than pthread_attr_setstacksize accepts, so the start can succeed only if
    // the library does not let that limit stop it.
    ASSERT_EQ(threadStart(nameAndReport, &started, 1, error, sizeof error), OSAL_OK);
    done.wait();
    EXPECT_EQ(started.kernelName, "twenty-chars-lo");
}

void neverRuns(void *) { ADD_FAILURE() << "a thread that cannot be made ran"; }

TEST(Thread, FailedStartReportsTheSystemsText)
{
    // Starts empty, so that a length above zero can only come from the failed start.
    char error[128] = "";
    // No address space holds a stack of a quarter of the 64-bit range.
    EXPECT_EQ(threadStart(neverRuns, nullptr, size_t{1} << 62, error, sizeof error),
              OSAL_ERROR);
    EXPECT_GT(strlen(error), 0u);
}

TEST(Thread, ShortNameReachesTheKernelWhole)
{
    // Runs on its own thread so that the test program's first thread keeps its name.
    std::thread([] {
        threadSetNameInDebugger("short");
        EXPECT_EQ(ownKernelName(), "short");
    }).join();
}

TEST(ThreadId, IsTheKernelIdAndStableWithinAThread)
{
    ASSERT_EQ(threadInit(), OSAL_OK);
    // On Linux the first thread's id equals the process id. This holds because the test body
    // itself runs on that thread.
    EXPECT_EQ(threadGetCurrentID(), getpid()); // the process's first thread
    EXPECT_EQ(threadGetCurrentID(), threadGetCurrentID());
    OSTID other = 0, otherAgain = 0;
    pid_t otherKernel = 0;
    std::thread([&] {
        other = threadGetCurrentID();
        otherAgain = threadGetCurrentID();
        otherKernel = kernelTid();
    }).join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_EQ(other, otherAgain);
    EXPECT_NE(other, threadGetCurrentID());
}

TEST(ThreadId, IsCorrectInTheChildOfAFork)
{
    ASSERT_EQ(threadInit(), OSAL_OK);
    // Cached in the forking thread before the fork.
    ASSERT_EQ(threadGetCurrentID(), kernelTid());
    // The fork copies the thread's stored values, so an id cached by the parent would still be
    // found in the child and be wrong there. The child's single thread has the child's process id
    // as its thread id. The comparison travels back as an exit status because a failed expectation
    // in the child would not reach the parent's results.
    EXPECT_EQ(inChild([] {
                  return threadGetCurrentID() == kernelTid() &&
                         threadGetCurrentID() == getpid();
              }),
              0);
}

// Zero means that no signal has arrived, as no thread has the id 0. The handler writes it while
// the target and the test's thread both poll it.
std::atomic<pid_t> signalledThread{0};

void recordSignalledThread(int) { signalledThread = kernelTid(); }

TEST(ThreadSignal, ReachesExactlyTheNamedThread)
{
    struct sigaction action {};
    action.sa_handler = recordSignalledThread;
    sigemptyset(&action.sa_mask);
    // The handler has to be in place before the signal is sent, since the default action of
    // SIGUSR1 ends the whole process.
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    std::promise<OSTID> id;
    std::atomic<bool> stop{false};
    std::thread target([&] {
        id.set_value(threadGetCurrentID());
        while (signalledThread == 0)
            std::this_thread::yield();
        // Keeps the target alive until the checks are done, so its id cannot pass to another
        // thread in the meantime.
        while (!stop)
            std::this_thread::yield();
    });
    const OSTID tid = id.get_future().get();
    EXPECT_EQ(threadSignal(tid, SIGUSR1), 0);
    while (signalledThread == 0)
        std::this_thread::yield();
    EXPECT_EQ(signalledThread.load(), tid);
    stop = true;
    target.join();
}

TEST(ThreadSignal, DoesNotReachAThreadOfAnotherProcess)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        char byte;
        // The child drops its copy of the write end; while it held one, its own read would never
        // see the end of the pipe.
        close(pipeFds[1]);
        _exit(read(pipeFds[0], &byte, 1) == 0 ? 0 : 1);
    }
    close(pipeFds[0]);
    // The child's id is a kernel thread id, but not one of this process.
    osSetLastError(0);
    // SIGKILL cannot be caught or ignored, so if it did arrive the child could not exit normally
    // and WIFEXITED below would be false.
    EXPECT_EQ(threadSignal(child, SIGKILL), -1);
    EXPECT_EQ(osGetLastError(), ESRCH);
    // This closes the last write end: the child's read returns 0 and it exits. Waiting for the
    // child first would block both processes for good.
    close(pipeFds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the signal reached the other process";
}

TEST(ThreadSignal, SignalZeroProbesTheThread)
{
    // Signal 0 delivers nothing; the kernel only checks that the target exists and may be
    // signalled.
    EXPECT_EQ(threadSignal(threadGetCurrentID(), 0), 0);
}

TEST(ThreadPriority, MapsToNiceValuesOfTheThread)
{
    struct Case {
        OSALThreadPrio priority;
        int nice;
    };
    // A lower nice value means more processor time, so the scale runs against the names: MIN gives
    // -4, the strongest claim, and MAX gives 4, the weakest.
    const Case cases[] = {
        {OSAL_THREAD_PRIO_MIN, -4}, {OSAL_THREAD_PRIO_LOW, -2},
        {OSAL_THREAD_PRIO_NORM, 0}, {OSAL_THREAD_PRIO_HIGH, 2},
        {OSAL_THREAD_PRIO_MAX, 4},
    };
    // The suite may run under nice: the process's own value is the one
    // to keep, and below it only a privileged process may go.
    errno = 0;
    // getpriority can return -1 as a valid nice value, so only errno, cleared beforehand, tells a
    // failure from a result.
    const int started = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);
    const bool privileged = geteuid() == 0;
    for (const Case &c : cases) {
        // Started at nice 0 without privilege, the cases -4 and -2 are skipped and 0, 2 and 4 run;
        // started at 3, only 4 is left.
        if (c.nice < started && !privileged)
            continue;
        // A fresh thread for each, so that no case starts from another's
        // nice value; the main thread's value must not change.
        std::thread([&] {
            const OSTID tid = threadGetCurrentID();
            ASSERT_EQ(threadSetPriority(tid, c.priority), OSAL_OK) << c.nice;
            errno = 0;
            // Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id reads the
            // value of that thread.
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), c.nice);
        }).join();
    }
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())), started);
}

TEST(ThreadPriority, RaisingWithoutPrivilegeIsRefused)
{
    // A child is used because the lowered limit and the dropped ids could not be regained by the
    // test process.
    EXPECT_EQ(inChild([] {
                  // Drop every privilege a raise could use: root's ids and
                  // the nice limit.
                  const rlimit noRaise{0, 0};
                  if (setrlimit(RLIMIT_NICE, &noRaise) != 0)
                      return false;
                  // The group has to go first: once the user id is given up, the process may no
                  // longer change its group.
                  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                      return false;
                  return threadSetPriority(threadGetCurrentID(),
                                           OSAL_THREAD_PRIO_MIN) == OSAL_ERROR;
              }),
              0);
}

TEST(ThreadPriority, ReadingIsNotSupported)
{
    // Preset to a real priority so that the last check can show that a refused read leaves the
    // caller's variable as it was.
    OSALThreadPrio priority = OSAL_THREAD_PRIO_HIGH;
    EXPECT_EQ(threadGetPriority(threadGetCurrentID(), &priority), OSAL_ERROR);
    EXPECT_EQ(priority, OSAL_THREAD_PRIO_HIGH);
}

bool blocked(int signo)
{
    sigset_t mask;
    // With a null new set the first argument is ignored and the call only reads the calling
    // thread's mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signo) == 1;
}

void block(int signo)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TEST(ThreadAttach, DetachRestoresTheMaskOfTheAttach)
{
    ASSERT_EQ(threadInit(), OSAL_OK);
    std::thread([] {
        EXPECT_FALSE(threadIsAttached());
        threadDetachCurrent(); // not attached: nothing happens
        EXPECT_FALSE(threadIsAttached());

        // A new thread inherits its creator's mask, so the starting point is checked; were SIGUSR2
        // blocked already, the check after the detach would prove nothing.
        ASSERT_FALSE(blocked(SIGUSR2));
        ASSERT_EQ(threadAttachCurrent(), OSAL_OK);
        EXPECT_TRUE(threadIsAttached());
        // Changes the mask after the attach, so that the detach has something to undo.
        block(SIGUSR2);
        threadDetachCurrent();
        EXPECT_FALSE(threadIsAttached());
        EXPECT_FALSE(blocked(SIGUSR2));
        threadDetachCurrent();
        EXPECT_FALSE(blocked(SIGUSR2));
    }).join();
}

TEST(ThreadAttach, SecondAttachKeepsTheFirstMask)
{
    ASSERT_EQ(threadInit(), OSAL_OK);
    std::thread([] {
        ASSERT_EQ(threadAttachCurrent(), OSAL_OK);
        block(SIGUSR2);
        // SIGUSR2 is blocked by now. If this call recorded the mask afresh, the detach would
        // restore it with the signal still blocked. A single detach ends both attaches.
        ASSERT_EQ(threadAttachCurrent(), OSAL_OK);
        threadDetachCurrent();
        EXPECT_FALSE(blocked(SIGUSR2));
        EXPECT_FALSE(threadIsAttached());
    }).join();
}

TEST(ThreadAttach, AttachIsPerThread)
{
    ASSERT_EQ(threadInit(), OSAL_OK);
    ASSERT_EQ(threadAttachCurrent(), OSAL_OK);
    bool otherAttached = true;
    std::thread([&] { otherAttached = threadIsAttached(); }).join();
    EXPECT_FALSE(otherAttached);
    EXPECT_TRUE(threadIsAttached());
    threadDetachCurrent();
}

TEST(ThreadLocal, KeysHoldOneValuePerThread)
{
    TLSKey key;
    ASSERT_EQ(tlsAlloc(&key), OSAL_OK);
    EXPECT_EQ(tlsGet(key), nullptr);
    int mine = 1, theirs = 2;
    tlsSet(key, &mine);
    std::thread([&] {
        EXPECT_EQ(tlsGet(key), nullptr);
        tlsSet(key, &theirs);
        EXPECT_EQ(tlsGet(key), &theirs);
    }).join();
    EXPECT_EQ(tlsGet(key), &mine);
    tlsFree(key);
}

TEST(ThreadLocal, RefusedKeyIsOutOfResources)
{
    // Exhaust the thread library's keys; the last attempt is refused.
    std::vector<TLSKey> keys;
    TLSKey key;
    osalError result;
    // A process has a fixed number of keys, so the loop ends at the first refusal, which stays in
    // result.
    while ((result = tlsAlloc(&key)) == OSAL_OK)
        keys.push_back(key);
    EXPECT_EQ(result, OSAL_OUT_OF_RESOURCES);
    EXPECT_FALSE(keys.empty());
    // The keys belong to the whole process; kept, they would make later allocations fail in other
    // tests.
    for (TLSKey k : keys)
        tlsFree(k);
}

TEST(ThreadSleep, ZeroReturns)
{
    threadSleep(0);
    threadYield();
}

}  // namespace
