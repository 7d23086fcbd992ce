// SPDX-License-Identifier: Apache-2.0
// Threads racing through the thread subsystem's first use: concurrent start-up
// calls, thread ids cached per thread, attach records, and counter time,
// meant to run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "osal_thread.h"
#include "osal_timing.h"

namespace {

// Each test starts a pool of threads that make the same library calls at the same time, and joins
// the pool before it looks at the outcome. Where threads hand back results, each writes only the
// vector slot given by its own captured t, so the vectors need no lock and contention is left to
// the library and the atomics. The joins order those writes before the checks that follow.
int threadCount()
{
    // hardware_concurrency may return 0 when the count is unknown; the lower bound still gives two
    // threads, without which nothing would race.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
}

TEST(ThreadsRacing, ConcurrentInitsAndIdsAgree)
{
    const int n = threadCount();
    std::atomic<bool> go{false};
    std::vector<OSTID> ids(n), kernelIds(n);
    std::vector<osalError> results(n, OSAL_ERROR);
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            // The threads wait here until the whole pool exists; otherwise an early one could
            // finish threadInit before the next was created.
            while (!go)
                std::this_thread::yield();
            results[t] = threadInit();
            ids[t] = threadGetCurrentID();
            EXPECT_EQ(threadGetCurrentID(), ids[t]);
            kernelIds[t] = static_cast<OSTID>(syscall(SYS_gettid));

            ASSERT_EQ(threadAttachCurrent(), OSAL_OK);
            EXPECT_TRUE(threadIsAttached());
            threadDetachCurrent();
            EXPECT_FALSE(threadIsAttached());
        });
    go = true;
    for (std::thread &t : pool)
        t.join();
    for (int t = 0; t < n; ++t) {
        EXPECT_EQ(results[t], OSAL_OK);
        EXPECT_EQ(ids[t], kernelIds[t]);
    }
    // The set drops duplicates, so a size of n means no id was shared. The ids must differ because
    // all threads exist before go is set; the kernel can reuse the id of a thread that has ended.
    EXPECT_EQ(std::set<OSTID>(ids.begin(), ids.end()).size(), static_cast<size_t>(n));
}

TEST(ThreadsRacing, KeysKeepEveryThreadsOwnValue)
{
    TLSKey key;
    ASSERT_EQ(tlsAlloc(&key), OSAL_OK);
    const int n = threadCount();
    std::vector<int> values(n);
    std::atomic<int> mixedUp{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < 10000; ++i) {
                tlsSet(key, &values[t]);
                // Giving up the processor between the store and the read lets other threads store
                // under the same key first.
                threadYield();
                if (tlsGet(key) != &values[t])
                    ++mixedUp;
            }
        });
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(mixedUp.load(), 0);
    tlsFree(key);
}

TEST(ThreadsRacing, CounterTimeReadsRaceWithNothing)
{
    ASSERT_EQ(timingInit(), OSAL_OK);
    const int n = threadCount();
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
        pool.emplace_back([] {
            countertime last = timingGetCounterTime();
            for (int i = 0; i < 10000; ++i) {
                const countertime now = timingGetCounterTime();
                EXPECT_GE(now, last);
                last = now;
                EXPECT_GE(timingGetCurrentTimeNanos(), 0);
            }
        });
    for (std::thread &t : pool)
        t.join();
}

}  // namespace
