// SPDX-License-Identifier: Apache-2.0
// Mutexes, monitors, events, semaphores and sequence locks as a caller
// uses them: owner bookkeeping, the wait and notify rules, event and
// semaphore counts, the deadline rule and the clock the waits run on.

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "osal_monitor.h"
#include "osal_seqlock.h"
#include "osal_thread.h"
#include "watchdog.h"

namespace {

// Runs f on a thread of its own and waits for it: for checks that must be
// made from a thread that does not hold the object.
template <typename F>
auto onOtherThread(F f)
{
    // The result is value-initialised before the thread assigns to it, so f must return a type
    // that can be default-constructed and assigned, such as the bool used here.
    decltype(f()) result{};
    // Joining at once makes the plain result variable readable without a lock, and keeps whatever
    // f captured by reference alive while it runs.
    std::thread([&] { result = f(); }).join();
    return result;
}

// ---- mutexes

TEST(CurrentThread, IsTheHandleTheSystemGivesEachThread)
{
    EXPECT_TRUE(pthread_equal(osiCurrentThread(), pthread_self()));
    // Both vectors have their full size before a thread starts, so each thread writes its own
    // element and nothing is reallocated under it.
    std::vector<pthread_t> seen(4), system(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            seen[i] = osiCurrentThread();
            system[i] = pthread_self();
        });
    for (std::thread &t : threads)
        t.join();
    // Handles are compared pair by pair and not for being distinct, because the system may give a
    // new thread the handle of one that has already ended.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(pthread_equal(seen[i], system[i])) << i;
}

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(osMutexInitAttr(&mutex, 0)); }
    void TearDown() override { osMutexDestroy(&mutex); }
    OSMutex mutex;
};

TEST_F(MutexTest, IsFreeAfterInitialisation)
{
    // A zero handle together with depth 0 is the free state; the last exit has to bring both back.
    EXPECT_EQ(mutex.holder, pthread_t{});
    EXPECT_EQ(mutex.recursion, 0);
    EXPECT_FALSE(osMutexIsOwner(&mutex));
}

TEST_F(MutexTest, NestedEntriesCountDepthAndKeepOtherThreadsOut)
{
    osMutexEnter(&mutex);
    EXPECT_TRUE(pthread_equal(mutex.holder, pthread_self()));
    EXPECT_EQ(mutex.recursion, 1);
    osMutexEnter(&mutex);
    // A try by the owner succeeds like a nested entry and adds a level, so the depth goes 1, 2, 3
    // and needs three exits.
    ASSERT_TRUE(osMutexTryEnter(&mutex));
    EXPECT_EQ(mutex.recursion, 3);
    EXPECT_TRUE(osMutexIsOwner(&mutex));

    // Ownership depends on the calling thread, so both answers have to come from a thread that is
    // not the holder.
    EXPECT_FALSE(onOtherThread([&] { return osMutexIsOwner(&mutex); }));
    EXPECT_FALSE(onOtherThread([&] { return osMutexTryEnter(&mutex); }));

    // Two exits take the depth from 3 to 1, which must still shut other threads out; the third one
    // clears the holder.
    osMutexExit(&mutex);
    osMutexExit(&mutex);
    EXPECT_EQ(mutex.recursion, 1);
    EXPECT_FALSE(onOtherThread([&] { return osMutexTryEnter(&mutex); }));
    osMutexExit(&mutex);
    EXPECT_EQ(mutex.holder, pthread_t{});
    EXPECT_EQ(mutex.recursion, 0);

    EXPECT_TRUE(onOtherThread([&] {
        const bool taken = osMutexTryEnter(&mutex);
        // The helper thread must give back what it took before it ends, or the mutex would still
        // be held by a finished thread when TearDown destroys it.
        if (taken)
            osMutexExit(&mutex);
        return taken;
    }));
}

