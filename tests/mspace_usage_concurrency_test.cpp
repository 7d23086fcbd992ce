// SPDX-License-Identifier: Apache-2.0
// Usage reports while the mspaces they describe are in use: hard and soft
// reports of all mspaces in a loop while threads allocate on the report's
// allocator and on a traced locking mspace and the owner of a non-locking
// mspace grows and trims it; pairs of one-mspace reports with their
// mspaces swapped; tracing switched for all while threads allocate. A
// watchdog ends the process if any of them deadlocks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

// Ends the process when the scope it guards has not finished within a
// generous time: a deadlock, not a slow machine.
class Watchdog {
public:
    explicit Watchdog(const char *what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, std::chrono::minutes(3), [this] { return done_; })) {
                  fprintf(stderr, "deadlock: %s\n", what);
                  _exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// Allocates and frees blocks of mixed sizes from many sites, keeping up to
// 64 live, rounds times.
void churn(mspace msp, unsigned seed, int rounds, size_t largest)
{
    std::mt19937 rng(seed);
    std::vector<void *> live;
    for (int i = 0; i < rounds; i++) {
        const size_t size = rng() % 16 == 0 ? rng() % largest : rng() % 300;
        void *p = msMallocAt(msp, size, reinterpret_cast<CallSite>(uintptr_t{rng() % 50 + 1}));
        ASSERT_NE(p, nullptr);
        if (size > 0)
            static_cast<char *>(p)[size - 1] = 1;
        live.push_back(p);
        if (live.size() > 64 || rng() % 3 == 0) {
            const size_t k = rng() % live.size();
            msFree(msp, live[k]);
            live[k] = live.back();
            live.pop_back();
        }
    }
    for (void *p : live)
        msFree(msp, p);
}

// Grows a non-locking mspace by large blocks and frees them again, so that
// it adds, extends, trims and releases segments.
void growAndTrim(mspace msp, int rounds)
{
    std::vector<void *> big;
    for (int i = 0; i < rounds; i++) {
        for (int k = 0; k < 4; k++)
            big.push_back(msMalloc(msp, (1u << 20) + static_cast<size_t>(k) * 300000));
        void *small = msMalloc(msp, 100);
        for (void *p : big)
            msFree(msp, p);
        big.clear();
        msFree(msp, small);
    }
}

void expectSound(const MSpaceDatabase &db)
{
    EXPECT_EQ(db.overhead, db.mmapped - db.malloced - db.available);
    u8 segments = 0, counted = 0, sized = 0;
    for (u8 i = 0; i < db.num_segments; i++)
        segments += db.segments[i].size;
    EXPECT_EQ(segments, db.mmapped) << db.name;
    for (u8 i = 0; i < db.num_records; i++) {
        counted += db.records[i].count;
        sized += db.records[i].size;
    }
    if (db.always_traced) {
        EXPECT_EQ(counted, db.num_mallocs) << db.name;
        EXPECT_EQ(sized, db.malloced) << db.name;
    }
}

TEST(UsageConcurrency, ReportsWhileTheMspacesAreInUse)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    mspace alloc = msCreateStdMSpace(0, "alloc");
    mspace traced = msCreateStdMSpace(0, "traced");
    msSetTracing(traced, true);
    mspace owned = msCreateStdMSpaceThreadUnsafe(0, "owned");
    Watchdog watchdog("reports against allocating threads");
    std::atomic<int> running{4};
    std::vector<std::thread> threads;
    auto start = [&](auto work) {
        threads.emplace_back([&running, work] {
            work();
            running--;
        });
    };
    start([alloc] { churn(alloc, 1, 40000, 20000); });
    start([alloc] { churn(alloc, 2, 40000, 20000); });
    start([traced] { churn(traced, 3, 40000, 5000); });
    start([owned] { growAndTrim(owned, 300); });
    // At least 100 reports, and more until every thread has finished.
    int hard = 0;
    for (int i = 0; i < 100 || running.load() > 0; i++) {
        MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(alloc, i % 2 == 0);
        if (mu == nullptr) {
            ASSERT_EQ(i % 2, 1) << "only a soft report may find a mutex busy";
            continue;
        }
        hard += i % 2 == 0;
        bool seen[3] = {};
        for (u8 k = 0; k < mu->num_mspaces; k++) {
            const MSpaceDatabase &db = mu->mspaces[k];
            expectSound(db);
            seen[0] |= db.msp == alloc;
            seen[1] |= db.msp == traced;
            seen[2] |= db.msp == owned;
        }
        EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
        msFreeMSpacesUsageDatabase(mu);
        MSpaceDatabase one = {};
        msGetMSpaceDatabase(alloc, traced, &one);
        expectSound(one);
        msFreeMSpaceDatabase(alloc, &one);
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_GE(hard, 50);
    u8 amount, count;
    for (mspace m : {alloc, traced, owned}) {
        msMSpaceStats(m, &amount, &count);
        EXPECT_EQ(count, 0u) << msName(m);
        msDestroyMSpace(m);
    }
}

// Each report holds its mspace while its arrays grow from the other one.
TEST(UsageConcurrency, SwappedOneMspaceReportsDoNotDeadlock)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    mspace a = msCreateStdMSpace(0, "a");
    mspace b = msCreateStdMSpace(0, "b");
    std::vector<void *> blocks;
    for (mspace m : {a, b}) {
        msSetTracing(m, true);
        for (uintptr_t s = 1; s <= 400; s++)
            blocks.push_back(msMallocAt(m, 24, reinterpret_cast<CallSite>(s)));
    }
    Watchdog watchdog("swapped msGetMSpaceDatabase");
    auto report = [](mspace alloc, mspace mst) {
        for (int i = 0; i < 200; i++) {
            MSpaceDatabase db = {};
            msGetMSpaceDatabase(alloc, mst, &db);
            ASSERT_GE(db.num_records, 400u);
            msFreeMSpaceDatabase(alloc, &db);
        }
    };
    std::thread one(report, a, b), other(report, b, a);
    one.join();
    other.join();
    for (size_t i = 0; i < blocks.size(); i++)
        msFree(i < 400 ? a : b, blocks[i]);
    msDestroyMSpace(a);
    msDestroyMSpace(b);
}

TEST(UsageConcurrency, TracingSwitchedForAllWhileThreadsAllocate)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    mspace shared = msCreateStdMSpace(0, "shared");
    Watchdog watchdog("tracing switches against allocating threads");
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; t++)
        threads.emplace_back([shared, t] { churn(shared, 10 + t, 30000, 3000); });
    for (int i = 0; i < 400; i++) {
        msSetTracingForAll(i % 2 == 0);
        if (i % 20 == 0) {
            MSpaceDatabase db = {};
            msGetMSpaceDatabase(nullptr, shared, &db);
            expectSound(db);
            msFreeMSpaceDatabase(nullptr, &db);
        }
    }
    msSetTracingForAll(false);
    for (std::thread &t : threads)
        t.join();
    u8 amount, count;
    msMSpaceStats(shared, &amount, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(amount, 0u);
    msDestroyMSpace(shared);
}

}  // namespace
