// SPDX-License-Identifier: Apache-2.0
// The cache of freed small chunks changes nothing a caller can see. Each
// scenario runs the same calls on two mspaces: one as it is, and a twin
// whose cache is emptied after every free (a statistics call does that),
// which therefore behaves as a heap without a cache. With the first one's
// cache full, both must agree on block sizes, alignment and call sites,
// the counters, the statistics, footprints and the limit flag, growth,
// trimming and the release of empty segments, realloc in place, the usage
// reports and destruction; and a second free of a cached block aborts.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "mspace_arena.h"
#include "mspace_heapcheck.h"
#include "mspace_thread_cache.h"
#include "osal_vmemory.h"

namespace {

using namespace velmo::ms;
using velmo::ms::testing::checkHeap;
using velmo::ms::testing::setThreadCachesEnabled;

const auto kSite = reinterpret_cast<CallSite>(0x7770);

// The arena's hooks (two mspaces given an arena each grow alike, and what
// they map and unmap is counted), checking that growth asks for whole
// units of 256 KiB.
struct Arena : velmo::testing::Arena {
    static void *map(void *data, size_t *size)
    {
        if (static_cast<Arena *>(data)->used != 0) {
            EXPECT_EQ(*size % (256u << 10), 0u) << "growth asks in units of 256 KiB";
        }
        return velmo::testing::Arena::map(data, size);
    }
};

struct Kind {
    const char *name;
    bool locking, traced;
};

class Cache : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        // These cases look at the cache kept under the mspace's lock; a
        // locking mspace's per-thread caches, which would take the frees
        // first, have tests of their own and are off here.
        setThreadCachesEnabled(false);
        for (int i = 0; i < 2; i++) {
            ASSERT_NE(hooks[i].base, nullptr);
            const bool locking = GetParam().locking;
            mspace msp = locking ? msCreateMSpace(Arena::map, Arena::unmap, &hooks[i], 0, "cache")
                                 : msCreateMSpaceThreadUnsafe(Arena::map, Arena::unmap,
                                                              &hooks[i], 0, "cache");
            ASSERT_NE(msp, nullptr);
            if (GetParam().traced)
                msSetTracing(msp, true);
            space[i] = msp;
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(checkHeap(space[i]), "");
            msDestroyMSpace(space[i]);
            EXPECT_EQ(hooks[i].unmapped, hooks[i].mapped) << "every mapping given back";
        }
    }

    malloc_state *cached() { return toState(space[0]); }
    malloc_state *twin() { return toState(space[1]); }

    // The same call on both; the offsets of the blocks in their mspaces
    // agree as long as the two heaps are laid out alike.
    struct Pair {
        void *p[2];
    };
    Pair allocate(size_t size)
    {
        Pair r;
        for (int i = 0; i < 2; i++)
            r.p[i] = msMallocAt(space[i], size, kSite);
        return r;
    }
    void release(const Pair &r)
    {
        msFree(space[0], r.p[0]);
        msFree(space[1], r.p[1]);
        msMallinfo(space[1]);  // the twin keeps no cached chunk
    }
    ptrdiff_t offset(int i, void *p) const { return static_cast<char *>(p) - hooks[i].base; }
    // Which free chunk serves a request may differ (the cache hands out the
    // chunk freed last that it holds); what the block is may not. Where the
    // heaps cannot have diverged, the place is the same too.
    void expectSameBlock(const Pair &r, bool samePlace)
    {
        ASSERT_NE(r.p[0], nullptr);
        ASSERT_NE(r.p[1], nullptr);
        if (samePlace) {
            EXPECT_EQ(offset(0, r.p[0]), offset(1, r.p[1]));
        }
        EXPECT_EQ(msBlockSize(space[0], r.p[0]), msBlockSize(space[1], r.p[1]));
    }

    void expectSameObservables()
    {
        u8 amount[2], count[2];
        for (int i = 0; i < 2; i++)
            msMSpaceStats(space[i], &amount[i], &count[i]);
        EXPECT_EQ(amount[0], amount[1]);
        EXPECT_EQ(count[0], count[1]);
        EXPECT_EQ(msFootprint(space[0]), msFootprint(space[1]));
        EXPECT_EQ(msMaxFootprint(space[0]), msMaxFootprint(space[1]));
        EXPECT_EQ(msFootprintLimitReached(space[0]), msFootprintLimitReached(space[1]));
        EXPECT_EQ(cached()->vm_access.mapped_size, twin()->vm_access.mapped_size);
    }
    void expectSameStatistics()
    {
        const ms_mallinfo a = msMallinfo(space[0]), b = msMallinfo(space[1]);
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0)
            << "arena " << a.arena << "/" << b.arena << " ordblks " << a.ordblks << "/" << b.ordblks
            << " fordblks " << a.fordblks << "/" << b.fordblks << " keepcost " << a.keepcost << "/"
            << b.keepcost;
        EXPECT_EQ(cached()->cached, 0u) << "statistics empty the cache";
    }

    // Small blocks of every chunk size, each after a guard block, freed so
    // that the first mspace's cache fills up: kCacheDepth + 3 of each size.
    std::vector<Pair> fillCache()
    {
        std::vector<Pair> guards, blocks;
        const size_t word = GetParam().traced ? 8 : 0;
        for (int k = 0; k < kCacheDepth + 3; k++) {
            for (size_t request = 16; request + word <= kMaxSmallRequest; request += 8) {
                guards.push_back(allocate(8));
                blocks.push_back(allocate(request));
            }
        }
        guards.push_back(allocate(8));  // no freed block lies before the top
        for (const Pair &b : blocks)
            release(b);
        for (u4 i = kMinChunk >> 3; i < kNumSmallBins; i++)
            EXPECT_EQ(cached()->cache_count[i], kCacheDepth) << "chunk size " << (i << 3);
        EXPECT_EQ(twin()->cached, 0u);
        EXPECT_EQ(checkHeap(space[0]), "");
        return guards;
    }

    Arena hooks[2];
    mspace space[2] = {};
};