TEST_F(MutexTest, AWaitingThreadGetsTheMutexWhenTheOwnerLeaves)
{
    osMutexEnter(&mutex);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        osMutexEnter(&mutex);
        // Set while the mutex is held, so a true value proves that this thread got in.
        entered = true;
        osMutexExit(&mutex);
    });
    // This holds whether or not the other thread has reached its enter yet, since this thread
    // still owns the mutex. The check therefore does not depend on timing.
    EXPECT_FALSE(entered.load());
    osMutexExit(&mutex);
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(SyncCreators, EachCreatedObjectWorksAndIsFreed)
{
    OSMutex *mutex = osMutexCreateAttr(4000);
    ASSERT_NE(mutex, nullptr);
    osMutexEnter(mutex);
    EXPECT_TRUE(osMutexIsOwner(mutex));
    osMutexExit(mutex);
    osMutexFree(mutex);

    OSMonitor *monitor = osMonitorCreateAttr(0);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->waitCount, 0);
    osMonitorEnter(monitor);
    // The wait is made with the monitor held and nobody notifies, so it ends after 1 ms with
    // false.
    EXPECT_FALSE(osMonitorTimedWait(monitor, 1));
    osMonitorExit(monitor);
    osMonitorFree(monitor);

    OSEvent *event = osEventCreate(true);
    ASSERT_NE(event, nullptr);
    osEventSet(event);
    // For an event a time of 0 means poll and return at once, whereas for a monitor it means wait
    // without limit.
    EXPECT_TRUE(osEventTimedWait(event, 0));
    osEventFree(event);

    OSSemaphore *semaphore = osSemaphoreCreate(2, 1);
    ASSERT_NE(semaphore, nullptr);
    // The arguments are the maximum and then the initial count, so one unit is there to be taken
    // without waiting.
    EXPECT_TRUE(osSemaphoreTryWait(semaphore));
    osSemaphoreFree(semaphore);

    SeqLock *seql = seqlockNew();
    ASSERT_NE(seql, nullptr);
    EXPECT_EQ(seql->sequence, 0u);
    seqlockFree(seql);

    // Like free(), the freers take NULL.
    osMutexFree(nullptr);
    osMonitorFree(nullptr);
    osEventFree(nullptr);
    osSemaphoreFree(nullptr);
    seqlockFree(nullptr);
}

// ---- monitors

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(osMonitorInitAttr(&monitor, 0)); }
    void TearDown() override
    {
        // The waiters use the monitor until they return, so they are joined before it is
        // destroyed. A test must have left the monitor and notified each waiter it started by
        // then, or this join never ends.
        for (std::thread &t : waiters)
            t.join();
        osMonitorDestroy(&monitor);
    }

    // Starts a thread that waits once without limit and counts its result.
    void startWaiter()
    {
        waiters.emplace_back([this] {
            osMonitorEnter(&monitor);
            // The wait returns with the monitor held again, which is why plain ints are enough for
            // the two counters. A wait that ended without a notification would raise returned but
            // not notified.
            if (osMonitorTimedWait(&monitor, 0))
                ++notified;
            ++returned;
            osMonitorExit(&monitor);
        });
    }

    // Waits, outside the monitor, until pred holds under it; returns holding it.
    void enterWhen(const std::function<bool()> &pred)
    {
        osMonitorEnter(&monitor);
        // The predicate is read only while the monitor is held. Leaving between tries lets waiters
        // get in to register or to finish their wait. There is no time limit, so a condition that
        // never comes true hangs the test.
        while (!pred()) {
            osMonitorExit(&monitor);
            threadYield();
            osMonitorEnter(&monitor);
        }
    }

    OSMonitor monitor;
    std::vector<std::thread> waiters;
    int notified = 0;  // under the monitor
    int returned = 0;  // under the monitor
};

