// SPDX-License-Identifier: Apache-2.0
// The chunk allocator's edges seen from inside one mspace: request
// rounding and the small/tree boundary, the call-site word, in-place
// reallocation, aligned and zeroed allocation, the counters, and the checks
// that end the process on heap corruption.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <vector>

#include "mspace_heapcheck.h"
#include "osal_vmemory.h"

namespace {

using namespace velmo::ms;
using velmo::ms::testing::checkHeap;

class Alloc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        msp = msCreateStdMSpaceThreadUnsafe(1 << 20, "edges");
        ASSERT_NE(msp, nullptr);
        m = toState(msp);
    }
    void TearDown() override
    {
        EXPECT_EQ(checkHeap(msp), "");
        msDestroyMSpace(msp);
    }
    void setTracing(bool on) { m->is_tracing = on; }

    mspace msp = nullptr;
    malloc_state *m = nullptr;
};

TEST_F(Alloc, RequestRounding)
{
    struct Case {
        size_t request, usable;
    } cases[] = {{0, 24}, {1, 24}, {24, 24}, {25, 32}, {240, 240}, {241, 248}, {1000, 1000}};
    for (const Case &c : cases) {
        void *p = msMalloc(msp, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(msBlockSize(msp, p), c.usable) << "request " << c.request;
        msFree(msp, p);
    }
    EXPECT_EQ(msBlockSize(msp, nullptr), 0u);
}

// Frees a block of request bytes between two guards, so that it lands in a
// bin, and reports which bitmap took it.
struct Binned {
    bool small, tree;
};
Binned binOf(mspace msp, size_t request)
{
    malloc_state *m = toState(msp);
    void *a = msMalloc(msp, request);
    void *guard = msMalloc(msp, 16);
    const u4 smallBefore = m->smallmap, treeBefore = m->treemap, cachedBefore = m->cached;
    msFree(msp, a);
    // A freed small chunk goes to the cache of small chunks or a small bin.
    Binned b{m->smallmap != smallBefore || m->cached != cachedBefore, m->treemap != treeBefore};
    msFree(msp, msMalloc(msp, request));  // takes it back out
    msFree(msp, guard);
    return b;
}

TEST_F(Alloc, SmallAndTreeBoundaryMovesWithTracing)
{
    EXPECT_TRUE(binOf(msp, 240).small);
    EXPECT_TRUE(binOf(msp, 241).tree);
    setTracing(true);
    EXPECT_TRUE(binOf(msp, 232).small);
    EXPECT_TRUE(binOf(msp, 233).tree);
}

TEST_F(Alloc, TracedBlocksCarryTheirCallSite)
{
    setTracing(true);
    void *site = reinterpret_cast<void *>(0x1234567);
    void *p = msMallocAt(msp, 0, site);
    EXPECT_EQ(msBlockSize(msp, p), 16u);
    void *q = msMallocAt(msp, 100, site);
    const size_t usable = msBlockSize(msp, q);
    EXPECT_EQ(*reinterpret_cast<void **>(static_cast<char *>(q) + usable), site);
    setTracing(false);
    void *r = msMalloc(msp, 0);
    EXPECT_EQ(msBlockSize(msp, r), 24u);
    msFree(msp, p);
    msFree(msp, q);
    msFree(msp, r);
}

TEST_F(Alloc, ReallocInPlace)
{
    void *p = msMalloc(msp, 1000);
    void *guard = msMalloc(msp, 16);
    EXPECT_EQ(msRealloc(msp, p, 500), p) << "shrinking stays in place";
    EXPECT_EQ(msRealloc(msp, p, 504), p) << "growing within the chunk stays";
    msFree(msp, guard);
    // A block served from the top lies next to it and grows into it.
    void *last = msMalloc(msp, 20000);
    ASSERT_EQ(nextChunk(memToChunk(last)), m->top);
    memset(last, 0x5A, 100);
    void *grown = msRealloc(msp, last, 100000);
    EXPECT_EQ(grown, last);
    EXPECT_EQ(static_cast<unsigned char *>(grown)[99], 0x5A);
    EXPECT_GE(msBlockSize(msp, grown), 100000u);
    msFree(msp, grown);
    msFree(msp, p);
}

// A block followed by a free chunk (the designated victim, or a chunk in a
// bin) grows over it in place; what is left of that chunk stays free where
// it was, and the counters follow the new size.
TEST_F(Alloc, ReallocGrowsOverAFreeNeighbour)
{
    struct Case {
        const char *name;
        size_t neighbour, grown;
        bool victim;
    } cases[] = {{"binned, split", 4000, 2000, false},
                 {"binned, whole", 1000, 1990, false},
                 {"victim, split", 0, 2000, true},
                 {"victim, whole", 0, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *p = msMalloc(msp, 1000);
        void *n = nullptr, *guard = nullptr;
        if (c.victim) {
            // A small request split off a larger free chunk leaves the rest
            // as the victim right after the block.
            void *big = msMalloc(msp, 5000);
            guard = msMalloc(msp, 16);
            msFree(msp, big);
            msFree(msp, p);
            p = msMalloc(msp, 200);
            ASSERT_EQ(nextChunk(memToChunk(p)), m->dv);
        } else {
            n = msMalloc(msp, c.neighbour);
            guard = msMalloc(msp, 16);
            msFree(msp, n);
            ASSERT_FALSE(inUse(nextChunk(memToChunk(p))));
        }
        const size_t grown = c.grown != 0 ? c.grown
                                          : chunkSize(memToChunk(p)) + m->dvsize - 8 - 16;
        memset(p, 0x3C, msBlockSize(msp, p));
        const size_t before = msBlockSize(msp, p);
        const size_t sumBefore = m->chunk_sum;
        void *q = msRealloc(msp, p, grown);
        EXPECT_EQ(q, p);
        EXPECT_GE(msBlockSize(msp, q), grown);
        EXPECT_EQ(static_cast<unsigned char *>(q)[before - 1], 0x3C);
        EXPECT_EQ(m->chunk_sum, sumBefore + chunkSize(memToChunk(q)) - (before + 8));
        EXPECT_EQ(checkHeap(msp), "");
        memset(q, 0x3D, msBlockSize(msp, q));
        msFree(msp, q);
        msFree(msp, guard);
        EXPECT_EQ(checkHeap(msp), "");
    }
    EXPECT_EQ(m->num_chunks, 0u);
    EXPECT_EQ(m->chunk_sum, 0u);
}

TEST_F(Alloc, TracedBlockResizedInPlaceWithTracingOffDropsItsCallSite)
{
    setTracing(true);
    void *p = msMallocAt(msp, 32, reinterpret_cast<void *>(0x77));  // chunk 56
    void *guard = msMalloc(msp, 16);
    ASSERT_TRUE(isTraced(memToChunk(p)));
    setTracing(false);
    // 40 bytes fit the 56-byte chunk without tracing: kept whole, in place.
    void *q = msRealloc(msp, p, 40);
    ASSERT_EQ(q, p);
    EXPECT_FALSE(isTraced(memToChunk(q)));
    EXPECT_GE(msBlockSize(msp, q), 40u);
    memset(q, 1, 40);
    msFree(msp, guard);
    msFree(msp, q);
}

TEST_F(Alloc, AlignedAllocation)
{
    for (size_t alignment : {1ul, 8ul, 16ul, 24ul, 100ul, 4096ul, 65536ul}) {
        void *p = msMemalignAt(msp, alignment, 300, nullptr);
        ASSERT_NE(p, nullptr);
        size_t expected = alignment <= 8 ? 8 : alignment < 32 ? 32 : 1;
        while (expected < alignment)
            expected <<= 1;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % expected, 0u) << alignment;
        EXPECT_GE(msBlockSize(msp, p), 300u);
        ASSERT_EQ(checkHeap(msp), "");
        msFree(msp, p);
    }
    errno = 0;
    EXPECT_EQ(msMemalignAt(msp, (size_t{1} << 63) + 1, 8, nullptr), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(msMemalignAt(msp, 4096, ~size_t{0} - 5000, nullptr), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(Alloc, TracedAlignedBlockKeepsItsSite)
{
    setTracing(true);
    void *site = reinterpret_cast<void *>(0xABC);
    void *p = msMemalignAt(msp, 4096, 100, site);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(*reinterpret_cast<void **>(static_cast<char *>(p) + msBlockSize(msp, p)), site);
    msFree(msp, p);
}

TEST_F(Alloc, ZeroedAllocation)
{
    void *dirty = msMalloc(msp, 4000);
    memset(dirty, 0xFF, 4000);
    msFree(msp, dirty);
    auto *p = static_cast<unsigned char *>(msCalloc(msp, 100, 40));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4000; i++)
        ASSERT_EQ(p[i], 0);
    msFree(msp, p);
    EXPECT_NE(p = static_cast<unsigned char *>(msCalloc(msp, 0, 100)), nullptr);
    msFree(msp, p);
    errno = 0;
    EXPECT_EQ(msCalloc(msp, size_t{1} << 40, size_t{1} << 30), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(Alloc, RequestsTooLargeFail)
{
    for (size_t request : {~size_t{0}, ~size_t{0} - 127, ~size_t{0} - 200, size_t{1} << 62}) {
        errno = 0;
        EXPECT_EQ(msMalloc(msp, request), nullptr) << request;
        EXPECT_EQ(errno, ENOMEM);
    }
    void *p = msMalloc(msp, 10);
    errno = 0;
    EXPECT_EQ(msRealloc(msp, p, ~size_t{0} - 100), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    msFree(msp, p);  // still valid
    setTracing(true);
    EXPECT_EQ(msMalloc(msp, ~size_t{0} - 3), nullptr);
}

TEST_F(Alloc, CountersReturnToZeroAfterEveryKindOfBlock)
{
    std::vector<void *> blocks;
    for (int i = 0; i < 50; i++) {
        blocks.push_back(msMalloc(msp, 10 + i * 37));
        blocks.push_back(msMemalignAt(msp, size_t{64} << (i % 8), 100 + i, nullptr));
        blocks.push_back(msCalloc(msp, 3, 7 * i));
    }
    for (void *&p : blocks)
        p = msRealloc(msp, p, (reinterpret_cast<uintptr_t>(p) >> 4) % 3000);
    ASSERT_EQ(checkHeap(msp), "");
    for (void *p : blocks)
        msFree(msp, p);
    EXPECT_EQ(m->num_chunks, 0u);
    EXPECT_EQ(m->chunk_sum, 0u);
}

// Free chunks of 16 MiB and more all share the last tree bin, whose trie
// branches on every bit of the size. The blocks come from one large
// initial segment, so their order is known and nothing is trimmed.
TEST_F(Alloc, HugeChunksShareTheLastTreeBinAndFitBest)
{
    const size_t mib = size_t{1} << 20;
    msDestroyMSpace(msp);
    msp = msCreateStdMSpaceThreadUnsafe(256 * mib, "huge");
    ASSERT_NE(msp, nullptr);
    m = toState(msp);
    const size_t sizes[] = {40 * mib, 17 * mib, 20 * mib + 8, 20 * mib, 33 * mib, 17 * mib};
    std::vector<void *> blocks, guards;
    for (size_t size : sizes) {
        blocks.push_back(msMalloc(msp, size));
        guards.push_back(msMalloc(msp, 16));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (void *p : blocks)
        msFree(msp, p);
    ASSERT_EQ(checkHeap(msp), "");
    EXPECT_EQ(treeIndex(16 * mib), kNumTreeBins - 1);
    EXPECT_NE(m->treemap & (1u << (kNumTreeBins - 1)), 0u);
    // 19 MiB fits the 20 MiB chunk best; the 20 MiB + 8 one stays free.
    void *p = msMalloc(msp, 19 * mib);
    EXPECT_EQ(p, blocks[3]);
    ASSERT_EQ(checkHeap(msp), "");
    void *q = msMalloc(msp, 17 * mib - 100);
    EXPECT_TRUE(q == blocks[1] || q == blocks[5]);
    ASSERT_EQ(checkHeap(msp), "");
    msFree(msp, p);
    msFree(msp, q);
    for (void *g : guards)
        msFree(msp, g);
}

TEST_F(Alloc, StatisticsAddUp)
{
    void *a = msMalloc(msp, 5000);
    void *b = msMalloc(msp, 70);
    msFree(msp, a);
    const ms_mallinfo info = msMallinfo(msp);
    EXPECT_EQ(info.keepcost, m->topsize);
    EXPECT_EQ(info.ordblks, 2u);  // a's chunk and the top
    EXPECT_EQ(info.arena + info.hblkhd, msFootprint(msp));
    EXPECT_EQ(info.uordblks + info.fordblks, msFootprint(msp));
    EXPECT_EQ(info.usmblks, msMaxFootprint(msp));
    EXPECT_EQ(info.smblks + info.hblks + info.fsmblks, 0u);
    msFree(msp, b);
    const ms_mallinfo none = msMallinfo(nullptr);
    EXPECT_EQ(none.arena, 0u);
}

using AllocDeath = Alloc;

TEST_F(AllocDeath, DoubleFreeAborts)
{
    void *p = msMalloc(msp, 100);
    void *guard = msMalloc(msp, 100);
    msFree(msp, p);
    EXPECT_EXIT(msFree(msp, p), ::testing::KilledBySignal(SIGABRT), "");
    msFree(msp, guard);
}

TEST_F(AllocDeath, DoubleFreeOfAChunkMergedBothWaysAborts)
{
    void *a = msMalloc(msp, 300);
    void *b = msMalloc(msp, 300);
    void *c = msMalloc(msp, 300);
    void *guard = msMalloc(msp, 16);
    msFree(msp, a);
    msFree(msp, c);
    msFree(msp, b);  // merges with a before and c after
    EXPECT_EXIT(msFree(msp, b), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(msRealloc(msp, b, 10), ::testing::KilledBySignal(SIGABRT), "");
    msFree(msp, guard);
}

TEST_F(AllocDeath, DoubleFreeOfAChunkMergedIntoTheVictimAborts)
{
    void *a = msMalloc(msp, 1000);
    void *guard = msMalloc(msp, 16);
    msFree(msp, a);
    void *b = msMalloc(msp, 100);  // split from a's chunk: the rest is the victim
    void *c = msMalloc(msp, 100);
    msFree(msp, b);
    msFree(msp, c);  // merges with b before and the victim after
    EXPECT_EXIT(msFree(msp, c), ::testing::KilledBySignal(SIGABRT), "");
    msFree(msp, guard);
}

TEST_F(AllocDeath, PointerBelowTheHeapAborts)
{
    alignas(16) static char outside[64] = {};
    reinterpret_cast<size_t *>(outside)[1] = 48 | INUSE_BITS;
    EXPECT_EXIT(msFree(msp, outside + 16), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(msRealloc(msp, outside + 16, 100), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(AllocNull, NullMspaceIsTheSystemAllocator)
{
    void *p = msMalloc(nullptr, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(msBlockSize(nullptr, p), malloc_usable_size(p));
    p = msRealloc(nullptr, p, 5000);
    EXPECT_GE(msBlockSize(nullptr, p), 5000u);
    msFree(nullptr, p);
    auto *z = static_cast<char *>(msCalloc(nullptr, 10, 10));
    EXPECT_EQ(z[99], 0);
    msFree(nullptr, z);
    void *a = msMemalignAt(nullptr, 4096, 10, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4096, 0u);
    msFree(nullptr, a);
    a = msMemalignAt(nullptr, 100, 10, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 128, 0u);
    msFree(nullptr, a);
    EXPECT_EQ(msMemalignAt(nullptr, (size_t{1} << 63) + 1, 8, nullptr), nullptr);
}

}  // namespace