TEST_P(Cache, CountersFootprintsAndStatisticsWithTheCacheFull)
{
    std::vector<Pair> guards = fillCache();
    expectSameObservables();
    expectSameStatistics();
    for (const Pair &g : guards)
        release(g);
    expectSameObservables();
    expectSameStatistics();
}

TEST_P(Cache, AReportWithTheCacheFullIsTheTwins)
{
    std::vector<Pair> guards = fillCache();
    MSpaceDatabase db[2] = {};
    for (int i = 0; i < 2; i++)
        msGetMSpaceDatabase(nullptr, space[i], &db[i]);
    EXPECT_EQ(db[0].mmapped, db[1].mmapped);
    EXPECT_EQ(db[0].malloced, db[1].malloced);
    EXPECT_EQ(db[0].available, db[1].available);
    EXPECT_EQ(db[0].num_mallocs, db[1].num_mallocs);
    ASSERT_EQ(db[0].num_records, db[1].num_records);
    for (u8 r = 0; r < db[0].num_records; r++) {
        EXPECT_EQ(db[0].records[r].address, db[1].records[r].address);
        EXPECT_EQ(db[0].records[r].size, db[1].records[r].size);
        EXPECT_EQ(db[0].records[r].count, db[1].records[r].count);
    }
    for (int i = 0; i < 2; i++)
        msFreeMSpaceDatabase(nullptr, &db[i]);
    for (const Pair &g : guards)
        release(g);
}

// Blocks taken back out of the cache are what the twin's bins give: the
// same usable size for the same request, 8-aligned, the call site in the
// word after the caller's bytes; the counters rise and fall alike.
TEST_P(Cache, BlocksTakenFromTheCache)
{
    std::vector<Pair> guards = fillCache();
    const size_t word = GetParam().traced ? 8 : 0;
    std::vector<Pair> again;
    for (size_t request = 16; request + word <= kMaxSmallRequest; request += 8) {
        const u4 before = cached()->cached;
        Pair r = allocate(request);
        EXPECT_EQ(cached()->cached, before - 1) << "served from the cache";
        expectSameBlock(r, false);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.p[0]) % 8, 0u);
        EXPECT_EQ(msBlockSize(space[0], r.p[0]), requestToChunk(request + word) - 8 - word);
        if (GetParam().traced) {
            EXPECT_EQ(*reinterpret_cast<CallSite *>(static_cast<char *>(r.p[0]) + request), kSite);
        }
        again.push_back(r);
        expectSameObservables();
    }
    EXPECT_EQ(checkHeap(space[0]), "");
    for (const Pair &r : again)
        release(r);
    for (const Pair &g : guards)
        release(g);
    expectSameObservables();
}

