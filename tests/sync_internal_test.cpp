// SPDX-License-Identifier: Apache-2.0
// The deadline of the library's timed waits is read from the monotonic
// clock, the clock its condition variables time their waits on; and waits
// whose system call fails end as the caller is told, never as a wake-up
// and never in a loop.

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "osal_monitor.h"
#include "sync_internal.h"
#include "watchdog.h"

namespace {

s8 nanos(const timespec &ts) { return static_cast<s8>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

TEST(DeadlineClock, DeadlinesCountFromTheMonotonicClock)
{
    for (u8 millis : {0ull, 1ull, 1500ull, 4294967296ull}) {
        timespec before, deadline, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        millis2timespec(millis, &deadline);
        clock_gettime(CLOCK_MONOTONIC, &after);
        const s8 wait = static_cast<s8>(millis) * 1000000;
        EXPECT_GE(nanos(deadline), nanos(before) + wait) << millis;
        EXPECT_LE(nanos(deadline), nanos(after) + wait) << millis;
    }
}

TEST(DeadlineClock, LongWaitsEndAtTheCapFromNow)
{
    timespec before, deadline, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    millis2timespec(200000000000ull, &deadline);
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(deadline.tv_sec, before.tv_sec + OSAL_MAX_WAIT_SECONDS);
    EXPECT_LE(deadline.tv_sec, after.tv_sec + OSAL_MAX_WAIT_SECONDS);
    EXPECT_EQ(deadline.tv_nsec, 0);
}

// ---- system waits that fail, or time out just as a wake-up comes

// What the replacement waits do: count the call, change the waited-on
// object as a notify or set would (without waking anybody), and return
// the given result.
struct FakeWait {
    int calls = 0;
    int result = EINVAL;
    OSMonitor *notify = nullptr;  // booked a notification on the first call
    OSEvent *set = nullptr;       // set on call number setOnCall
    int setOnCall = 1;

    int operator()()
    {
        ++calls;
        if (notify != nullptr && calls == 1) {
            notify->mark++;
            notify->notifyCount++;
        }
        if (set != nullptr && calls == setOnCall)
            set->signaled = true;
        return result;
    }
};

FakeWait fake;

class FakeWaits : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = FakeWait{};
        osiCondWait = [](pthread_cond_t *, pthread_mutex_t *) { return fake(); };
        osiCondTimedWait = [](pthread_cond_t *, pthread_mutex_t *, const timespec *) {
            return fake();
        };
    }
    void TearDown() override
    {
        osiCondWait = pthread_cond_wait;
        osiCondTimedWait = pthread_cond_timedwait;
    }
    // A wait that retries a failing system call never returns.
    Watchdog watchdog{"a wait whose system call fails", std::chrono::seconds(60)};
};

TEST_F(FakeWaits, AFailedMonitorWaitEndsWithFalseAndTheMonitorHeldAsBefore)
{
    OSMonitor m;
    ASSERT_TRUE(osMonitorInitAttr(&m, 0));
    osMonitorEnter(&m);
    osMonitorEnter(&m);
    for (int result : {EINVAL, EPERM, ETIMEDOUT, ETIME, EINTR}) {
        for (u8 time : {0ull, 1ull, 600000ull}) {
            fake = FakeWait{};
            fake.result = result;
            EXPECT_FALSE(osMonitorTimedWait(&m, time)) << result << " " << time;
            EXPECT_EQ(fake.calls, 1) << result << " " << time;
            EXPECT_EQ(m.waitCount, 0);
            EXPECT_TRUE(osMonitorIsOwner(&m));
            EXPECT_EQ(m.mutex.recursion, 2);
        }
    }
    osMonitorExit(&m);
    osMonitorExit(&m);
    osMonitorDestroy(&m);
}

// The wake-up went to another waiter, or was taken by this one as it timed
// out or failed: a notification pending for this waiter is taken anyway.
TEST_F(FakeWaits, ANotificationFoundWhenTheWaitEndsIsTaken)
{
    OSMonitor m;
    ASSERT_TRUE(osMonitorInitAttr(&m, 0));
    osMonitorEnter(&m);
    for (int result : {ETIMEDOUT, EINVAL}) {
        for (u8 time : {0ull, 1ull}) {
            fake = FakeWait{};
            fake.result = result;
            fake.notify = &m;
            EXPECT_TRUE(osMonitorTimedWait(&m, time)) << result << " " << time;
            EXPECT_EQ(m.waitCount, 0);
            EXPECT_EQ(m.notifyCount, 0);
        }
    }
    osMonitorExit(&m);
    osMonitorDestroy(&m);
}

TEST_F(FakeWaits, AnUntimedEventWaitReturnsOnlyOnceTheEventIsSet)
{
    OSEvent e;
    ASSERT_TRUE(osEventInit(&e, true));
    fake.set = &e;
    fake.setOnCall = 3;
    osEventWait(&e);
    EXPECT_EQ(fake.calls, 3);
    EXPECT_FALSE(e.signaled);
    EXPECT_EQ(e.waiting, 0u);
    osEventDestroy(&e);
}

// However the timed wait ends, the event decides: set means taken, clear
// means not.
TEST_F(FakeWaits, ATimedEventWaitEndsAsTheEventSays)
{
    for (bool autoReset : {true, false}) {
        for (int result : {ETIMEDOUT, EINVAL}) {
            for (bool setMeanwhile : {true, false}) {
                OSEvent e;
                ASSERT_TRUE(osEventInit(&e, autoReset));
                fake = FakeWait{};
                fake.result = result;
                fake.set = setMeanwhile ? &e : nullptr;
                EXPECT_EQ(osEventTimedWait(&e, 600000), setMeanwhile)
                    << autoReset << " " << result << " " << setMeanwhile;
                EXPECT_EQ(fake.calls, 1);
                EXPECT_EQ(e.signaled, setMeanwhile && !autoReset);
                EXPECT_EQ(e.waiting, 0u);
                osEventDestroy(&e);
            }
        }
    }
}

}  // namespace
