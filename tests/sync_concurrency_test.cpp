// SPDX-License-Identifier: Apache-2.0
// Stress of the blocking primitives, meant to run under ThreadSanitizer:
// monitor waiters against a random stream of notifications and spurious
// wake-ups, an auto-reset event set just as a timed waiter gives up,
// sequence-lock readers against writers, semaphore counts and mutex
// exclusion. Every scenario runs twice: on any processor, and with the
// whole process pinned to one processor, where a preempted holder or a
// wake-up that comes before its wait is most likely. A watchdog fails a
// scenario that hangs: here a hang is a lost wake-up.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "osal_monitor.h"
#include "osal_seqlock.h"
#include "osal_thread.h"
#include "watchdog.h"

namespace {

enum class Placement { AnyProcessor, OneProcessor };

// Pins the calling thread, and so every thread it starts afterwards, to
// the first processor it may run on (what taskset -c 0 does from outside).
// Each test case runs in a process of its own, so the pinning ends with it.
bool pinToOneProcessor()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    return false;
}

void PrintTo(Placement placement, std::ostream *os)
{
    *os << (placement == Placement::OneProcessor ? "one processor" : "any processor");
}

class SyncStress : public ::testing::TestWithParam<Placement> {
protected:
    void SetUp() override
    {
        if (GetParam() == Placement::OneProcessor) {
            ASSERT_TRUE(pinToOneProcessor());
        }
    }
};

int threadCount()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
}

void enterWhen(OSMonitor &m, const std::function<bool()> &pred)
{
    osMonitorEnter(&m);
    while (!pred()) {
        osMonitorExit(&m);
        threadYield();
        osMonitorEnter(&m);
    }
}

// ---- monitor waiters against notifications

struct NotificationStream {
    OSMonitor m;
    // Under m:
    u8 generations = 0;  // notifications that started a new generation
    long issued = 0;     // notifications issued: every rise of notifyCount
    long taken = 0;      // waits that returned true
    int waitersLeft = 0;
};

void streamWaiter(NotificationStream &s, u8 timeout, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        osMonitorEnter(&s.m);
        const u8 generationsBefore = s.generations;
        const bool notified = osMonitorTimedWait(&s.m, timeout);
        EXPECT_TRUE(osMonitorIsOwner(&s.m));
        EXPECT_EQ(s.m.mutex.recursion, 1);
        if (notified) {
            EXPECT_GT(s.generations, generationsBefore) << "notified without a notify";
            ++s.taken;
        }
        EXPECT_GE(s.m.notifyCount, 0);
        EXPECT_LE(s.m.notifyCount, s.m.waitCount);
        osMonitorExit(&s.m);
    }
    osMonitorEnter(&s.m);
    --s.waitersLeft;
    osMonitorExit(&s.m);
}

// Notify, notify-all, a bare broadcast of the condition variable (a
// spurious wake-up for every waiter) or nothing, at random, until every
// waiter is done.
void streamNotifier(NotificationStream &s, unsigned seed)
{
    std::mt19937 rng(seed);
    for (;;) {
        osMonitorEnter(&s.m);
        if (s.waitersLeft == 0) {
            osMonitorExit(&s.m);
            return;
        }
        const s4 pendingBefore = s.m.notifyCount;
        const u4 markBefore = s.m.mark;
        const unsigned pick = rng() % 10;
        if (pick < 5)
            osMonitorNotify(&s.m);
        else if (pick < 7)
            osMonitorNotifyAll(&s.m);
        else if (pick < 9)
            pthread_cond_broadcast(&s.m.cond);
        if (s.m.mark != markBefore)
            ++s.generations;
        s.issued += s.m.notifyCount - pendingBefore;
        EXPECT_LE(s.m.notifyCount, s.m.waitCount);
        osMonitorExit(&s.m);
        if (rng() % 4 == 0)
            threadSleep(1);
        else
            threadYield();
    }
}

TEST_P(SyncStress, MonitorWaitsTakeExactlyTheNotificationsIssued)
{
    Watchdog watchdog("monitor waiters against a notification stream");
    NotificationStream s;
    ASSERT_TRUE(osMonitorInitAttr(&s.m, 0));
    const u8 timeouts[] = {0, 0, 1, 1, 5, 5};
    s.waitersLeft = static_cast<int>(std::size(timeouts));
    std::vector<std::thread> threads;
    for (u8 timeout : timeouts)
        threads.emplace_back([&s, timeout] { streamWaiter(s, timeout, 120); });
    threads.emplace_back([&s] { streamNotifier(s, 12345); });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(s.m.waitCount, 0);
    EXPECT_EQ(s.m.notifyCount, 0);
    EXPECT_EQ(s.taken, s.issued);
    EXPECT_GT(s.issued, 0);
    osMonitorDestroy(&s.m);
}

