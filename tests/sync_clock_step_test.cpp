// SPDX-License-Identifier: Apache-2.0
// A step of the system clock during timed waits of a monitor, an event and
// a semaphore: stepped back by an hour, the clock must not stretch 200 ms
// waits, which run on the monotonic clock.
//
// The step changes the time of every process on the machine, so the test
// steps only when asked to (VELMO_TEST_STEP_CLOCK=1) and skips, with the
// reason, where the system refuses the step. The clock is stepped forward
// again as soon as the waits have ended, to where it would have been; a
// guardian process does the same if this one dies while the clock is
// stepped.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "osal_monitor.h"
#include "osal_thread.h"

namespace {

constexpr time_t kStepSeconds = 3600;
constexpr u8 kWaitMillis = 200;

s8 nanos(const timespec &ts) { return static_cast<s8>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

timespec fromNanos(s8 ns)
{
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The system time and the monotonic time read together before the step.
struct ClockPair {
    timespec wall;
    timespec mono;
};

// Where the system clock would be now had it never been stepped.
timespec unsteppedWallTime(const ClockPair &before)
{
    timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return fromNanos(nanos(before.wall) + nanos(mono) - nanos(before.mono));
}

// A process of its own that restores the clock unless told, through a
// pipe, that this process has done so. Its end of the pipe reads EOF when
// this process ends in any way, also killed; a session of its own keeps
// it out of whatever ends this process's group.
struct Guardian {
    pid_t pid = -1;
    int pipe = -1;
};

Guardian startGuardian(const ClockPair &before)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        close(fds[1]);
        char restored = 0;
        ssize_t got;
        do
            got = read(fds[0], &restored, 1);
        while (got < 0 && errno == EINTR);
        if (got != 1) {
            const timespec now = unsteppedWallTime(before);
            clock_settime(CLOCK_REALTIME, &now);
        }
        _exit(0);
    }
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return {};
    }
    return {pid, fds[1]};
}

void dismissGuardian(const Guardian &guardian)
{
    const char restored = 'r';
    if (write(guardian.pipe, &restored, 1) != 1)
        ADD_FAILURE() << "could not tell the guardian that the clock is restored";
    close(guardian.pipe);
    waitpid(guardian.pid, nullptr, 0);
}

TEST(WallClockStep, AStepBackDoesNotStretchTimedWaits)
{
    const char *allowed = std::getenv("VELMO_TEST_STEP_CLOCK");
    if (allowed == nullptr || std::strcmp(allowed, "1") != 0)
        GTEST_SKIP() << "stepping the system clock disturbs every process on this machine; "
                        "set VELMO_TEST_STEP_CLOCK=1 to run it";

    OSMonitor monitor;
    OSEvent event;
    OSSemaphore semaphore;
    ASSERT_TRUE(osMonitorInitAttr(&monitor, 0));
    ASSERT_TRUE(osEventInit(&event, true));
    ASSERT_TRUE(osSemaphoreInit(&semaphore, 1, 0));

    std::atomic<int> started{0}, ended{0};
    bool results[3] = {true, true, true};
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] {
        osMonitorEnter(&monitor);
        ++started;
        results[0] = osMonitorTimedWait(&monitor, kWaitMillis);
        osMonitorExit(&monitor);
        ++ended;
    });
    waiters.emplace_back([&] {
        ++started;
        results[1] = osEventTimedWait(&event, kWaitMillis);
        ++ended;
    });
    waiters.emplace_back([&] {
        ++started;
        results[2] = osSemaphoreTimedWait(&semaphore, kWaitMillis);
        ++ended;
    });
    while (started.load() < 3)
        threadYield();
    // Let each waiter reach its wait and take its deadline.
    threadSleep(20);

    ClockPair before;
    clock_gettime(CLOCK_REALTIME, &before.wall);
    clock_gettime(CLOCK_MONOTONIC, &before.mono);
    const Guardian guardian = startGuardian(before);
    ASSERT_GE(guardian.pid, 0);
    const timespec stepped{before.wall.tv_sec - kStepSeconds, before.wall.tv_nsec};
    if (clock_settime(CLOCK_REALTIME, &stepped) != 0) {
        const int error = errno;
        dismissGuardian(guardian);
        for (std::thread &t : waiters)
            t.join();
        GTEST_SKIP() << "the system refuses to step its clock: " << std::strerror(error);
    }

    // With the clock an hour behind, waits on the system clock would last
    // an hour; the limit here only bounds how long the step can last.
    for (int ms = 0; ended.load() < 3 && ms < 30000; ++ms)
        threadSleep(1);
    const int endedWhileStepped = ended.load();
    const timespec now = unsteppedWallTime(before);
    const bool restored = clock_settime(CLOCK_REALTIME, &now) == 0;
    dismissGuardian(guardian);
    for (std::thread &t : waiters)
        t.join();

    EXPECT_TRUE(restored) << std::strerror(errno);
    EXPECT_EQ(endedWhileStepped, 3) << "a timed wait was stretched by the step";
    EXPECT_FALSE(results[0]) << "monitor";
    EXPECT_FALSE(results[1]) << "event";
    EXPECT_FALSE(results[2]) << "semaphore";
    osSemaphoreDestroy(&semaphore);
    osEventDestroy(&event);
    osMonitorDestroy(&monitor);
}

}  // namespace
