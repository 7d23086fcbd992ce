// SPDX-License-Identifier: Apache-2.0
// Per-thread caches of locking mspaces under load: worker threads allocate,
// write, check and free small and larger blocks, handing some to each other,
// while the main thread keeps emptying or reading every cache (statistics,
// mallinfo, usage reports, tracing switched on and off) and, between
// rounds, destroys an mspace of which every worker still holds a cache.
// Run under ThreadSanitizer this shows the lockless paths and the ways
// other threads reach a cache to be free of data races.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "osal_msmalloc.h"
#include "osal_vmemory.h"
#include "worker_thread.h"

namespace {

using velmo::testing::WorkerThread;

constexpr int kWorkers = 4;
constexpr int kRounds = 6;
constexpr int kSteps = 3000;

struct Block {
    unsigned char *p;
    size_t size;
};

struct Handoff {
    std::mutex mutex;
    std::vector<Block> blocks;
};

void fill(const Block &b) { memset(b.p, static_cast<int>(b.size & 0xFF), b.size); }
void check(const Block &b)
{
    for (size_t i = 0; i < b.size; i++)
        ASSERT_EQ(b.p[i], static_cast<unsigned char>(b.size & 0xFF)) << "block damaged";
}

// Steps of one worker on the shared mspace and on the round's own one.
void work(mspace shared, mspace own, Handoff &handoff, unsigned seed, std::atomic<long> &progress)
{
    std::mt19937 rng(seed);
    std::vector<Block> live;
    for (int i = 0; i < kSteps; i++, progress.fetch_add(1, std::memory_order_relaxed)) {
        mspace m = rng() % 4 == 0 ? own : shared;
        if (live.size() < 64 || rng() % 2 == 0) {
            const size_t size = rng() % 16 == 0 ? 241 + rng() % 2000 : 1 + rng() % 240;
            Block b{static_cast<unsigned char *>(msMalloc(m, size)), size};
            ASSERT_NE(b.p, nullptr);
            fill(b);
            if (m == shared && rng() % 8 == 0) {
                std::lock_guard<std::mutex> guard(handoff.mutex);
                handoff.blocks.push_back(b);
            } else if (m == shared) {
                live.push_back(b);
            } else {
                msFree(own, b.p);
            }
            continue;
        }
        // Frees one of its blocks, or one another worker handed over (and
        // hands its own over instead).
        const size_t j = rng() % live.size();
        Block b = live[j];
        live[j] = live.back();
        live.pop_back();
        {
            std::lock_guard<std::mutex> guard(handoff.mutex);
            if (!handoff.blocks.empty() && i % 3 == 0)
                std::swap(b, handoff.blocks.back());
        }
        ASSERT_NO_FATAL_FAILURE(check(b));
        msFree(shared, b.p);
    }
    std::lock_guard<std::mutex> guard(handoff.mutex);
    handoff.blocks.insert(handoff.blocks.end(), live.begin(), live.end());
}

// What the main thread does to every cache while the workers run.
void disturb(mspace shared, mspace own, int turn)
{
    u8 amount, count;
    switch (turn % 5) {
    case 0:
        msMSpaceStats(shared, &amount, &count);
        msMSpaceStats(own, &amount, &count);
        break;
    case 1:
        msMallinfo(shared);
        break;
    case 2: {
        MSpacesUsageDatabase *all = msGatherMSpacesUsageDatabase(nullptr, true);
        msFreeMSpacesUsageDatabase(all);
        break;
    }
    case 3:
        msSetTracing(shared, true);
        break;
    default:
        msSetTracing(shared, false);
        MSpaceDatabase db = {};
        msGetMSpaceDatabase(nullptr, own, &db);
        msFreeMSpaceDatabase(nullptr, &db);
        break;
    }
}

TEST(ThreadCacheStress, FlushesRaceAllocationsAndFrees)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    mspace shared = msCreateStdMSpace(1 << 20, "shared");
    ASSERT_NE(shared, nullptr);
    Handoff handoff;
    std::vector<WorkerThread> workers(kWorkers);
    for (int round = 0; round < kRounds; round++) {
        mspace own = msCreateStdMSpace(1 << 16, "round");
        ASSERT_NE(own, nullptr);
        std::atomic<int> running{kWorkers};
        std::atomic<long> progress{0};
        for (int w = 0; w < kWorkers; w++)
            workers[w].start([&, w] {
                work(shared, own, handoff, static_cast<unsigned>(round * kWorkers + w), progress);
                running--;
            });
        // A disturbance every few hundred steps of the workers.
        for (int turn = 0; running.load() != 0; turn++) {
            const long next = progress.load() + 300;
            while (running.load() != 0 && progress.load() < next)
                std::this_thread::yield();
            disturb(shared, own, turn);
        }
        for (WorkerThread &w : workers)
            w.wait();
        msSetTracing(shared, false);
        msDestroyMSpace(own);  // every worker holds a cache of it
    }
    {
        std::lock_guard<std::mutex> guard(handoff.mutex);
        for (const Block &b : handoff.blocks) {
            ASSERT_NO_FATAL_FAILURE(check(b));
            msFree(shared, b.p);
        }
    }
    u8 amount, count;
    msMSpaceStats(shared, &amount, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(amount, 0u);
    for (WorkerThread &w : workers)
        w.stop();
    msMSpaceStats(shared, &amount, &count);
    EXPECT_EQ(count, 0u);
    msDestroyMSpace(shared);
}

}  // namespace