TEST_P(SyncStress, SpuriousWakeUpsAreNoNotifications)
{
    Watchdog watchdog("monitor waiters against bare broadcasts");
    OSMonitor m;
    ASSERT_TRUE(osMonitorInitAttr(&m, 0));
    constexpr int kUntimed = 3;
    const u8 timeouts[] = {1, 5, 1};
    int untimedNotified = 0;  // under m
    int timedNotified = 0;    // under m
    int timedLeft = static_cast<int>(std::size(timeouts));

    std::vector<std::thread> threads;
    for (int i = 0; i < kUntimed; ++i)
        threads.emplace_back([&] {
            osMonitorEnter(&m);
            if (osMonitorTimedWait(&m, 0))
                ++untimedNotified;
            osMonitorExit(&m);
        });
    for (u8 timeout : timeouts)
        threads.emplace_back([&, timeout] {
            osMonitorEnter(&m);
            for (int i = 0; i < 40; ++i)
                if (osMonitorTimedWait(&m, timeout))
                    ++timedNotified;
            --timedLeft;
            osMonitorExit(&m);
        });
    for (;;) {
        osMonitorEnter(&m);
        const bool done = timedLeft == 0 && m.waitCount == kUntimed;
        if (!done)
            pthread_cond_broadcast(&m.cond);
        osMonitorExit(&m);
        if (done)
            break;
        threadYield();
    }

    enterWhen(m, [&] { return m.waitCount == kUntimed; });
    EXPECT_EQ(untimedNotified, 0);
    EXPECT_EQ(timedNotified, 0);
    EXPECT_EQ(m.notifyCount, 0);
    osMonitorNotifyAll(&m);
    osMonitorExit(&m);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(untimedNotified, kUntimed);
    EXPECT_EQ(m.waitCount, 0);
    EXPECT_EQ(m.notifyCount, 0);
    osMonitorDestroy(&m);
}

// ---- an auto-reset event set as a timed waiter times out

TEST_P(SyncStress, ASetThatMeetsATimeoutNeverStrandsTheOtherWaiter)
{
    Watchdog watchdog("auto-reset event with a timed and an untimed waiter");
    OSEvent e;
    ASSERT_TRUE(osEventInit(&e, true));
    std::mt19937 rng(2024);
    int timedTook = 0;
    for (int round = 0; round < 300; ++round) {
        std::thread untimed([&] { osEventWait(&e); });
        bool timedResult = false;
        std::thread timed([&] { timedResult = osEventTimedWait(&e, 1); });
        // Just before, at or just after the timed waiter's deadline.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        osEventSet(&e);
        timed.join();
        // A set taken by the timed waiter is owed to the untimed one; one
        // the timed waiter did not take must reach the untimed one.
        if (timedResult) {
            ++timedTook;
            osEventSet(&e);
        }
        untimed.join();
        pthread_mutex_lock(&e.lock);
        EXPECT_FALSE(e.signaled) << "round " << round;
        EXPECT_EQ(e.waiting, 0u) << "round " << round;
        pthread_mutex_unlock(&e.lock);
    }
    RecordProperty("timedWaiterTook", timedTook);
    osEventDestroy(&e);
}

TEST_P(SyncStress, AManualResetEventReleasesEveryWaiter)
{
    Watchdog watchdog("manual-reset event with timed and untimed waiters");
    OSEvent e;
    ASSERT_TRUE(osEventInit(&e, false));
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> released{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&] {
                osEventWait(&e);
                ++released;
            });
            threads.emplace_back([&] {
                if (osEventTimedWait(&e, 600000))
                    ++released;
            });
        }
        osEventSet(&e);
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(released.load(), 6);
        osEventReset(&e);
    }
    osEventDestroy(&e);
}

// ---- sequence locks

struct GuardedPair {
    SeqLock lock;
    u8 first = 0;
    u8 second = 0;
};