TEST_F(MonitorTest, TimeoutReturnsFalseAndLeavesTheMonitorAsItWas)
{
    osMonitorEnter(&monitor);
    osMonitorEnter(&monitor);
    // The wait has to give up both levels of entry and restore both, so the depth is 2 again
    // afterwards and two exits are needed to free the monitor.
    EXPECT_FALSE(osMonitorTimedWait(&monitor, 1));
    EXPECT_EQ(monitor.waitCount, 0);
    EXPECT_EQ(monitor.notifyCount, 0);
    EXPECT_TRUE(osMonitorIsOwner(&monitor));
    EXPECT_EQ(monitor.mutex.recursion, 2);
    osMonitorExit(&monitor);
    osMonitorExit(&monitor);
    EXPECT_EQ(monitor.mutex.holder, pthread_t{});
}

TEST_F(MonitorTest, TheMonitorIsFreeWhileItsHolderWaits)
{
    std::atomic<bool> waiting{false};
    waiters.emplace_back([this, &waiting] {
        osMonitorEnter(&monitor);
        osMonitorEnter(&monitor);
        // Set in the same hold of the monitor that leads into the wait, so whoever sees waitCount
        // at 1 under the monitor must also see this as true.
        waiting = true;
        EXPECT_TRUE(osMonitorTimedWait(&monitor, 0));
        EXPECT_EQ(monitor.mutex.recursion, 2);
        EXPECT_TRUE(osMonitorIsOwner(&monitor));
        osMonitorExit(&monitor);
        osMonitorExit(&monitor);
    });
    // Getting in here at all shows that the waiter released both of its levels and not just one.
    enterWhen([&] { return monitor.waitCount == 1; });
    EXPECT_TRUE(waiting.load());
    // This is the depth of the current thread. The waiter's depth of 2 is kept aside and comes
    // back when its wait returns.
    EXPECT_EQ(monitor.mutex.recursion, 1);
    EXPECT_TRUE(osMonitorIsOwner(&monitor));
    // The waiter cannot return from its wait before the exit below, because it needs the monitor
    // back first.
    osMonitorNotify(&monitor);
    osMonitorExit(&monitor);
}

TEST_F(MonitorTest, OneNotifyReleasesExactlyOneOfTwoWaiters)
{
    startWaiter();
    startWaiter();
    // Both threads must be counted as waiting before the notify, since a notify does not reach
    // waits that begin later.
    enterWhen([&] { return monitor.waitCount == 2; });
    osMonitorNotify(&monitor);
    // The count is stable here: a waiter can take its notification only after this thread leaves
    // the monitor.
    EXPECT_EQ(monitor.notifyCount, 1);
    // A second notify now would find every waiter notified already.
    osMonitorExit(&monitor);

    // One waiter has left with the notification, so waitCount went from 2 to 1 and notifyCount
    // from 1 to 0, while the other one stayed in its wait.
    enterWhen([&] { return returned == 1; });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(monitor.waitCount, 1);
    EXPECT_EQ(monitor.notifyCount, 0);
    // The remaining waiter waits without limit and needs a notification of its own to return.
    osMonitorNotify(&monitor);
    osMonitorExit(&monitor);

    enterWhen([&] { return returned == 2; });
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(monitor.waitCount, 0);
    EXPECT_EQ(monitor.notifyCount, 0);
    osMonitorExit(&monitor);
}

TEST_F(MonitorTest, NotifyDoesNothingWhenEveryWaiterIsNotifiedAlready)
{
    startWaiter();
    enterWhen([&] { return monitor.waitCount == 1; });
    osMonitorNotify(&monitor);
    // Taken after the first notify. With one waiter and one notification pending, the second
    // notify must move neither the count nor the mark.
    const u4 mark = monitor.mark;
    osMonitorNotify(&monitor);
    EXPECT_EQ(monitor.notifyCount, 1);
    EXPECT_EQ(monitor.mark, mark);
    osMonitorExit(&monitor);
}

