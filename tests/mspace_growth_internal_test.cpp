// SPDX-License-Identifier: Apache-2.0
// Growth and trimming of an mspace driven on purpose through mapping hooks
// of the test's own: pieces of one reserved arena handed out in ascending,
// descending or scattered order (so that growth extends a segment, prepends
// to one or adds a new one), a map hook that fails from its Nth call, and an
// unmap hook that can refuse. The hooks check that the mspace only ever
// returns memory it was given, and that destruction returns all of it.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <vector>

#include "mspace_heapcheck.h"
#include "osal_vmemory.h"

namespace {

using velmo::ms::malloc_segment;
using velmo::ms::malloc_state;
using velmo::ms::testing::checkHeap;
using velmo::ms::toState;

enum class Order { Ascending, Descending, Scattered };

// Hands out pieces of one committed arena. Every byte handed out and not yet
// returned is tracked, so a wrong unmap is caught.
class Arena {
public:
    static constexpr size_t kSize = 256u << 20;

    explicit Arena(Order order) : order_(order)
    {
        base_ = static_cast<char *>(vmmReserve(kSize));
        EXPECT_NE(base_, nullptr);
        EXPECT_EQ(vmmCommit(base_, kSize), OSAL_OK);
        // Ascending starts low, descending high; scattered leaves a gap of
        // one unit after every piece.
        next_ = order == Order::Descending ? base_ + kSize : base_;
    }
    ~Arena() { vmmFree(base_, kSize); }

    static void *map(void *data, size_t *size) { return static_cast<Arena *>(data)->take(*size); }
    static int unmap(void *data, void *mem, size_t size)
    {
        return static_cast<Arena *>(data)->give(static_cast<char *>(mem), size);
    }

    void *take(size_t size)
    {
        mapCalls++;
        if (failFromCall != 0 && mapCalls >= failFromCall)
            return nullptr;
        char *p;
        if (order_ == Order::Descending) {
            next_ -= size;
            p = next_;
        } else {
            p = next_;
            next_ += size + (order_ == Order::Scattered ? 1u << 20 : 0);
        }
        EXPECT_LE(next_, base_ + kSize);
        EXPECT_GE(next_, base_);
        for (size_t i = 0; i < size; i += 4096)
            held_[p + i] = true;
        return p;
    }

    int give(char *mem, size_t size)
    {
        unmapCalls.push_back({mem, size});
        if (refuseUnmap)
            return -1;
        for (size_t i = 0; i < size; i += 4096) {
            EXPECT_EQ(held_.erase(mem + i), 1u) << "unmapped memory it was not given";
        }
        return 0;
    }

    size_t heldBytes() const { return held_.size() * 4096; }

    unsigned mapCalls = 0;
    unsigned failFromCall = 0;  // 0: never fail
    bool refuseUnmap = false;
    std::vector<std::pair<char *, size_t>> unmapCalls;

private:
    Order order_;
    char *base_ = nullptr;
    char *next_ = nullptr;
    std::map<char *, bool> held_;
};

int countSegments(mspace msp)
{
    int n = 0;
    for (const malloc_segment *s = &toState(msp)->seg; s != nullptr; s = s->next)
        n++;
    return n;
}

class Growth : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vmmiInit(), OSAL_OK); }
    void TearDown() override
    {
        if (msp != nullptr) {
            msDestroyMSpace(msp);
            EXPECT_EQ(arena->heldBytes(), 0u) << "destroy kept memory";
        }
    }
    void create(Order order, bool locking = false)
    {
        arena = std::make_unique<Arena>(order);
        msp = locking ? msCreateMSpace(Arena::map, Arena::unmap, arena.get(), 64 * 1024, "grow")
                      : msCreateMSpaceThreadUnsafe(Arena::map, Arena::unmap, arena.get(),
                                                   64 * 1024, "grow");
        ASSERT_NE(msp, nullptr);
    }
    // Allocates n blocks of size bytes, each filled with its index.
    std::vector<void *> fill(int n, size_t size)
    {
        std::vector<void *> blocks;
        for (int i = 0; i < n; i++) {
            void *p = msMalloc(msp, size);
            EXPECT_NE(p, nullptr);
            if (p == nullptr)
                break;
            memset(p, i & 0xFF, size);
            blocks.push_back(p);
        }
        return blocks;
    }
    void expectIntact(const std::vector<void *> &blocks, size_t size)
    {
        for (size_t i = 0; i < blocks.size(); i++) {
            const auto *b = static_cast<unsigned char *>(blocks[i]);
            ASSERT_EQ(b[0], i & 0xFF);
            ASSERT_EQ(b[size - 1], i & 0xFF);
        }
    }
    size_t grownBytes() const { return toState(msp)->vm_access.mapped_size; }

    std::unique_ptr<Arena> arena;
    mspace msp = nullptr;
};

