// SPDX-License-Identifier: Apache-2.0
// Virtual memory spaces as a user of libvelosal.so sees them: placement
// below 4 GB, in the window above 4 GB and under a highest address;
// alignment without stray mappings; regions reserved in advance, carved
// from the bottom, taken back and merged; the rules of the options and the
// frees that are refused.
//
// The placement cases need the low address space as the kernel leaves it,
// so they run in plain builds only.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "address_map.h"
#include "osal_vmemory.h"

namespace {

using address_map::Blocker;
using address_map::Snapshot;

constexpr size_t kMiB = 1u << 20;
// One past the last 32-bit address. Ranges here exclude their end, so a piece whose end equals
// k4GB still lies below 4 GB.
constexpr uintptr_t k4GB = 0x100000000u;
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// A space made with the given aspects and footprint, destroyed at the end.
struct Space {
    // Sets the footprint and aspects only. The region search is left to each test, because setting
    // an option afterwards makes a new search necessary.
    explicit Space(size_t footprint, std::initializer_list<PMAspect> aspects = {})
    {
        ps = vmsCreate();
        vmsSetMaxFootprint(ps, footprint);
        for (PMAspect a : aspects)
            vmsSetAspect(ps, a, true);
    }
    ~Space() { vmsDestroy(ps); }
    // A copy would hold the same ps, and both destructors would destroy it.
    Space(const Space &) = delete;
    Space &operator=(const Space &) = delete;

