// SPDX-License-Identifier: Apache-2.0
// The per-thread caches in front of a locking mspace, scenario by scenario
// with a second thread that holds a cache: they serve without the lock;
// what callers see (counts, statistics, the limit flag, tracing) is what a
// heap without them shows; a thread that ends gives its chunks back; an
// mspace destroyed under live caches leaves them harmless; a second free of
// a cached block, by its thread or another, aborts; and without the
// kernel's memory barrier no cache is made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <vector>

#include "mspace_arena.h"
#include "mspace_heapcheck.h"
#include "mspace_thread_cache.h"
#include "osal_vmemory.h"
#include "worker_thread.h"

namespace {

using namespace velmo::ms;
using velmo::ms::testing::checkHeap;
using velmo::testing::Arena;
using velmo::testing::WorkerThread;

class ThreadCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        ASSERT_NE(arena.base, nullptr);
        msp = msCreateMSpace(Arena::map, Arena::unmap, &arena, 4u << 20, "cached");
        ASSERT_NE(msp, nullptr);
    }
    void TearDown() override
    {
        if (msp != nullptr) {
            EXPECT_EQ(checkHeap(msp), "");
            msDestroyMSpace(msp);
        }
    }
    malloc_state *state() const { return toState(msp); }

    // Blocks of the small sizes, made by the calling thread.
    std::vector<void *> allocate(size_t n, size_t size = 64)
    {
        std::vector<void *> blocks;
        for (size_t i = 0; i < n; i++) {
            blocks.push_back(msMalloc(msp, size));
            EXPECT_NE(blocks.back(), nullptr);
        }
        return blocks;
    }
    void release(const std::vector<void *> &blocks)
    {
        for (void *p : blocks)
            msFree(msp, p);
    }
    u8 liveCount()
    {
        u8 amount, count;
        msMSpaceStats(msp, &amount, &count);
        return count;
    }

    // A worker thread makes n blocks of 64 bytes and frees them; then, while
    // the test holds the mspace's mutex, it makes, frees and makes them again.
    // Its cache must serve all of that without the lock (a lock taken would
    // wait for the test: the test would hang), and it gets back the blocks it
    // freed. cached, between the two rounds, checks what the cache holds.
    void serveTwiceWithoutTheLock(size_t n,
                                  const std::function<void(const velmo::ms::ThreadCache *)> &cached)
    {
        WorkerThread worker;
        std::vector<void *> first, again;
        worker.run([&] {
            first = allocate(n);
            release(first);
        });
        const velmo::ms::ThreadCache *c = state()->thread_caches;
        ASSERT_NE(c, nullptr);
        cached(c);
        if (::testing::Test::HasFatalFailure())
            return;
        state()->mutex.lock();
        worker.run([&] {
            again = allocate(n);
            release(again);
            again = allocate(n);
        });
        state()->mutex.unlock();
        EXPECT_EQ(std::set<void *>(first.begin(), first.end()), std::set<void *>(again.begin(), again.end()));
        worker.run([&] { release(again); });
    }

    Arena arena{32u << 20};
    mspace msp = nullptr;
};

// Once a thread's cache holds chunks of a size, it frees and allocates
// blocks of that size while another thread holds the mspace's mutex.
TEST_F(ThreadCache, ServesWithoutTheLock)
{
    serveTwiceWithoutTheLock(8, [](const velmo::ms::ThreadCache *) {});
}

// A thread that frees a batch of a thousand small blocks of one size keeps
// them all, and makes the batch again without the lock: a runtime that
// builds and drops such batches (a parse, a request) stays off the mutex.
TEST_F(ThreadCache, KeepsABatchOfAThousandBlocksWhole)
{
    serveTwiceWithoutTheLock(1000, [](const velmo::ms::ThreadCache *c) {
        ASSERT_EQ(c->next, nullptr);
        ASSERT_EQ(c->counts[requestToChunk(64) >> 3], 1000u);
    });
}