TEST_F(MonitorTest, ANotifyWithoutWaitersIsNotRemembered)
{
    osMonitorEnter(&monitor);
    osMonitorNotify(&monitor);
    osMonitorNotifyAll(&monitor);
    // With nobody waiting, neither call moves the generation or books a notification. A remembered
    // one would make the timed wait below return true.
    EXPECT_EQ(monitor.mark, 0u);
    EXPECT_EQ(monitor.notifyCount, 0);
    EXPECT_FALSE(osMonitorTimedWait(&monitor, 1));
    osMonitorExit(&monitor);
}

TEST_F(MonitorTest, AWaiterThatBeganAfterTheNotifyCannotTakeIt)
{
    startWaiter();
    enterWhen([&] { return monitor.waitCount == 1; });
    // The monitor stays held from this notify until the wait below starts, so that wait is sure to
    // begin with the new mark. While it sleeps, the other thread can get in and take what is its
    // own.
    osMonitorNotify(&monitor);
    // This thread remembers the newer generation: the pending notification
    // is the other waiter's, so this wait can only time out.
    EXPECT_FALSE(osMonitorTimedWait(&monitor, 5));
    osMonitorExit(&monitor);
    enterWhen([&] { return returned == 1; });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(monitor.notifyCount, 0);
    osMonitorExit(&monitor);
}

TEST_F(MonitorTest, NotifyAllReleasesEveryWaiter)
{
    for (int i = 0; i < 3; ++i)
        startWaiter();
    enterWhen([&] { return monitor.waitCount == 3; });
    osMonitorNotifyAll(&monitor);
    EXPECT_EQ(monitor.notifyCount, 3);
    // A notify-all books one notification for each waiter but moves the generation a single time:
    // three waiters give a count of 3 and a mark of 1.
    EXPECT_EQ(monitor.mark, 1u);
    osMonitorExit(&monitor);
    enterWhen([&] { return returned == 3; });
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(monitor.waitCount, 0);
    EXPECT_EQ(monitor.notifyCount, 0);
    osMonitorExit(&monitor);
}

TEST_F(MonitorTest, TheGenerationWrapsAndStillTellsNotificationsApart)
{
    // Set before a second thread exists, so no lock is needed. The waiter remembers 4294967295 and
    // the notify wraps the mark to 0, so generations must be told apart by being different; a test
    // for a greater mark would leave the waiter asleep.
    monitor.mark = UINT32_MAX;
    startWaiter();
    enterWhen([&] { return monitor.waitCount == 1; });
    osMonitorNotify(&monitor);
    EXPECT_EQ(monitor.mark, 0u);
    osMonitorExit(&monitor);
    enterWhen([&] { return returned == 1; });
    EXPECT_EQ(notified, 1);
    osMonitorExit(&monitor);
}

// ---- events

class EventTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter is the auto-reset flag: true for an event that clears itself when a wait takes
    // it, false for one that stays set until it is reset.
    void SetUp() override { ASSERT_TRUE(osEventInit(&event, GetParam())); }
    void TearDown() override { osEventDestroy(&event); }

    // The event's fields, read under its lock.
    u4 waiting()
    {
        pthread_mutex_lock(&event.lock);
        const u4 n = event.waiting;
        pthread_mutex_unlock(&event.lock);
        return n;
    }
    bool isSet()
    {
        pthread_mutex_lock(&event.lock);
        const bool set = event.signaled;
        pthread_mutex_unlock(&event.lock);
        return set;
    }
    void awaitWaiters(u4 n)
    {
        // Tests call this before setting the event, so that the threads are known to be inside
        // their waits. It looks for exactly n and has no time limit.
        while (waiting() != n)
            threadYield();
    }
    static void awaitCount(const std::atomic<int> &count, int n)
    {
        while (count.load() != n)
            threadYield();
    }

    OSEvent event;
};

TEST_P(EventTest, ClearAfterInitialisation)
{
    EXPECT_FALSE(isSet());
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(event.selfreset, GetParam());
}