    // The regions as the iterator shows them, highest first.
    std::vector<address_map::Range> regions() const
    {
        std::vector<address_map::Range> out;
        VMSRegionIterP iter = vmsRegionIterCreate(ps);
        // A space without regions yields no iterator at all, so null stands for an empty list here
        // and not for an error.
        if (iter == nullptr)
            return out;
        // The iterator starts before the first region: a successful vmsRegionIterNext has to come
        // before each vmsRegionIterGet.
        while (vmsRegionIterNext(iter) == OSAL_OK) {
            pages s, e;
            vmsRegionIterGet(iter, &s, &e);
            out.push_back({addr(s), addr(e)});
        }
        vmsRegionIterDestroy(iter);
        return out;
    }
    VMSpaceP ps;
};

TEST(VMSpace, NewSpaceHasEveryOptionUnset)
{
    VMSpaceP ps = vmsCreate();
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(vmsGetMaxFootprint(ps), 0u);
    EXPECT_EQ(vmsGetAlignment(ps), 0u);
    EXPECT_EQ(vmsGetProtection(ps), 0u);
    EXPECT_EQ(vmsGetReserved(ps), 0u);
    EXPECT_EQ(vmsGetPageSize(ps), kPage);
    for (PMAspect a : {VMS_LOW4GB, VMS_WANT_LARGEPAGES, VMS_RESERVE, VMS_ALLOCAT4GB})
        EXPECT_FALSE(vmsCheckAspect(ps, a));
    // A bare number cast to the enum has to read as unset, like the named aspects above.
    EXPECT_FALSE(vmsCheckAspect(ps, static_cast<PMAspect>(7)));
    EXPECT_EQ(vmsRegionIterCreate(ps), nullptr);
    EXPECT_EQ(mark_regions(ps), 0u);
    vmsDestroy(ps);
    // Nothing is asserted for null; the call only has to return.
    vmsDestroy(nullptr);
}

TEST(VMSpace, AspectsAndTheNeedForAdvanceReservation)
{
    Space s(64 * kMiB);
    vmsSetAspect(s.ps, VMS_LOW4GB, true);
    EXPECT_TRUE(vmsCheckAspect(s.ps, VMS_LOW4GB));
    EXPECT_FALSE(vmsCheckAspect(s.ps, VMS_RESERVE)) << "low memory can be mapped at any time";
    // VMS_RESERVE is not set here. The query has to report it as a consequence of wanting large
    // pages.
    vmsSetAspect(s.ps, VMS_WANT_LARGEPAGES, true);
    EXPECT_TRUE(vmsCheckAspect(s.ps, VMS_RESERVE)) << "large pages need their regions first";
    // Takes the large page wish away again, so that the next query can be true only through
    // VMS_RESERVE itself.
    vmsSetAspect(s.ps, VMS_WANT_LARGEPAGES, false);
    vmsSetAspect(s.ps, VMS_RESERVE, true);
    EXPECT_TRUE(vmsCheckAspect(s.ps, VMS_RESERVE));
    vmsSetAspect(s.ps, static_cast<PMAspect>(9), true);
    EXPECT_FALSE(vmsCheckAspect(s.ps, static_cast<PMAspect>(9)));
}

// Without the option check the space commits with read and write: never a
// range without access reported as committed.
TEST(VMSpace, CommitWithoutTheOptionCheckIsWritable)
{
    // A footprint of 0 sets no limit on requests that name a size. The test leaves out
    // vmsFindRegions, after which other tests see a default protection, so the commit has to
    // supply read and write itself.
    Space s(0);
    size_t size = 3 * kPage;
    pages p = vmsReserve(s.ps, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 3 * kPage);
    ASSERT_EQ(vmsCommit(s.ps, p, size), OSAL_OK);
    EXPECT_EQ(get_protection(p, size), PROT_READ | PROT_WRITE);
    // Writes every byte, so a page without write access would end the test with a fault even if
    // the reported protection looked right.
    memset(p, 0x5a, size);
    EXPECT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
    EXPECT_EQ(vmsGetReserved(s.ps), 0u);
}

TEST(VMSpace, AllocateDecommitAndFreeWithoutRegions)
{
    Space s(16 * kMiB);
    ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
    EXPECT_EQ(vmsGetProtection(s.ps), VMF_READ | VMF_WRITE) << "the default protection";
    EXPECT_EQ(s.regions().size(), 0u) << "nothing is reserved in advance";
    size_t size = 2 * kMiB;
    char *p = static_cast<char *>(vmsAllocate(s.ps, &size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vmsGetReserved(s.ps), 2 * kMiB);
    // The first and last bytes show that both ends are committed. They also leave values that the
    // decommit below has to discard.
    p[0] = 1;
    p[size - 1] = 2;
    ASSERT_EQ(vmsDecommit(s.ps, p, size), OSAL_OK);
    EXPECT_EQ(get_protection(p, size), 0) << "a decommitted range has no access";
    ASSERT_EQ(vmsCommit(s.ps, p, size), OSAL_OK);
    // The 1 written before the decommit is gone: committing again gives zeroed memory, not the old
    // contents.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(vmsGetReserved(s.ps), 2 * kMiB) << "the range is still handed out";
    Snapshot map;  // its storage made before the range goes back
    ASSERT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
    EXPECT_EQ(vmsGetReserved(s.ps), 0u);
    ASSERT_TRUE(map.read());
    EXPECT_FALSE(map.touches(addr(p), addr(p) + size)) << "given back to the kernel";
    // The footprint bounds what is handed out; 0 asks for all that remains.
    size = 0;
    p = static_cast<char *>(vmsReserve(s.ps, &size));
    ASSERT_NE(p, nullptr);
    // Nothing is handed out at this point, so what remains is the whole footprint of 16 MiB. One
    // page more must then fail.
    EXPECT_EQ(size, 16 * kMiB);
    size_t more = kPage;
    EXPECT_EQ(vmsReserve(s.ps, &more), nullptr) << "the footprint is used up";
    EXPECT_EQ(vmsFree(s.ps, p, 16 * kMiB), OSAL_OK);
}

TEST(VMSpace, GigabyteAlignedReservationLeavesNothingStray)
{
    Snapshot before, after;
    // Taken before the space exists, as the baseline for telling old mappings from those the
    // reservation leaves behind.
    ASSERT_TRUE(before.read());
    Space s(1u << 30);
    vmsSetAlignment(s.ps, 1u << 30);
    ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
    size_t size = 1u << 30;
    pages p = vmsReserve(s.ps, &size);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(after.read());
    EXPECT_EQ(size, 1u << 30);
    EXPECT_EQ(addr(p) % (1u << 30), 0u);
    EXPECT_TRUE(after.covers(addr(p), addr(p) + size));
    for (const address_map::Range &r : after.ranges()) {
        // What is new outside [p, p + 1 GB) would be the rest of the
        // over-sized mapping the reservation was cut from.
        const uintptr_t below = r.end < addr(p) ? r.end : addr(p);
        if (r.start < below) {
            EXPECT_TRUE(before.covers(r.start, below)) << std::hex << r.start << "-" << r.end;
        }
        // The part above the reservation, clipped the same way. For a range that ends at or before
        // p + size the result is not below r.end, and nothing is checked.
        const uintptr_t above = r.start > addr(p) + size ? r.start : addr(p) + size;
        if (above < r.end) {
            EXPECT_TRUE(before.covers(above, r.end)) << std::hex << r.start << "-" << r.end;
        }
    }
    EXPECT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
}

TEST(VMSpace, OddAlignmentIsRoundedUpToAPowerOfTwo)
{
    Space s(0);
    vmsSetAlignment(s.ps, 3 * kMiB);
    // A single page is requested, so a 4 MiB boundary has to come from the rounded alignment and
    // not from the size.
    size_t size = kPage;
    pages p = vmsReserve(s.ps, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % (4 * kMiB), 0u);
    EXPECT_EQ(vmsGetAlignment(s.ps), 3 * kMiB) << "the setting itself is kept";
    EXPECT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
}

TEST(VMSpace, SizesThatCannotBeRoundedFail)
{
    Space s(0);
    // The second value is one more than the largest multiple of the page size. With pages of 4096
    // bytes it is 2^64 - 4095, and rounding it up would give 2^64, which wraps to 0.
    for (size_t request : {SIZE_MAX, SIZE_MAX - kPage + 2}) {
        size_t size = request;
        EXPECT_EQ(vmsReserve(s.ps, &size), nullptr) << request;
        // The size is passed by pointer and may have been changed by the call above, so it is set
        // again.
        size = request;
        EXPECT_EQ(vmsiReserve(s.ps, &size, 0), nullptr) << request;
    }
    size_t zero = 0;
    EXPECT_EQ(vmsiReserve(s.ps, &zero, 0), nullptr) << "nothing asked for is nothing obtained";
    EXPECT_EQ(vmsReserve(s.ps, &zero), nullptr) << "no footprint to take all of";
    // The largest power of two in a size_t is 2^63, which is below SIZE_MAX, so rounding the
    // alignment up has no result.
    vmsSetAlignment(s.ps, SIZE_MAX);
    size_t page = kPage;
    EXPECT_EQ(vmsReserve(s.ps, &page), nullptr) << "no power of two holds the alignment";
    // None of the refused requests may have been counted as handed out.
    EXPECT_EQ(vmsGetReserved(s.ps), 0u);
}

TEST(VMSpace, Low4GBPlacesAtTheTopOfTheLastGapThatHoldsIt)
{
    VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
    Space s(256 * kMiB, {VMS_LOW4GB});
    ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
    std::vector<pages> got;
    // Three pieces of 64 MiB stay within the footprint of 256 MiB, so a refusal could only come
    // from the placement.
    for (int i = 0; i < 3; i++) {
        size_t size = 64 * kMiB;
        pages p = vmsReserve(s.ps, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size, 64 * kMiB);
        EXPECT_LE(addr(p) + size, k4GB);
        // Read again in each round and after the reservation, so the map holds the new piece and
        // the earlier ones.
        Snapshot map;
        ASSERT_TRUE(map.read());
        // Gaps above the piece are allowed as long as each is too small for it. One of 64 MiB or
        // more would mean that the search passed over a higher place.
        EXPECT_LT(map.largestGap(addr(p) + size, k4GB), size) << "a later gap held it";
        // The byte just past the piece must be mapped unless the piece ends at 4 GB. If the top
        // 128 MiB were free, the first piece would take 0xFC000000 to 0x100000000, and the second
        // would end at 0xFC000000, where the first one begins.
        EXPECT_TRUE(addr(p) + size == k4GB || map.covers(addr(p) + size, addr(p) + size + 1))
            << "not at the top of its gap";
        got.push_back(p);
    }
    for (pages p : got)
        EXPECT_EQ(vmsFree(s.ps, p, 64 * kMiB), OSAL_OK);
}

TEST(VMSpace, AllocAt4GBWithShiftThreeStaysBetween4And32GB)
{
    VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
    Space s(512 * kMiB, {VMS_ALLOCAT4GB});
    // The window ends at 4 GB shifted left by this amount: 4 GB << 3 is 32 GB, the 8 * k4GB
    // checked below.
    vmsSetShiftedAmount(s.ps, 3);
    ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
    std::vector<pages> got;
    // Four pieces of 128 MiB use up the footprint of 512 MiB exactly, so the last one also tests
    // that the limit is inclusive.
    for (int i = 0; i < 4; i++) {
        size_t size = 128 * kMiB;
        pages p = vmsReserve(s.ps, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(addr(p), k4GB);
        EXPECT_LE(addr(p) + size, 8 * k4GB);
        got.push_back(p);
    }
    for (pages p : got)
        EXPECT_EQ(vmsFree(s.ps, p, 128 * kMiB), OSAL_OK);
}

// A window whose top lies past the user address space (a shift of 32 + k
// of 64 or more included) ends at the top of the user address space.
TEST(VMSpace, AllocAt4GBWithAHugeShiftEndsAtTheUserAddressSpace)
{
    VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
    // With 15 the top is 2^(32 + 15) = 2^47, exactly the bound checked below. 32 and 40 give
    // exponents of 64 and 72, which a 64-bit shift does not define, so the window has to be capped
    // without shifting that far.
    for (u4 shift : {15u, 32u, 40u}) {
        Space s(64 * kMiB, {VMS_ALLOCAT4GB});
        vmsSetShiftedAmount(s.ps, shift);
        size_t size = 64 * kMiB;
        pages p = vmsReserve(s.ps, &size);
        ASSERT_NE(p, nullptr) << shift;
        EXPECT_GE(addr(p), k4GB);
        EXPECT_LE(addr(p) + size, uintptr_t{1} << 47);
        EXPECT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
    }
    // The shift is left at 0, so the top is 4 GB << 0, the same address as the bottom.
    Space empty(64 * kMiB, {VMS_ALLOCAT4GB});
    size_t size = 64 * kMiB;
    EXPECT_EQ(vmsReserve(empty.ps, &size), nullptr) << "a shift of 0 leaves an empty window";
}

// The highest allowed address bounds every mode: below 4 GB it caps the
// window; the windows above 4 GB it leaves empty (no direct attempt
// anywhere either).
TEST(VMSpace, HighestAllowedAddressBoundsEveryMode)
{
    VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
    const u4 highest = 0x80000000u;
    {
        Space s(64 * kMiB, {VMS_LOW4GB});
        vmsSetHighestAllowedAddress(s.ps, highest);
        size_t size = 16 * kMiB;
        pages p = vmsReserve(s.ps, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_LE(addr(p) + size, highest);
        EXPECT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
    }
    for (std::initializer_list<PMAspect> aspects :
         {std::initializer_list<PMAspect>{}, {VMS_ALLOCAT4GB}, {VMS_RESERVE}}) {
        Space s(64 * kMiB, aspects);
        // Without a shift the window above 4 GB would be empty anyway. With 3 it reaches to 32 GB,
        // so the refusal has to come from the highest address.
        vmsSetShiftedAmount(s.ps, 3);
        vmsSetHighestAllowedAddress(s.ps, highest);
        // Kept for the check below, which looks at it only where VMS_RESERVE is set; for the other
        // modes just the reservation is judged.
        const osalError found = vmsFindRegions(s.ps);
        size_t size = 16 * kMiB;
        pages p = vmsReserve(s.ps, &size);
        EXPECT_EQ(p, nullptr) << "mode with " << aspects.size() << " aspects";
        if (vmsCheckAspect(s.ps, VMS_RESERVE)) {
            EXPECT_EQ(found, OSAL_ERROR) << "a search that finds nothing fails";
        }
        // Reached only when the expectation above has failed; it gives the piece back so that the
        // next round does not start with it still reserved.
        if (p != nullptr)
            vmsFree(s.ps, p, size);
    }
}

// The free address space below 4 GB shaped into five gaps of 48 MiB: all
// below them taken by one mapping, fixed pages between them, and the
// highest allowed address at the last of those pages.
class Fragmented : public ::testing::Test {
protected:
    // Blocker i sits at kBase + i * (kGap + kPage), so six blockers enclose five gaps of exactly
    // kGap bytes. With 4 KiB pages they lie at 0x40000000, 0x43001000 and so on up to 0x4F005000.
    static constexpr uintptr_t kBase = 0x40000000u;
    static constexpr size_t kGap = 48 * kMiB;
    static constexpr int kBlockers = 6;
    void SetUp() override
    {
        VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
        Snapshot map;
        ASSERT_TRUE(map.read());
        const uintptr_t low = addr(vmmGetLowestAccessibleAddress());
        // Checked before anything is mapped. A foreign mapping in this range would split or
        // shorten a gap, and the tests count on five equal ones.
        if (map.touches(low, kBase + kBlockers * (kGap + kPage)))
            GTEST_SKIP() << "the range below 4 GB this test shapes is in use";
        // Fills everything from the lowest usable address to kBase, so a search going down finds
        // no room below the first gap.
        blockers.emplace_back(new Blocker(low, kBase - low));
        ASSERT_TRUE(blockers.back()->ok());
        for (int i = 0; i < kBlockers; i++) {
            blockers.emplace_back(new Blocker(kBase + i * (kGap + kPage)));
            ASSERT_TRUE(blockers.back()->ok());
        }
    }
    // Above the last blocker and below it nothing reaches the window.
    u4 highest() const { return static_cast<u4>(kBase + (kBlockers - 1) * (kGap + kPage)); }
    // Members outlive the test body, so the blockers stay in place until the local Space of each
    // test is destroyed.
    std::vector<std::unique_ptr<Blocker>> blockers;
};

TEST_F(Fragmented, RegionSearchShrinksTheFootprintToWhatItFinds)
{
    // More than the gaps can give: five times 48 MiB is 240 MiB, and the footprint has to drop
    // from 1024 MiB to that.
    Space s(1024 * kMiB, {VMS_LOW4GB, VMS_RESERVE});
    vmsSetHighestAllowedAddress(s.ps, highest());
    // The last argument limits the number of regions. 0 sets no limit and gives all five, while
    // the tests below pass 1 and 3.
    ASSERT_EQ(vmsFindRegions2(s.ps, 16 * kMiB, 0), OSAL_OK);
    const auto regions = s.regions();
    ASSERT_EQ(regions.size(), 5u);
    size_t total = 0;
    for (size_t i = 0; i < regions.size(); i++) {
        total += regions[i].end - regions[i].start;
        EXPECT_EQ(regions[i].end - regions[i].start, kGap);
        EXPECT_LE(regions[i].end, highest());
        if (i > 0) {
            EXPECT_LT(regions[i].start, regions[i - 1].start) << "highest first";
        }
    }
    EXPECT_EQ(vmsGetMaxFootprint(s.ps), total);
    EXPECT_EQ(mark_regions(s.ps), total);
    // The span counts the blockers between the regions too: 240 MiB plus four pages, which is more
    // than the footprint.
    EXPECT_EQ(vmsGetMaxAddressRange(s.ps), regions.front().end - regions.back().start);
    // Filled from the bottom, the lowest region's bytes span only itself;
    // one byte more reaches into the next region up.
    const size_t lowest = regions.back().end - regions.back().start;
    EXPECT_EQ(vmsCalculateMaxAddressRange(s.ps, lowest), lowest);
    // The second lowest region is the last but one in the list. The extra byte is its first, so
    // the span is 48 MiB, the blocker's page and 1 byte.
    EXPECT_EQ(vmsCalculateMaxAddressRange(s.ps, lowest + 1),
              regions[regions.size() - 2].start + 1 - regions.back().start);
    EXPECT_EQ(vmsCalculateMaxAddressRange(s.ps, 0), 0u);
}

TEST_F(Fragmented, AtMostOneRegionWhenAskedForOne)
{
    Space s(1024 * kMiB, {VMS_LOW4GB, VMS_RESERVE});
    vmsSetHighestAllowedAddress(s.ps, highest());
    ASSERT_EQ(vmsFindRegions2(s.ps, 16 * kMiB, 1), OSAL_OK);
    EXPECT_EQ(s.regions().size(), 1u);
    EXPECT_EQ(vmsGetMaxFootprint(s.ps), kGap);
    EXPECT_EQ(mark_regions(s.ps), kGap);
}

TEST_F(Fragmented, IteratorWalksFromTheHighestRegionDown)
{
    Space s(1024 * kMiB, {VMS_LOW4GB, VMS_RESERVE});
    vmsSetHighestAllowedAddress(s.ps, highest());
    ASSERT_EQ(vmsFindRegions2(s.ps, 16 * kMiB, 3), OSAL_OK);
    VMSRegionIterP iter = vmsRegionIterCreate(s.ps);
    ASSERT_NE(iter, nullptr);
    // Starts at the largest address, so the first region passes the descending check without a
    // special case.
    uintptr_t previous = UINTPTR_MAX;
    int n = 0;
    while (vmsRegionIterNext(iter) == OSAL_OK) {
        pages start, end;
        vmsRegionIterGet(iter, &start, &end);
        EXPECT_LT(addr(start), previous);
        EXPECT_GT(addr(end), addr(start));
        previous = addr(start);
        n++;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(vmsRegionIterNext(iter), OSAL_ERROR) << "stays past the end";
    vmsRegionIterDestroy(iter);
}

// A space reserved in advance anywhere: one region of the whole footprint.
class Reserved : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmsSetAspect(s.ps, VMS_RESERVE, true);
        ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
        const auto regions = s.regions();
        // Has to stop the set-up on failure, because the next line reads the first element.
        ASSERT_EQ(regions.size(), 1u);
        base = regions[0].start;
    }
    // Takes a piece whose size must come back unchanged. The check does not stop the test, so on
    // failure the caller gets whatever vmsReserve returned, null included.
    pages take(size_t size)
    {
        size_t got = size;
        pages p = vmsReserve(s.ps, &got);
        EXPECT_EQ(got, size);
        return p;
    }
    // A fixture object is made for each test, so every test starts with an untouched space of 64
    // MiB.
    Space s{64 * kMiB};
    uintptr_t base = 0;
};

TEST_F(Reserved, PiecesComeFromTheBottomAndGoBackMerged)
{
    pages a = take(4 * kMiB);
    pages b = take(4 * kMiB);
    EXPECT_EQ(addr(a), base);
    EXPECT_EQ(addr(b), base + 4 * kMiB);
    EXPECT_EQ(vmsGetReserved(s.ps), 8 * kMiB);
    // mark_regions gives the bytes still listed: 64 MiB less the two pieces of 4 MiB.
    EXPECT_EQ(mark_regions(s.ps), 56 * kMiB);

    ASSERT_EQ(vmsFree(s.ps, a, 4 * kMiB), OSAL_OK);
    // Piece b is still handed out and separates the freed a from the 56 MiB above it, so the two
    // cannot merge.
    EXPECT_EQ(s.regions().size(), 2u);
    EXPECT_EQ(take(4 * kMiB), a) << "the freed piece is handed out again";
    // b touches only the listed memory above it, as a is handed out again. Freeing a afterwards
    // closes the last hole at the bottom.
    ASSERT_EQ(vmsFree(s.ps, b, 4 * kMiB), OSAL_OK);
    ASSERT_EQ(vmsFree(s.ps, a, 4 * kMiB), OSAL_OK);
    const auto regions = s.regions();
    ASSERT_EQ(regions.size(), 1u) << "neighbours merge into one region";
    EXPECT_EQ(regions[0].start, base);
    EXPECT_EQ(regions[0].end, base + 64 * kMiB);
    EXPECT_EQ(vmsGetReserved(s.ps), 0u);
}

TEST_F(Reserved, FreedPiecesAreDecommittedAndZeroedWhenCommittedAgain)
{
    size_t size = 2 * kMiB;
    char *p = static_cast<char *>(vmsAllocate(s.ps, &size));
    ASSERT_NE(p, nullptr);
    memset(p, 0x33, size);
    ASSERT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
    EXPECT_EQ(get_protection(p, size), 0);
    size = 2 * kMiB;
    char *again = static_cast<char *>(vmsAllocate(s.ps, &size));
    // Pieces come from the bottom, so the same address has to return; otherwise the zero checks
    // would look at other memory.
    ASSERT_EQ(again, p);
    EXPECT_EQ(again[0], 0);
    EXPECT_EQ(again[size - 1], 0);
    EXPECT_EQ(vmsFree(s.ps, again, size), OSAL_OK);
}

// A decommitted range stays the caller's: it is neither listed again nor
// handed out twice.
TEST_F(Reserved, DecommitKeepsTheRangeHandedOut)
{
    pages p = take(4 * kMiB);
    ASSERT_EQ(vmsCommit(s.ps, p, 4 * kMiB), OSAL_OK);
    ASSERT_EQ(vmsDecommit(s.ps, p, 4 * kMiB), OSAL_OK);
    // 64 MiB less the piece. Had the decommit listed the range again, this would be 64 MiB and the
    // next request could get the same address.
    EXPECT_EQ(mark_regions(s.ps), 60 * kMiB);
    EXPECT_EQ(vmsGetReserved(s.ps), 4 * kMiB);
    pages next = take(4 * kMiB);
    EXPECT_NE(next, p);
    ASSERT_EQ(vmsFree(s.ps, p, 4 * kMiB), OSAL_OK);
    ASSERT_EQ(vmsFree(s.ps, next, 4 * kMiB), OSAL_OK);
    EXPECT_EQ(mark_regions(s.ps), 64 * kMiB);
}

TEST_F(Reserved, RefusedFreesChangeNothing)
{
    pages p = take(4 * kMiB);
    // Each row is refused for a different reason while 4 MiB are handed out. The second and third
    // ask for no more than that, so comparing sizes is not enough and the regions have to be
    // looked at. The third runs from 2 to 6 MiB above base, half of it listed. The last starts in
    // the topmost page, so its end wraps to a low address.
    const struct {
        const char *what;
        uintptr_t start;
        size_t size;
    } table[] = {
        {"more than is handed out", addr(p), 8 * kMiB},
        {"a listed region", base + 8 * kMiB, 2 * kMiB},
        {"overlapping a listed region", addr(p) + 2 * kMiB, 4 * kMiB},
        {"wrapping around", UINTPTR_MAX - kPage + 1, 2 * kMiB},
    };
    for (const auto &row : table) {
        EXPECT_EQ(vmsFree(s.ps, reinterpret_cast<pages>(row.start), row.size), OSAL_ERROR)
            << row.what;
        EXPECT_EQ(vmsGetReserved(s.ps), 4 * kMiB) << row.what;
        EXPECT_EQ(mark_regions(s.ps), 60 * kMiB) << row.what;
    }
    EXPECT_EQ(vmsFree(s.ps, p, 0), OSAL_OK) << "size 0 does nothing";
    EXPECT_EQ(vmsGetReserved(s.ps), 4 * kMiB);
    // A size that is not a whole page is rounded to one.
    ASSERT_EQ(vmsFree(s.ps, p, 4 * kMiB - 1), OSAL_OK);
    EXPECT_EQ(vmsGetReserved(s.ps), 0u);
    EXPECT_EQ(mark_regions(s.ps), 64 * kMiB);
}

TEST_F(Reserved, OptionsAreFixedOnceSomethingIsHandedOut)
{
    // One page is enough to lock the options. The setters return no error; only the getters and
    // queries below show that they were ignored.
    pages p = take(kPage);
    vmsSetMaxFootprint(s.ps, 1);
    vmsSetAlignment(s.ps, 4 * kMiB);
    vmsSetProtection(s.ps, VMF_READ);
    vmsSetPageSizeHint(s.ps, 77);
    vmsSetShiftedAmount(s.ps, 3);
    vmsSetHighestAllowedAddress(s.ps, 0x1000);
    vmsSetAspect(s.ps, VMS_LOW4GB, true);
    vmsSetAspect(s.ps, VMS_RESERVE, false);
    EXPECT_EQ(vmsGetMaxFootprint(s.ps), 64 * kMiB);
    EXPECT_EQ(vmsGetAlignment(s.ps), 0u);
    // This is the default that the search in SetUp filled in, not the VMF_READ asked for above.
    EXPECT_EQ(vmsGetProtection(s.ps), VMF_READ | VMF_WRITE);
    EXPECT_EQ(vmsGetPageSizeHint(s.ps), 0u);
    EXPECT_FALSE(vmsCheckAspect(s.ps, VMS_LOW4GB));
    EXPECT_TRUE(vmsCheckAspect(s.ps, VMS_RESERVE));
    EXPECT_EQ(vmsFindRegions(s.ps), OSAL_REFUSED);
    EXPECT_EQ(vmsFindRegions2(s.ps, 0, 1), -1) << "the refusal is the -1 callers know";
    // The refused searches must leave the existing region alone, as a piece of it is in use.
    EXPECT_EQ(s.regions().size(), 1u);
    ASSERT_EQ(vmsFree(s.ps, p, kPage), OSAL_OK);
}

// A changed option makes the next search start over. Without advance
// reservation the list goes as well, and pieces come from fresh
// reservations.
TEST_F(Reserved, ChangedOptionsSearchAgain)
{
    // Regions are reserved but nothing is handed out yet, so options can still be changed.
    vmsSetMaxFootprint(s.ps, 32 * kMiB);
    ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
    auto regions = s.regions();
    ASSERT_EQ(regions.size(), 1u);
    // The region of 64 MiB from SetUp has to be replaced, not kept beside the new one or reused at
    // its old size.
    EXPECT_EQ(regions[0].end - regions[0].start, 32 * kMiB);
    vmsSetAspect(s.ps, VMS_RESERVE, false);
    ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
    EXPECT_EQ(s.regions().size(), 0u);
    EXPECT_EQ(mark_regions(s.ps), 0u);
    pages p = take(8 * kMiB);
    ASSERT_NE(p, nullptr) << "reservations fall back to the search";
    EXPECT_EQ(vmsFree(s.ps, p, 8 * kMiB), OSAL_OK);
}

TEST(VMSpace, RegionSearchNeedsAFootprint)
{
    // A search in advance takes its size from the footprint, so 0 leaves it nothing to look for,
    // although single requests work without one.
    Space s(0, {VMS_RESERVE});
    EXPECT_EQ(vmsFindRegions(s.ps), OSAL_ERROR);
    EXPECT_EQ(vmsRegionIterCreate(s.ps), nullptr);
    EXPECT_EQ(mark_regions(s.ps), 0u);
}

TEST(VMSpace, ReserveEverythingOfALowSpaceReservesItInAdvance)
{
    VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
    Space s(32 * kMiB, {VMS_LOW4GB});
    ASSERT_EQ(vmsFindRegions(s.ps), OSAL_OK);
    size_t size = 0;
    pages p = vmsReserve(s.ps, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 32 * kMiB);
    EXPECT_LE(addr(p) + size, k4GB);
    // Nobody set this aspect: asking for everything with size 0 turned it on.
    EXPECT_TRUE(vmsCheckAspect(s.ps, VMS_RESERVE));
    EXPECT_EQ(vmsFree(s.ps, p, size), OSAL_OK);
    // The freed piece goes back to the region list and not to the kernel, because the space now
    // works with regions reserved in advance.
    EXPECT_EQ(mark_regions(s.ps), 32 * kMiB);
}

}  // namespace