// The chunks a thread holds cached are counted as handed out inside the
// heap, but statistics, mallinfo and reports count them as free; the
// statistics leave the caches armed, mallinfo empties them.
TEST_F(ThreadCache, CachedBlocksCountAsFree)
{
    WorkerThread worker;
    std::vector<void *> kept;
    worker.run([&] {
        std::vector<void *> blocks = allocate(50, 100);
        kept.assign(blocks.begin(), blocks.begin() + 20);
        release(std::vector<void *>(blocks.begin() + 20, blocks.end()));
    });
    ASSERT_GT(state()->num_chunks, 20u) << "freed blocks are held in the worker's cache";
    u8 amount, count;
    msMSpaceStats(msp, &amount, &count);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(amount, 20 * requestToChunk(100));
    EXPECT_EQ(state()->armed_caches, 1u) << "statistics leave the caches armed";

    MSpaceDatabase db = {};
    msGetMSpaceDatabase(nullptr, msp, &db);
    EXPECT_EQ(db.num_mallocs, 20u);
    EXPECT_EQ(db.malloced, amount);
    msFreeMSpaceDatabase(nullptr, &db);
    EXPECT_EQ(state()->num_chunks, 20u) << "a usage walk empties the caches";
    EXPECT_EQ(state()->armed_caches, 0u);

    const ms_mallinfo info = msMallinfo(msp);
    EXPECT_EQ(info.uordblks, msFootprint(msp) - info.fordblks);
    worker.run([&] { release(kept); });
    EXPECT_EQ(liveCount(), 0u);
}

// A thread that ends gives back what its caches hold: the heap has no
// cached chunk left, and its counters hold only live blocks.
TEST_F(ThreadCache, AThreadThatEndsGivesItsChunksBack)
{
    void *live = msMalloc(msp, 400);  // large: the main thread makes no cache
    {
        WorkerThread worker;
        worker.run([&] {
            std::vector<void *> blocks;
            for (size_t i = 0; i < 300; i++)
                blocks.push_back(msMalloc(msp, 16 + (i * 37) % 220));
            release(blocks);
        });
        EXPECT_GT(state()->num_chunks, 1u);
    }
    EXPECT_EQ(state()->thread_caches, nullptr);
    EXPECT_EQ(state()->num_chunks, 1u);
    EXPECT_EQ(state()->chunk_sum, requestToChunk(400));
    msFree(msp, live);
}

// Destroying an mspace while another thread holds a cache of it: that
// thread's later calls on an mspace made in the same place, and its end,
// never touch the destroyed one's chunks.
TEST_F(ThreadCache, DestroyedUnderALiveCache)
{
    WorkerThread worker;
    worker.run([&] { release(allocate(30)); });
    ASSERT_NE(state()->thread_caches, nullptr);
    msDestroyMSpace(msp);
    arena.rewind();
    memset(arena.base, 0xA5, 1u << 20);  // the old chunks are gone
    msp = msCreateMSpace(Arena::map, Arena::unmap, &arena, 4u << 20, "again");
    ASSERT_EQ(static_cast<void *>(msp), static_cast<void *>(arena.base + 16)) << "made where the first was";
    std::vector<void *> blocks;
    worker.run([&] { blocks = allocate(30); });
    EXPECT_EQ(liveCount(), 30u);
    EXPECT_EQ(checkHeap(msp), "");
    worker.run([&] { release(blocks); });
    worker.stop();
    EXPECT_EQ(state()->thread_caches, nullptr);
    EXPECT_EQ(state()->num_chunks, 0u);
}