TEST_P(EventTest, PollingTakesASetEventAndFailsOnAClearOne)
{
    const bool autoReset = GetParam();
    EXPECT_FALSE(osEventTimedWait(&event, 0));
    osEventSet(&event);
    EXPECT_TRUE(osEventTimedWait(&event, 0));
    // Taking an auto-reset event clears it, so the next poll fails; a manual one stays set and the
    // next poll succeeds too.
    EXPECT_EQ(isSet(), !autoReset);
    EXPECT_EQ(osEventTimedWait(&event, 0), !autoReset);
    osEventReset(&event);
    EXPECT_FALSE(isSet());
    // The reset matters for the manual event, which would otherwise still be set. A wait that
    // times out must also take itself off the waiting count.
    EXPECT_FALSE(osEventTimedWait(&event, 2));
    EXPECT_EQ(waiting(), 0u);
}

TEST_P(EventTest, ASetReleasesOneWaiterIfAutoResetElseAll)
{
    const bool autoReset = GetParam();
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            osEventWait(&event);
            // Counted after the wait has returned, so once the total is reached those threads have
            // finished with the event's fields and the checks below see settled values.
            ++released;
        });
    awaitWaiters(2);
    osEventSet(&event);
    awaitCount(released, autoReset ? 1 : 2);
    EXPECT_EQ(isSet(), !autoReset);
    // The other waiter of an auto-reset event still waits on a clear event.
    EXPECT_EQ(waiting(), autoReset ? 1u : 0u);
    // The first set was used up by one thread, so the other needs a second set or the join below
    // would hang.
    if (autoReset)
        osEventSet(&event);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(isSet(), !autoReset);
}

TEST_P(EventTest, ATimedWaiterIsReleasedBySet)
{
    // Ten minutes is far more than the test needs, so a true result comes from the set, and a lost
    // wake-up would show as a very long wait.
    std::thread waiter([&] { EXPECT_TRUE(osEventTimedWait(&event, 600000)); });
    awaitWaiters(1);
    osEventSet(&event);
    waiter.join();
    EXPECT_EQ(isSet(), !GetParam());
}

// Each EventTest case runs twice, and the generated name ends in Auto or Manual rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Reset, EventTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Auto" : "Manual";
                         });

// ---- semaphores

TEST(Semaphore, CountsBetweenZeroAndMax)
{
    OSSemaphore s;
    ASSERT_TRUE(osSemaphoreInit(&s, 3, 2));
    EXPECT_EQ(s.max, 3);
    // The count starts at 2, and the two successful waits bring it to 0. After that a try, a poll
    // with 0 and a 2 ms wait all have to fail.
    EXPECT_TRUE(osSemaphoreTryWait(&s));
    EXPECT_TRUE(osSemaphoreWait(&s));
    EXPECT_FALSE(osSemaphoreTryWait(&s));
    EXPECT_FALSE(osSemaphoreTimedWait(&s, 0));
    EXPECT_FALSE(osSemaphoreTimedWait(&s, 2));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(osSemaphorePost(&s)) << i;
    // Three posts raised the count from 0 to the maximum of 3, so a fourth is refused.
    EXPECT_FALSE(osSemaphorePost(&s));
    int value = -1;
    // The system's own count is read to show that the refused post left nothing behind.
    sem_getvalue(&s.semaphore, &value);
    EXPECT_EQ(value, 3);
    // Taking one unit drops the count to 2, which makes room for a post to succeed again.
    EXPECT_TRUE(osSemaphoreTimedWait(&s, 0));
    EXPECT_TRUE(osSemaphorePost(&s));
    osSemaphoreDestroy(&s);
}

TEST(Semaphore, AWaiterIsReleasedByAPost)
{
    OSSemaphore s;
    ASSERT_TRUE(osSemaphoreInit(&s, 1, 0));
    std::thread waiter([&] { EXPECT_TRUE(osSemaphoreTimedWait(&s, 600000)); });
    // The post may come before the other thread starts to wait. That is fine, because a semaphore
    // keeps the count, unlike a monitor's notify.
    EXPECT_TRUE(osSemaphorePost(&s));
    waiter.join();
    EXPECT_FALSE(osSemaphoreTryWait(&s));
    osSemaphoreDestroy(&s);
}

