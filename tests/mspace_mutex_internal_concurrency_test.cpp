// SPDX-License-Identifier: Apache-2.0
// The futex mutex of the memory spaces: mutual exclusion under contention,
// sleepers woken when a holder that kept the mutex long releases it, also
// while newcomers arrive, and tryLock on a held mutex.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mutex_internal.h"

namespace {

using velmo::internal::Mutex;
using velmo::internal::MutexGuard;

TEST(MspaceMutex, CountsStayExactUnderContention)
{
    Mutex mutex;
    ASSERT_TRUE(mutex.init());
    constexpr int kThreads = 6, kRounds = 20000;
    long counter = 0;  // guarded by mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                MutexGuard guard(mutex);
                ASSERT_TRUE(guard.locked());
                counter++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// Holders that now and then keep the mutex long enough for waiters to fall
// asleep, while newcomers keep arriving: every sleeper must still be woken.
// A lock that let a newcomer hide the sleepers from the holder's unlock
// hangs here.
TEST(MspaceMutex, NewcomersNeverHideSleepers)
{
    Mutex mutex;
    ASSERT_TRUE(mutex.init());
    constexpr int kThreads = 8, kRounds = 100000;
    long counter = 0;  // guarded by mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                MutexGuard guard(mutex);
                counter++;
                if ((i + t) % 512 == 0)
                    std::this_thread::yield();
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// A holder that outlasts the waiters' spinning makes them sleep; every one
// of them must be woken and get the mutex in turn.
TEST(MspaceMutex, SleepersAreWokenOneByOne)
{
    static Mutex mutex;  // static storage: ready as constructed
    constexpr int kWaiters = 4;
    std::atomic<int> started{0};
    int inside = 0;  // guarded by mutex only
    ASSERT_TRUE(mutex.lock());
    EXPECT_FALSE(mutex.tryLock());
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; t++)
        waiters.emplace_back([&] {
            started++;
            MutexGuard guard(mutex);
            inside++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    while (started.load() < kWaiters)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inside = 100;
    mutex.unlock();
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(inside, 100 + kWaiters);
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

}  // namespace