TEST_F(Growth, AscendingPiecesExtendTheGrownSegment)
{
    create(Order::Ascending);
    auto blocks = fill(40, 100000);  // about 4 MB: many growths
    EXPECT_EQ(countSegments(msp), 2) << "initial segment plus one extended segment";
    EXPECT_GE(arena->mapCalls, 3u);
    EXPECT_EQ(grownBytes(), arena->heldBytes() - 64 * 1024);
    EXPECT_EQ(msFootprint(msp), arena->heldBytes());
    ASSERT_EQ(checkHeap(msp), "");
    expectIntact(blocks, 100000);
    for (void *p : blocks)
        msFree(msp, p);
    ASSERT_EQ(checkHeap(msp), "");
    // The top was trimmed back to one unit of the grown segment.
    EXPECT_FALSE(arena->unmapCalls.empty());
    EXPECT_LE(grownBytes(), 2 * velmo::ms::mparams.granularity);
    EXPECT_EQ(msFootprint(msp), arena->heldBytes());
}

TEST_F(Growth, DescendingPiecesArePrepended)
{
    create(Order::Descending);
    auto blocks = fill(40, 100000);
    EXPECT_EQ(countSegments(msp), 2) << "each later piece is prepended to the first grown one";
    EXPECT_GE(arena->mapCalls, 3u);
    ASSERT_EQ(checkHeap(msp), "");
    expectIntact(blocks, 100000);
    // Free in a mixed order so that the prepended gaps merge with their
    // neighbours in every way.
    for (size_t i = 0; i < blocks.size(); i += 2)
        msFree(msp, blocks[i]);
    ASSERT_EQ(checkHeap(msp), "");
    for (size_t i = 1; i < blocks.size(); i += 2)
        msFree(msp, blocks[i]);
    ASSERT_EQ(checkHeap(msp), "");
    u8 amount, count;
    msMSpaceStats(msp, &amount, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(Growth, ScatteredPiecesBecomeSegmentsAndEmptyOnesAreReleased)
{
    create(Order::Scattered);
    auto blocks = fill(40, 100000);
    const int segments = countSegments(msp);
    EXPECT_EQ(segments, static_cast<int>(arena->mapCalls)) << "one segment per mapping";
    EXPECT_GT(segments, 3);
    ASSERT_EQ(checkHeap(msp), "");
    // A block larger than the trim threshold in a newest segment of its own:
    // freeing it last makes the top large enough to trim, and the trim
    // releases every older grown segment, now empty, whole.
    void *big = msMalloc(msp, 3u << 20);
    ASSERT_NE(big, nullptr);
    const size_t before = msFootprint(msp);
    for (void *p : blocks)
        msFree(msp, p);
    ASSERT_EQ(checkHeap(msp), "");
    EXPECT_EQ(msFootprint(msp), before) << "no trim before the top is large";
    msFree(msp, big);
    ASSERT_EQ(checkHeap(msp), "");
    EXPECT_LE(countSegments(msp), 2);
    EXPECT_LT(msFootprint(msp), before);
    EXPECT_EQ(msFootprint(msp), arena->heldBytes());
    EXPECT_EQ(grownBytes() + 64 * 1024, arena->heldBytes());
    EXPECT_EQ(toState(msp)->num_chunks_int, static_cast<size_t>(countSegments(msp)));
}

TEST_F(Growth, ReleasedSegmentCanBeRegrown)
{
    create(Order::Scattered, /*locking=*/true);
    for (int round = 0; round < 4; round++) {
        auto blocks = fill(30, 70000);
        ASSERT_EQ(checkHeap(msp), "") << "round " << round;
        for (void *p : blocks)
            msFree(msp, p);
        ASSERT_EQ(checkHeap(msp), "") << "round " << round;
    }
}

TEST_F(Growth, FailingMapHookFailsTheAllocationOnly)
{
    create(Order::Ascending);
    arena->failFromCall = arena->mapCalls + 2;  // one more growth, then none
    std::vector<void *> blocks;
    void *p;
    errno = 0;
    while ((p = msMalloc(msp, 50000)) != nullptr)
        blocks.push_back(p);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_GT(blocks.size(), 1u);
    ASSERT_EQ(checkHeap(msp), "");
    // Small requests are still served from what is left.
    void *small = msMalloc(msp, 16);
    EXPECT_NE(small, nullptr);
    msFree(msp, small);
    arena->failFromCall = 0;
    EXPECT_NE(p = msMalloc(msp, 50000), nullptr);
    blocks.push_back(p);
    for (void *b : blocks)
        msFree(msp, b);
    ASSERT_EQ(checkHeap(msp), "");
}

TEST_F(Growth, RefusedUnmapKeepsTheMemoryAndStopsTrimmingUntilGrowth)
{
    create(Order::Ascending);
    auto blocks = fill(40, 100000);
    arena->refuseUnmap = true;
    const size_t footprint = msFootprint(msp);
    for (void *p : blocks)
        msFree(msp, p);
    ASSERT_EQ(checkHeap(msp), "");
    EXPECT_EQ(msFootprint(msp), footprint) << "refused memory stays in the mspace";
    const size_t attempts = arena->unmapCalls.size();
    EXPECT_GT(attempts, 0u);
    EXPECT_EQ(toState(msp)->trim_check, ~size_t{0});
    // Further frees into the top make no attempt.
    for (int i = 0; i < 5; i++)
        msFree(msp, msMalloc(msp, 3 << 20));
    EXPECT_EQ(arena->unmapCalls.size(), attempts);
    arena->refuseUnmap = false;
    // Growth resets the check; the next large free trims.
    void *big = msMalloc(msp, 32u << 20);
    ASSERT_NE(big, nullptr);
    msFree(msp, big);
    EXPECT_GT(arena->unmapCalls.size(), attempts);
    EXPECT_LT(msFootprint(msp), footprint);
    ASSERT_EQ(checkHeap(msp), "");
}

// The same when the growth that follows the refused trim prepends to the
// grown segment (mappings placed downwards, as the kernel tends to): that
// growth too lets the next large free trim again.
TEST_F(Growth, PrependingGrowthAlsoResetsTheTrimCheck)
{
    create(Order::Descending);
    auto blocks = fill(40, 100000);
    ASSERT_EQ(countSegments(msp), 2);
    arena->refuseUnmap = true;
    const size_t footprint = msFootprint(msp);
    for (void *p : blocks)
        msFree(msp, p);
    const size_t attempts = arena->unmapCalls.size();
    EXPECT_GT(attempts, 0u);
    ASSERT_EQ(toState(msp)->trim_check, ~size_t{0});
    arena->refuseUnmap = false;
    void *big = msMalloc(msp, 32u << 20);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(countSegments(msp), 2) << "the growth was prepended";
    msFree(msp, big);
    EXPECT_GT(arena->unmapCalls.size(), attempts);
    EXPECT_LT(msFootprint(msp), footprint + (32u << 20));
    EXPECT_EQ(msFootprint(msp), arena->heldBytes());
    ASSERT_EQ(checkHeap(msp), "");
}

TEST_F(Growth, TrimOfTheInitialSegmentReleasesNothingAndIsNotRetried)
{
    create(Order::Ascending);
    // Everything fits in the initial 64 KiB: no segment may be trimmed.
    malloc_state *m = toState(msp);
    m->trim_check = 1;  // force a trim attempt on the next free into top
    void *p = msMalloc(msp, 1000);
    msFree(msp, p);
    EXPECT_TRUE(arena->unmapCalls.empty());
    EXPECT_EQ(m->trim_check, ~size_t{0});
}

TEST_F(Growth, FootprintLimitEqualToTheFootprintRefusesGrowthOnly)
{
    create(Order::Ascending);
    msSetFootprintLimit(msp, msFootprint(msp));
    errno = 0;
    EXPECT_EQ(msMalloc(msp, 1u << 20), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(msFootprintLimitReached(msp), 1);
    void *small = msMalloc(msp, 100);
    EXPECT_NE(small, nullptr);
    msSetFootprintLimit(msp, 0);
    void *big = msMalloc(msp, 1u << 20);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(msFootprintLimitReached(msp), 1) << "the flag is sticky";
    msFree(msp, small);
    msFree(msp, big);
}

TEST_F(Growth, DestroyReturnsEverySegmentAndTheInitialMappingLast)
{
    create(Order::Scattered);
    fill(20, 200000);
    const size_t held = arena->heldBytes();
    char *initial = reinterpret_cast<char *>(velmo::ms::stateChunk(toState(msp)));
    msDestroyMSpace(msp);
    msp = nullptr;
    EXPECT_EQ(arena->heldBytes(), 0u);
    ASSERT_FALSE(arena->unmapCalls.empty());
    EXPECT_EQ(arena->unmapCalls.back().first, initial);
    EXPECT_EQ(arena->unmapCalls.back().second, 64u * 1024);
    size_t returned = 0;
    for (const auto &call : arena->unmapCalls)
        returned += call.second;
    EXPECT_EQ(returned, held);
}

TEST_F(Growth, CheckerFindsABrokenHeap)
{
    create(Order::Ascending);
    void *a = msMalloc(msp, 100);
    void *b = msMalloc(msp, 100);
    ASSERT_EQ(checkHeap(msp), "");
    msFree(msp, a);
    velmo::ms::memToChunk(a)->head ^= 8;  // the free chunk's size changes
    EXPECT_NE(checkHeap(msp), "");
    velmo::ms::memToChunk(a)->head ^= 8;
    ASSERT_EQ(checkHeap(msp), "");
    toState(msp)->num_chunks++;
    EXPECT_NE(checkHeap(msp), "");
    toState(msp)->num_chunks--;
    msFree(msp, b);
}

}  // namespace