TEST(Semaphore, LimitsOutsideTheSystemRangeAreRefused)
{
    struct Case {
        u4 max, init;
        bool ready;
    };
    // The limit is INT32_MAX, 2147483647, for both values: a maximum one above it is refused, and
    // so is an initial count one above it with a valid maximum. A maximum of 0 is accepted.
    const Case cases[] = {
        {0, 0, true},
        {static_cast<u4>(INT32_MAX), 0, true},
        {static_cast<u4>(INT32_MAX) + 1, 0, false},
        {UINT32_MAX, 1, false},
        {static_cast<u4>(INT32_MAX), static_cast<u4>(INT32_MAX) + 1, false},
    };
    for (const Case &c : cases) {
        OSSemaphore s;
        // Cleared in each round so that an EINVAL found below comes from this call and not from
        // the previous case.
        errno = 0;
        const bool ready = osSemaphoreInit(&s, c.max, c.init);
        EXPECT_EQ(ready, c.ready) << c.max << " " << c.init;
        if (ready)
            osSemaphoreDestroy(&s);
        else
            EXPECT_EQ(errno, EINVAL);
        // Creating on the heap must accept and refuse the same limits as initialising in place.
        OSSemaphore *created = osSemaphoreCreate(c.max, c.init);
        EXPECT_EQ(created != nullptr, c.ready);
        osSemaphoreFree(created);
    }
    OSSemaphore *created = osSemaphoreCreate(static_cast<u4>(INT32_MAX), 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->max, INT32_MAX);
    osSemaphoreFree(created);
}

// ---- sequence locks

TEST(SeqLockTest, WritesMoveTheSequenceByTwoAndNestedWritesCountOnce)
{
    SeqLock seql;
    ASSERT_TRUE(seqlockInit(&seql));
    EXPECT_EQ(seql.sequence, 0u);
    // An even sequence means no write is under way and an odd one means a write is open. The read
    // is valid here because the sequence is still 0 at the retry check.
    const u4 start = seqlockReadBegin(&seql);
    EXPECT_EQ(start, 0u);
    EXPECT_FALSE(seqlockReadRetry(&seql, start));

    seqlockWriteBegin(&seql);
    EXPECT_EQ(seql.sequence, 1u);
    seqlockWriteBegin(&seql);
    // Only the outermost begin and end move the sequence. If the inner pair moved it too, it would
    // turn even in the middle of the write and readers would trust half-written data.
    EXPECT_EQ(seql.sequence, 1u);
    seqlockWriteEnd(&seql);
    EXPECT_EQ(seql.sequence, 1u);
    EXPECT_TRUE(osMonitorIsOwner(&seql.lock));
    seqlockWriteEnd(&seql);
    EXPECT_EQ(seql.sequence, 2u);
    EXPECT_FALSE(osMonitorIsOwner(&seql.lock));

    // The read started at 0 and the sequence is now 2, so what was read may mix old and new
    // values.
    EXPECT_TRUE(seqlockReadRetry(&seql, start));
    EXPECT_EQ(seqlockReadBegin(&seql), 2u);
    seqlockDestroy(&seql);
}

TEST(SeqLockTest, AReadBegunDuringAWriteIsRetriedOnceTheWriteHasEnded)
{
    SeqLock seql;
    ASSERT_TRUE(seqlockInit(&seql));
    seqlockWriteBegin(&seql);
    std::atomic<bool> begun{false};
    int attempts = 0;
    u4 seen = 1;
    std::thread reader([&] {
        do {
            seen = seqlockReadBegin(&seql);
            // The write ends only after this is set, so the begin call has to return while the
            // write is still open instead of waiting for it.
            begun = true;
            ++attempts;
        } while (seqlockReadRetry(&seql, seen));
    });
    while (!begun.load())
        threadYield();
    // The first attempt began at the odd value 1, and its retry check holds the reader until this
    // call. The second attempt starts at 2 and succeeds, which gives exactly two attempts; a check
    // that returned early would give more.
    seqlockWriteEnd(&seql);
    reader.join();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(seen, 2u);
    seqlockDestroy(&seql);
}