// With the footprint limit reached, a request that only the chunks cached
// by another thread can serve is served from them: growth empties every
// cache and tries the free space again before it asks for memory.
TEST_F(ThreadCache, GrowthEmptiesTheCachesOfOtherThreadsFirst)
{
    WorkerThread worker;
    std::vector<void *> cachedBlocks;
    worker.run([&] {
        cachedBlocks = allocate(16, 100);
        release(cachedBlocks);
    });
    std::vector<void *> fill;
    while (state()->topsize > 1000)
        fill.push_back(msMalloc(msp, 1000));
    msSetFootprintLimit(msp, msFootprint(msp));
    const size_t footprint = msFootprint(msp);
    void *joined = msMalloc(msp, 1200);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(msFootprintLimitReached(msp), 0);
    EXPECT_EQ(msFootprint(msp), footprint);
    EXPECT_LT(joined, *std::min_element(fill.begin(), fill.end())) << "where the worker's run was";
    // Beyond what the heap holds, the limit is reached as before.
    EXPECT_EQ(msMalloc(msp, 1u << 20), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(msFootprintLimitReached(msp), 1);
    msFree(msp, joined);
    release(fill);
}

// A grown heap: a big free chunk separated from the top only by chunks
// that another thread holds cached, then a free that merges into the top.
// Without caches that free would make one free chunk of it all and trim;
// with them it must trim the same, and leave the same heap.
TEST_F(ThreadCache, TrimsAsWithoutCaches)
{
    auto scenario = [](bool cachesOn) {
        velmo::ms::testing::setThreadCachesEnabled(cachesOn);
        Arena a(32u << 20);
        mspace m = msCreateMSpace(Arena::map, Arena::unmap, &a, 1u << 20, "trim");
        malloc_state *s = toState(m);
        // The main thread's blocks are large, so they never pass a cache;
        // the initial segment is filled up to a last few bytes.
        std::vector<void *> fill;
        while (s->topsize > 2000)
            fill.push_back(msMalloc(m, 1000));
        fill.push_back(msMalloc(m, s->topsize - 40));
        void *big = msMalloc(m, 3u << 20);  // grows: [big][top]
        WorkerThread worker;
        std::vector<void *> small;
        worker.run([&] {  // [big][small...][top]
            for (int i = 0; i < 20; i++)
                small.push_back(msMalloc(m, 200));
        });
        void *last = msMalloc(m, 300);  // [big][small...][last][top]
        worker.run([&] {
            for (void *p : small)
                msFree(m, p);
        });
        msFree(m, big);
        const size_t before = msFootprint(m);
        msFree(m, last);
        const size_t after = msFootprint(m);
        for (void *p : fill)
            msFree(m, p);
        worker.stop();
        EXPECT_EQ(checkHeap(m), "");
        const ms_mallinfo info = msMallinfo(m);
        msDestroyMSpace(m);
        return std::vector<size_t>{before, after, info.arena, info.ordblks, info.fordblks, info.keepcost};
    };
    const std::vector<size_t> cached = scenario(true);
    const std::vector<size_t> plain = scenario(false);
    EXPECT_EQ(cached, plain);
    EXPECT_LT(plain[1], plain[0]) << "the free that reaches the top trims";
}

// Tracing turned on while the only blocks that ever were lie in a cache:
// the mspace has no live block, so every block is traced from then on; and
// while tracing, no cache serves.
TEST_F(ThreadCache, TracingSeesCachedBlocksAsFreed)
{
    WorkerThread worker;
    worker.run([&] { release(allocate(10)); });
    msSetTracing(msp, true);
    MSpaceDatabase db = {};
    msGetMSpaceDatabase(nullptr, msp, &db);
    EXPECT_TRUE(db.always_traced);
    msFreeMSpaceDatabase(nullptr, &db);
    const auto site = reinterpret_cast<CallSite>(0x1234);
    worker.run([&] {
        std::vector<void *> blocks;
        for (int i = 0; i < 10; i++)
            blocks.push_back(msMallocAt(msp, 64, site));
        for (void *p : blocks)
            EXPECT_EQ(*reinterpret_cast<CallSite *>(static_cast<char *>(p) + msBlockSize(msp, p)), site);
        release(blocks);
    });
    EXPECT_EQ(state()->armed_caches, 0u);
    EXPECT_EQ(state()->num_chunks, 0u);
    msSetTracing(msp, false);
}

// A thread that works with more locking mspaces than it has cache slots
// gives the oldest slot's chunks back to make room; every mspace still
// counts exactly, and ends with nothing held.
TEST_F(ThreadCache, MoreMspacesThanSlots)
{
    std::vector<mspace> spaces;
    for (u4 i = 0; i < kCacheSlots + 3; i++)
        spaces.push_back(msCreateStdMSpace(1 << 20, "slot"));
    WorkerThread worker;
    worker.run([&] {
        for (int round = 0; round < 3; round++)
            for (mspace m : spaces) {
                std::vector<void *> blocks;
                for (int k = 0; k < 20; k++)
                    blocks.push_back(msMalloc(m, 48));
                for (size_t k = 0; k < blocks.size(); k += 2)
                    msFree(m, blocks[k]);
                u8 amount, count;
                msMSpaceStats(m, &amount, &count);
                EXPECT_EQ(count, 10u + 10u * round);
            }
    });
    u4 holding = 0;
    for (mspace m : spaces) {
        holding += toState(m)->thread_caches != nullptr;
        EXPECT_EQ(checkHeap(m), "");
    }
    EXPECT_EQ(holding, kCacheSlots) << "one slot per mspace, as many as there are slots";
    worker.stop();
    for (mspace m : spaces) {
        EXPECT_EQ(toState(m)->thread_caches, nullptr);
        EXPECT_EQ(toState(m)->num_chunks, 30u);
        msDestroyMSpace(m);
    }
}

// The internal switch empties every cache and leaves them off.
TEST_F(ThreadCache, SwitchedOffTheCachesEmpty)
{
    WorkerThread worker;
    worker.run([&] { release(allocate(10)); });
    EXPECT_GE(state()->num_chunks, 10u) << "held in the worker's cache";
    EXPECT_EQ(liveCount(), 0u);
    velmo::ms::testing::setThreadCachesEnabled(false);
    EXPECT_EQ(state()->num_chunks, 0u);
    worker.run([&] { release(allocate(10)); });
    EXPECT_EQ(state()->num_chunks, 0u);
    EXPECT_EQ(state()->armed_caches, 0u);
}

long refusedMembarrier(int, unsigned)
{
    errno = EINVAL;
    return -1;
}

// A kernel without the private expedited memory barrier: no cache is
// made, and every call takes the lock with the same results.
TEST_F(ThreadCache, WithoutTheMemoryBarrierEveryCallLocks)
{
    velmo::ms::testing::setMembarrierCall(refusedMembarrier);
    WorkerThread worker;
    std::vector<void *> blocks;
    worker.run([&] {
        blocks = allocate(40);
        release(std::vector<void *>(blocks.begin(), blocks.begin() + 20));
    });
    EXPECT_EQ(state()->thread_caches, nullptr);
    EXPECT_EQ(tls_thread_caches, nullptr);
    EXPECT_EQ(liveCount(), 20u);
    EXPECT_EQ(state()->num_chunks, 20u);
    worker.run([&] { release(std::vector<void *>(blocks.begin() + 20, blocks.end())); });
    EXPECT_EQ(liveCount(), 0u);
}

// A second free of a block whose first free went into a cache aborts, as
// the heap's check of a freed block does: on the same thread, on another
// thread, and through realloc. So does a block below the heap, which only
// the heap's address check catches.
class ThreadCacheDeath : public ThreadCache {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ThreadCache::SetUp();
    }
};