// Freeing the block next to the top lets the top take back what lies
// before it and trims: the cache goes back first, so the trim and the
// release of an emptied older segment are the twin's.
TEST_P(Cache, TrimAndSegmentReleaseWithTheCacheFull)
{
    std::vector<Pair> older;
    for (int i = 0; i < 40; i++)
        older.push_back(allocate(100));
    Pair big = allocate(3u << 20);  // a segment of its own, or an extended one
    std::vector<Pair> newer;
    for (int i = 0; i < 40; i++)
        newer.push_back(allocate(100));
    Pair last = allocate(3u << 20);
    for (const Pair &r : older)
        release(r);
    release(big);
    for (const Pair &r : newer)
        release(r);
    EXPECT_GT(cached()->cached, 0u);
    expectSameObservables();
    release(last);  // reaches the top: trims
    EXPECT_EQ(cached()->cached, 0u);
    expectSameObservables();
    EXPECT_LT(msFootprint(space[0]), msMaxFootprint(space[0])) << "the trim gave memory back";
    expectSameStatistics();
}

// With no room to grow, a request that only the cached chunks together can
// serve is served from them, as the twin serves it from its free chunks.
TEST_P(Cache, GrowthWaitsForTheCachedChunks)
{
    std::vector<Pair> blocks;
    // Until the top is too small for the request below, though not for the
    // guard after the blocks.
    while (blocks.size() < 12 || cached()->topsize > 500 || cached()->topsize < 100)
        blocks.push_back(allocate(200));
    Pair guard = allocate(8);
    for (int i = 0; i < 2; i++)
        msSetFootprintLimit(space[i], msFootprint(space[i]));
    for (size_t i = 4; i < 8; i++)
        release(blocks[i]);
    ASSERT_EQ(cached()->cached, 4u);
    Pair joined = allocate(3 * 200);
    expectSameBlock(joined, true);
    EXPECT_EQ(joined.p[0], blocks[4].p[0]) << "the four freed blocks, merged";
    expectSameObservables();
    EXPECT_EQ(msFootprintLimitReached(space[0]), 0);
    release(joined);
    release(guard);
    for (size_t i = 0; i < blocks.size(); i++)
        if (i < 4 || i >= 8)
            release(blocks[i]);
    expectSameObservables();
}

TEST_P(Cache, ReallocGrowsInPlaceOverACachedNeighbour)
{
    Pair a = allocate(100), b = allocate(100), guard = allocate(8);
    release(b);
    ASSERT_EQ(cached()->cached, 1u);
    Pair grown;
    for (int i = 0; i < 2; i++)
        grown.p[i] = msReallocAt(space[i], a.p[i], 180, kSite);
    EXPECT_EQ(grown.p[0], a.p[0]);
    EXPECT_EQ(grown.p[1], a.p[1]);
    expectSameBlock(grown, true);
    expectSameObservables();
    release(grown);
    release(guard);
}

const Kind kKinds[] = {{"plain", false, false},
                       {"locking", true, false},
                       {"traced", false, true},
                       {"traced_locking", true, true}};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

INSTANTIATE_TEST_SUITE_P(Kinds, Cache, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CacheDeath, FreeingACachedBlockAgainAborts)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    mspace msp = msCreateStdMSpaceThreadUnsafe(0, "twice");
    void *guard = msMalloc(msp, 8);
    void *p = msMalloc(msp, 64);
    void *after = msMalloc(msp, 8);
    msFree(msp, p);
    ASSERT_TRUE(isCached(memToChunk(p)));
    EXPECT_DEATH(msFree(msp, p), "");
    EXPECT_DEATH(msRealloc(msp, p, 10), "");
    msFree(msp, guard);
    msFree(msp, after);
    msDestroyMSpace(msp);
}

}  // namespace