TEST_P(SyncStress, SequenceLockReadersNeverSeeATornPair)
{
    Watchdog watchdog("sequence-lock readers against writers");
    GuardedPair g;
    ASSERT_TRUE(seqlockInit(&g.lock));
    constexpr int kWrites = 5000;
    const int writers = 2;
    const int readers = threadCount();
    std::atomic<int> writersLeft{writers}, readersReady{0};
    std::atomic<long> torn{0}, reads{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            while (readersReady.load() < readers)
                threadYield();
            for (int i = 0; i < kWrites; ++i) {
                seqlockWriteBegin(&g.lock);
                const u8 next = __atomic_load_n(&g.first, __ATOMIC_RELAXED) + 1;
                __atomic_store_n(&g.first, next, __ATOMIC_RELEASE);
                // Now and then let a reader run in the middle of a write.
                if ((i + w) % 64 == 0)
                    threadYield();
                __atomic_store_n(&g.second, next, __ATOMIC_RELEASE);
                seqlockWriteEnd(&g.lock);
            }
            --writersLeft;
        });
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&] {
            u8 last = 0;
            ++readersReady;
            for (long mine = 0; writersLeft.load() > 0 || mine < 1000; ++mine) {
                u8 first, second;
                u4 seq;
                do {
                    seq = seqlockReadBegin(&g.lock);
                    first = __atomic_load_n(&g.first, __ATOMIC_ACQUIRE);
                    second = __atomic_load_n(&g.second, __ATOMIC_ACQUIRE);
                } while (seqlockReadRetry(&g.lock, seq));
                EXPECT_EQ(seq % 2, 0u);
                if (first != second)
                    ++torn;
                EXPECT_GE(first, last);
                last = first;
                ++reads;
            }
        });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(g.first, static_cast<u8>(writers) * kWrites);
    EXPECT_EQ(g.second, g.first);
    EXPECT_EQ(g.lock.sequence, 2u * writers * kWrites);
    seqlockDestroy(&g.lock);
}

// ---- semaphores

TEST_P(SyncStress, SemaphoreCountsAddUpAndStayWithinMax)
{
    Watchdog watchdog("semaphore producer and consumers");
    OSSemaphore s;
    constexpr int kMax = 4;
    constexpr int kPerConsumer = 1500;
    ASSERT_TRUE(osSemaphoreInit(&s, kMax, 0));
    std::atomic<int> overMax{0};
    auto checkBound = [&] {
        int value = 0;
        sem_getvalue(&s.semaphore, &value);
        if (value < 0 || value > kMax)
            ++overMax;
    };

    std::vector<std::thread> threads;
    // One poster at a time keeps the bound exact.
    threads.emplace_back([&] {
        for (int posted = 0; posted < 3 * kPerConsumer;) {
            if (osSemaphorePost(&s))
                ++posted;
            else
                threadYield();
            checkBound();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kPerConsumer; ++i) {
            EXPECT_TRUE(osSemaphoreWait(&s));
            checkBound();
        }
    });
    threads.emplace_back([&] {
        for (int taken = 0; taken < kPerConsumer;) {
            if (osSemaphoreTryWait(&s))
                ++taken;
            else
                threadYield();
        }
    });
    threads.emplace_back([&] {
        for (int taken = 0; taken < kPerConsumer;)
            if (osSemaphoreTimedWait(&s, 1))
                ++taken;
    });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(overMax.load(), 0);
    int value = -1;
    sem_getvalue(&s.semaphore, &value);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(osSemaphoreTryWait(&s));
    osSemaphoreDestroy(&s);
}

// ---- mutexes

TEST_P(SyncStress, MutexEntriesExcludeEachOtherAtEveryDepth)
{
    Watchdog watchdog("mutex enter and exit under contention");
    OSMutex mutex;
    ASSERT_TRUE(osMutexInitAttr(&mutex, 0));
    constexpr int kRounds = 5000;
    long counter = 0;  // only under the mutex
    const int n = threadCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if ((t + i) % 2 == 0) {
                    osMutexEnter(&mutex);
                } else {
                    while (!osMutexTryEnter(&mutex))
                        threadYield();
                }
                osMutexEnter(&mutex);
                EXPECT_TRUE(osMutexTryEnter(&mutex));
                EXPECT_EQ(mutex.recursion, 3);
                ++counter;
                osMutexExit(&mutex);
                osMutexExit(&mutex);
                EXPECT_TRUE(osMutexIsOwner(&mutex));
                osMutexExit(&mutex);
                EXPECT_FALSE(osMutexIsOwner(&mutex));
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, static_cast<long>(n) * kRounds);
    EXPECT_EQ(mutex.recursion, 0);
    EXPECT_EQ(mutex.holder, pthread_t{});
    osMutexDestroy(&mutex);
}

INSTANTIATE_TEST_SUITE_P(Placement, SyncStress,
                         ::testing::Values(Placement::AnyProcessor, Placement::OneProcessor),
                         [](const ::testing::TestParamInfo<Placement> &info) {
                             return info.param == Placement::OneProcessor ? "OneProcessor"
                                                                          : "AnyProcessor";
                         });

}  // namespace