// A helper that reads under the protocol may run inside a write of the
// same thread (writes nest). It reads what that write has written so far,
// as under a recursive mutex, and must not wait for the write, which would
// wait for itself.
TEST(SeqLockTest, AWriterReadsInsideItsOwnWriteWithoutWaitingForItself)
{
    // The failure looked for here is a thread waiting for itself, which no expectation could
    // report because the test would never reach it.
    Watchdog watchdog("a read inside the reader's own write");
    SeqLock seql;
    ASSERT_TRUE(seqlockInit(&seql));
    const u4 before = seqlockReadBegin(&seql);
    seqlockWriteBegin(&seql);
    // The sequence went from 0 to 1 through this thread's own begin, so nobody else has changed
    // the data since the read started.
    EXPECT_FALSE(seqlockReadRetry(&seql, before)) << "begun just before the write";
    const u4 inside = seqlockReadBegin(&seql);
    EXPECT_FALSE(seqlockReadRetry(&seql, inside));
    seqlockWriteBegin(&seql);
    EXPECT_FALSE(seqlockReadRetry(&seql, seqlockReadBegin(&seql))) << "in a nested write";
    seqlockWriteEnd(&seql);
    // The nested end leaves the outer write open, so a read begun inside it is still good.
    EXPECT_FALSE(seqlockReadRetry(&seql, inside));
    seqlockWriteEnd(&seql);
    EXPECT_TRUE(seqlockReadRetry(&seql, inside)) << "the write has ended since";
    EXPECT_FALSE(seqlockReadRetry(&seql, seqlockReadBegin(&seql)));

    // Another thread's write between the start and the reader's own write
    // still makes it read again.
    const u4 start = seqlockReadBegin(&seql);
    std::thread([&] {
        seqlockWriteBegin(&seql);
        seqlockWriteEnd(&seql);
    }).join();
    // The sequence was 2 at the start, 4 after the other thread's write and 5 now. An own write
    // alone would have made it 3, and that difference is how the foreign write is noticed.
    seqlockWriteBegin(&seql);
    EXPECT_TRUE(seqlockReadRetry(&seql, start));
    EXPECT_FALSE(seqlockReadRetry(&seql, seqlockReadBegin(&seql)));
    seqlockWriteEnd(&seql);
    seqlockDestroy(&seql);
}

// ---- deadlines and clocks

TEST(Deadline, MillisecondsFromNowWithCarryAndCap)
{
    constexpr u8 kCap = OSAL_MAX_WAIT_SECONDS;
    struct Case {
        u8 millis;
        long nowNanos;
        time_t seconds;  // after now's seconds
        long nanos;
    };
    // The nanoseconds must stay below one second: 1 ms at 999999999 ns makes 1000999999 ns, stored
    // as 1 s and 999999 ns. 4294967296 ms is 2 to the power of 32 and would become 0 in a 32-bit
    // count. A capped deadline drops the current nanoseconds, and the largest u8 value must reach
    // the cap without overflowing.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 999999999, 0, 999999999},
        {1, 0, 0, 1000000},
        {1, 999999999, 1, 999999},
        {999, 0, 0, 999000000},
        {999, 1000000, 1, 0},
        {1000, 0, 1, 0},
        {1000, 999999999, 1, 999999999},
        {1001, 0, 1, 1000000},
        {1001, 999000000, 2, 0},
        {4294967296ull, 0, 4294967, 296000000},
        {4294967296ull, 800000000, 4294968, 96000000},
        {99999999999ull, 0, 99999999, 999000000},
        {99999999999ull, 1000000, static_cast<time_t>(kCap), 0},
        {100000000000ull, 0, static_cast<time_t>(kCap), 0},
        {200000000000ull, 0, static_cast<time_t>(kCap), 0},
        {200000000000ull, 123456789, static_cast<time_t>(kCap), 0},
        {UINT64_MAX, 0, static_cast<time_t>(kCap), 0},
        {UINT64_MAX, 999999999, static_cast<time_t>(kCap), 0},
    };
    for (const Case &c : cases) {
        const timespec now{1000, c.nowNanos};
        // Starts at values that no row expects, so a field the function fails to write is noticed.
        timespec deadline{-1, -1};
        osiDeadlineAfter(&now, c.millis, &deadline);
        EXPECT_EQ(deadline.tv_sec, 1000 + c.seconds) << c.millis << " ms at +" << c.nowNanos;
        EXPECT_EQ(deadline.tv_nsec, c.nanos) << c.millis << " ms at +" << c.nowNanos;
    }
}