TEST_F(ThreadCacheDeath, FreeingACachedBlockAgainAborts)
{
    void *guard = msMalloc(msp, 8);
    void *p = msMalloc(msp, 64);
    void *after = msMalloc(msp, 8);
    msFree(msp, p);
    ASSERT_TRUE(holdsCacheKey(memToChunk(p))) << "the first free went into the cache";
    EXPECT_DEATH(msFree(msp, p), "");
    EXPECT_DEATH(msRealloc(msp, p, 10), "");
    EXPECT_DEATH(
        {
            WorkerThread other;
            other.run([&] { msFree(msp, p); });
        },
        "");
    msFree(msp, guard);
    msFree(msp, after);
}

TEST_F(ThreadCacheDeath, FreeingABlockCachedByAnotherThreadAgainAborts)
{
    WorkerThread worker;
    void *p = nullptr;
    worker.run([&] {
        std::vector<void *> blocks = allocate(3);
        p = blocks[1];
        msFree(msp, p);
    });
    ASSERT_TRUE(holdsCacheKey(memToChunk(p)));
    EXPECT_DEATH(msFree(msp, p), "");
}

TEST_F(ThreadCacheDeath, AFakeBlockBelowTheHeapAborts)
{
    // Looks like a small block in use between two chunks in use; only its
    // address, below every segment, gives it away.
    static size_t fake[16] = {0, 64 | INUSE_BITS, 0, 0, 0, 0, 0, 0, 0, 32 | INUSE_BITS};
    ASSERT_LT(reinterpret_cast<char *>(fake), state()->least_addr);
    release(allocate(4));  // the calling thread has a cache
    EXPECT_DEATH(msFree(msp, &fake[2]), "");
}

}  // namespace