// A deadline that has passed on the system clock lies far ahead on the
// monotonic clock (the machine has not been up for decades). A condition
// variable timing its waits on the monotonic clock therefore keeps waiting
// until it is signalled (0); one on the system clock times out at once.
bool clocksFarApart()
{
    timespec wall, mono;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    // The deadline used below lies 60 s before the system time and must still be at least an hour
    // ahead on the monotonic clock. With a system time of 1700000000 s and an uptime of 86400 s,
    // 1699999940 is well above 90000.
    return wall.tv_sec - 60 > mono.tv_sec + 3600;
}

int waitWithPastSystemDeadline(pthread_cond_t *cond, pthread_mutex_t *lock)
{
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    const timespec deadline{wall.tv_sec - 60, 0};
    std::atomic<bool> returned{false};
    std::thread signaller([&] {
        // Signals are repeated every millisecond because one sent before the wait has begun is
        // lost.
        while (!returned) {
            pthread_mutex_lock(lock);
            pthread_cond_signal(cond);
            pthread_mutex_unlock(lock);
            threadSleep(1);
        }
    });
    pthread_mutex_lock(lock);
    // The result is 0 when the wait was woken and ETIMEDOUT when the condition variable's clock
    // found the deadline already past.
    const int result = pthread_cond_timedwait(cond, lock, &deadline);
    pthread_mutex_unlock(lock);
    // The lock is released before the join, since the signaller may be blocked on it. The join
    // comes before returning because the thread uses the caller's condition variable and lock.
    returned = true;
    signaller.join();
    return result;
}

TEST(WaitClock, MonitorsAndEventsWaitOnTheMonotonicClock)
{
    // Checked before any object is set up, so skipping leaves nothing to destroy. If the clocks
    // were close, a past system time could be past on both and the result would prove nothing.
    if (!clocksFarApart())
        GTEST_SKIP() << "the system clock is too close to the monotonic clock to tell them apart";
    OSMonitor monitor;
    ASSERT_TRUE(osMonitorInitAttr(&monitor, 0));
    OSEvent event;
    ASSERT_TRUE(osEventInit(&event, true));
    SeqLock seql;
    ASSERT_TRUE(seqlockInit(&seql));

    // The waits go straight to the condition variables and locks inside the objects, bypassing
    // owner and waiter bookkeeping, so only the clock chosen at initialisation is tested. The
    // sequence lock is covered through the monitor it contains.
    const int results[] = {
        waitWithPastSystemDeadline(&monitor.cond, &monitor.mutex.lock),
        waitWithPastSystemDeadline(&event.cond, &event.lock),
        waitWithPastSystemDeadline(&seql.lock.cond, &seql.lock.mutex.lock),
    };
    for (int result : results)
        EXPECT_EQ(result, 0) << "a wait on the system clock timed out (" << result << ")";

    seqlockDestroy(&seql);
    osEventDestroy(&event);
    osMonitorDestroy(&monitor);
}

}  // namespace
