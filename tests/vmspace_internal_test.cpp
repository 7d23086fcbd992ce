// SPDX-License-Identifier: Apache-2.0
// The address search of the virtual memory spaces with a kernel that does
// not always give the place asked for (the search's request goes through a
// scripted stand-in that refuses, or places elsewhere), and spaces of real
// large pages in a private huge-page mount: conversion, the fallback to
// ordinary pages with and without advance reservation, and a new search
// whose regions are converted again.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "address_map.h"
#include "osal_internal.h"
#include "private_mounts.h"
#include "smaps.h"
#include "vmspace_internal.h"

namespace {

using address_map::Blocker;
using address_map::Snapshot;

constexpr size_t kMiB = 1u << 20;
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
void *ptr(uintptr_t a) { return reinterpret_cast<void *>(a); }

// ---- What the library prints -----------------------------------------------

std::vector<std::string> printed;

void capture(logger *, LogModule, MsgLevel, const char *fmt, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, args);
    printed.push_back(text);
}

bool wasPrinted(const std::string &text)
{
    for (const std::string &line : printed)
        if (line == text)
            return true;
    return false;
}

std::string format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// ---- The kernel's answers ----------------------------------------------------

// How the stand-in answers one request: as the kernel would, by refusing
// the place as taken (EEXIST), by refusing for lack of memory (ENOMEM), or
// by placing the reservation at another address.
struct Answer {
    enum Kind { Kernel, Refuse, NoMemory, PlaceAt } kind;
    uintptr_t at;
};

std::vector<Answer> script;
std::vector<uintptr_t> asked;

pages mapAt(void *hint, size_t size, int flags)
{
    void *p = mmap(hint, size, PROT_NONE, flags | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Answers the requests in the order of the script, then as the kernel.
pages scriptedMap(void *hint, size_t size, int flags)
{
    asked.push_back(addr(hint));
    const Answer a = asked.size() <= script.size() ? script[asked.size() - 1]
                                                   : Answer{Answer::Kernel, 0};
    switch (a.kind) {
    case Answer::Refuse:
        errno = EEXIST;
        return nullptr;
    case Answer::NoMemory:
        errno = ENOMEM;
        return nullptr;
    case Answer::PlaceAt:
        return mapAt(ptr(a.at), size, (flags & ~MAP_FIXED_NOREPLACE) | MAP_FIXED_NOREPLACE);
    case Answer::Kernel:
        break;
    }
    return mapAt(hint, size, flags);
}

std::vector<uintptr_t> blacklistOf(VMSpaceP ps)
{
    std::vector<uintptr_t> out;
    if (ps->blacklist != nullptr)
        for (size_t i = 0; i < dynArrayGetSize(ps->blacklist); i++)
            out.push_back(*static_cast<uintptr_t *>(dynArrayGetPtr(ps->blacklist, i)));
    return out;
}

// Below 4 GB: everything under kBase taken, then three gaps of 48 MiB
// between fixed pages, the highest allowed address at the last page. A
// request of 16 MiB goes to the top of the last gap that holds it.
class Search : public ::testing::Test {
protected:
    static constexpr uintptr_t kBase = 0x40000000u;
    static constexpr size_t kGap = 48 * kMiB;

    void SetUp() override
    {
        VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        Snapshot map;
        ASSERT_TRUE(map.read());
        const uintptr_t low = addr(vmmGetLowestAccessibleAddress());
        if (map.touches(low, gapStart(3) + kPage))
            GTEST_SKIP() << "the range below 4 GB this test shapes is in use";
        blockers.emplace_back(new Blocker(low, kBase - low));
        for (int i = 0; i < 4; i++)
            blockers.emplace_back(new Blocker(gapStart(i) - kPage));
        for (const auto &b : blockers)
            ASSERT_TRUE(b->ok());
        script.clear();
        asked.clear();
        printed.clear();
        vmsiMapReservation = scriptedMap;
        _logforceprintv = capture;
        _logLevels[DBG_OSAL] = MSG_TRACE;
        ps = vmsCreate();
        vmsSetAspect(ps, VMS_LOW4GB, true);
        vmsSetHighestAllowedAddress(ps, static_cast<u4>(gapStart(3) - kPage));
    }
    void TearDown() override
    {
        for (pages p : handedOut)
            vmsFree(ps, p, 16 * kMiB);
        vmsDestroy(ps);
    }
    static uintptr_t gapStart(int i) { return kBase + kPage + i * (kGap + kPage); }
    static uintptr_t gapTop(int i) { return gapStart(i) + kGap - 16 * kMiB; }

    pages reserve16()
    {
        size_t size = 16 * kMiB;
        pages p = vmsReserve(ps, &size);
        if (p != nullptr) {
            EXPECT_EQ(size, 16 * kMiB);
            handedOut.push_back(p);
        }
        return p;
    }

    std::vector<std::unique_ptr<Blocker>> blockers;
    std::vector<pages> handedOut;
    VMSpaceP ps = nullptr;
};

TEST_F(Search, AsTheKernelGivesIt)
{
    EXPECT_EQ(addr(reserve16()), gapTop(2));
    EXPECT_EQ(addr(reserve16()), gapTop(2) - 16 * kMiB);
    EXPECT_EQ(asked, (std::vector<uintptr_t>{gapTop(2), gapTop(2) - 16 * kMiB}));
    EXPECT_TRUE(blacklistOf(ps).empty());
}

// The gap's start goes on the blacklist, not the address asked for at its
// top: that is what the next walk compares, so it passes the gap by.
TEST_F(Search, RefusedPlaceIsBlacklistedAndTheNextGapTried)
{
    script = {{Answer::Refuse, 0}};
    EXPECT_EQ(addr(reserve16()), gapTop(1));
    EXPECT_EQ(asked, (std::vector<uintptr_t>{gapTop(2), gapTop(1)}));
    EXPECT_EQ(blacklistOf(ps), (std::vector<uintptr_t>{gapStart(2)}));
    EXPECT_TRUE(wasPrinted(format("Failed to get memory at %p (got %p) blacklisting %p.",
                                  ptr(gapTop(2)), nullptr, ptr(gapStart(2)))));
    EXPECT_TRUE(wasPrinted(format("Not trying to allocate at %p, blacklisted", ptr(gapStart(2)))));
}

// A refusal for lack of memory says nothing about the place: it is not
// blacklisted, and asked for again, so one failed call does not spoil the
// space's only gap.
TEST_F(Search, RefusalForLackOfMemoryBlacklistsNothing)
{
    script = {{Answer::NoMemory, 0}};
    EXPECT_EQ(addr(reserve16()), gapTop(2));
    EXPECT_EQ(asked, (std::vector<uintptr_t>{gapTop(2), gapTop(2)}));
    EXPECT_TRUE(blacklistOf(ps).empty());
}

TEST_F(Search, ElsewhereInsideTheWindowIsAccepted)
{
    script = {{Answer::PlaceAt, gapStart(0)}};
    EXPECT_EQ(addr(reserve16()), gapStart(0));
    EXPECT_EQ(blacklistOf(ps), (std::vector<uintptr_t>{gapStart(2)}));
    EXPECT_TRUE(wasPrinted(format("Failed to get memory at %p (got %p) blacklisting %p.",
                                  ptr(gapTop(2)), ptr(gapStart(0)), ptr(gapStart(2)))));
}

// Past the highest allowed address, or not aligned: given back, and the
// search goes on.
TEST_F(Search, ElsewhereOutsideTheWindowOrUnalignedIsGivenBack)
{
    const uintptr_t above = gapStart(3) + 64 * kMiB;
    constexpr size_t kAlign = 4 * kMiB;
    vmsSetAlignment(ps, kAlign);
    // The walk starts each gap at its first aligned address and asks for
    // the aligned address at the top.
    const auto walkStart = [](int i) { return (gapStart(i) + kAlign - 1) & ~(kAlign - 1); };
    const auto top = [](int i) { return (gapStart(i) + kGap - 16 * kMiB) & ~(kAlign - 1); };
    script = {{Answer::PlaceAt, above}, {Answer::PlaceAt, gapStart(0) + kPage}};
    EXPECT_EQ(addr(reserve16()), top(0));
    EXPECT_EQ(asked, (std::vector<uintptr_t>{top(2), top(1), top(0)}));
    Snapshot map;
    ASSERT_TRUE(map.read());
    EXPECT_FALSE(map.touches(above, above + 16 * kMiB));
    EXPECT_FALSE(map.touches(gapStart(0) + kPage, gapStart(0) + kPage + 16 * kMiB));
    EXPECT_EQ(blacklistOf(ps), (std::vector<uintptr_t>{walkStart(2), walkStart(1)}));
}

TEST_F(Search, EndsWhenEveryGapIsRefused)
{
    script = {{Answer::Refuse, 0}, {Answer::Refuse, 0}, {Answer::Refuse, 0}, {Answer::Refuse, 0}};
    EXPECT_EQ(reserve16(), nullptr);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(blacklistOf(ps),
              (std::vector<uintptr_t>{gapStart(2), gapStart(1), gapStart(0)}));
    EXPECT_EQ(vmsGetReserved(ps), 0u);
}

// With a blacklist that can take no more, a refused place is tried once
// more and the search gives up rather than asking for it forever.
TEST_F(Search, SameAttemptTwiceEndsTheSearch)
{
    vmsSetAspect(ps, VMS_RESERVE, true);
    vmsSetMaxFootprint(ps, 16 * kMiB);
    script = std::vector<Answer>(10, {Answer::Refuse, 0});
    // A full blacklist in an mspace whose limit refuses its growth.
    constexpr size_t kEntries = 5000;
    mspace tiny = msCreateStdMSpaceThreadUnsafe(64 * 1024, "tiny");
    ASSERT_NE(tiny, nullptr);
    ps->blacklist = dynArrayNewMSpace(kEntries, sizeof(pages), tiny);
    ASSERT_NE(ps->blacklist, nullptr);
    msSetFootprintLimit(tiny, msFootprint(tiny));
    for (size_t i = 0; i < kEntries; i++) {
        const pages unused = ptr(i + 1);
        ASSERT_EQ(dynArrayAddLast(ps->blacklist, &unused), 0);
    }
    size_t size = 16 * kMiB;
    EXPECT_EQ(vmsiReserve(ps, &size, 16 * kMiB), nullptr);
    EXPECT_EQ(asked, (std::vector<uintptr_t>{gapTop(2), gapTop(2)}));
    dynArrayFree(ps->blacklist);
    ps->blacklist = nullptr;
    msDestroyMSpace(tiny);
}

// The window above 4 GB: a reservation placed elsewhere is kept only
// inside [4 GB, 2^(32 + k)); one that reaches past it is given back (and
// as the window's one gap is then blacklisted, the search ends).
TEST(SearchAbove4GB, ElsewhereIsKeptOnlyInsideTheWindow)
{
    VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    constexpr uintptr_t k32GB = 0x800000000u;
    Snapshot map;
    ASSERT_TRUE(map.read());
    if (map.touches(0x100000000u, 2 * k32GB))
        GTEST_SKIP() << "the window above 4 GB is in use";
    vmsiMapReservation = scriptedMap;
    const struct {
        uintptr_t placedAt;
        bool kept;
    } table[] = {{k32GB - 16 * kMiB, true}, {k32GB - 8 * kMiB, false}, {k32GB, false}};
    for (const auto &row : table) {
        script = {{Answer::PlaceAt, row.placedAt}};
        asked.clear();
        VMSpaceP ps = vmsCreate();
        vmsSetAspect(ps, VMS_ALLOCAT4GB, true);
        vmsSetShiftedAmount(ps, 3);
        size_t size = 16 * kMiB;
        pages p = vmsReserve(ps, &size);
        EXPECT_EQ(asked, (std::vector<uintptr_t>{0x100000000u})) << std::hex << row.placedAt;
        EXPECT_EQ(p, row.kept ? ptr(row.placedAt) : nullptr) << std::hex << row.placedAt;
        ASSERT_TRUE(map.read());
        EXPECT_EQ(map.touches(row.placedAt, row.placedAt + 16 * kMiB), row.kept);
        if (p != nullptr)
            vmsFree(ps, p, size);
        vmsDestroy(ps);
    }
}

// ---- Large pages ---------------------------------------------------------------

// Runs body in a child with a private huge-page mount of the given options
// and a pool of eight huge pages.
void withHugePages(const char *options, const std::function<void()> &body)
{
    private_mounts::Pool pool(8);
    if (!pool.reason().empty())
        GTEST_SKIP() << pool.reason();
    private_mounts::runIsolated([&] {
        private_mounts::mountAt("/mnt/hugepages", "hugetlbfs", options);
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        body();
    });
}

VMSpaceP largePageSpace(size_t footprint, bool reserve)
{
    VMSpaceP ps = vmsCreate();
    vmsSetMaxFootprint(ps, footprint);
    vmsSetAspect(ps, VMS_WANT_LARGEPAGES, true);
    vmsSetAspect(ps, VMS_RESERVE, reserve);
    return ps;
}

TEST(LargePageSpace, RegionsBecomeLargePagesAndGoBackToThePool)
{
    withHugePages("pagesize=2M,size=8M", [] {
        const long freeBefore = private_mounts::meminfo("HugePages_Free");
        VMSpaceP ps = largePageSpace(4 * kMiB, false);
        ASSERT_EQ(vmsFindRegions(ps), OSAL_OK);
        EXPECT_TRUE(ps->large_ok);
        EXPECT_EQ(vmsGetPageSize(ps), 2 * kMiB);
        EXPECT_EQ(mark_regions(ps), 4 * kMiB);
        size_t size = 2 * kMiB;
        char *p = static_cast<char *>(vmsAllocate(ps, &size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(addr(p) % (2 * kMiB), 0u);
        EXPECT_EQ(vmsGetPageSizeForPage(ps, p), 2 * kMiB);
        EXPECT_EQ(kernelPageKb(p), 2048);
        memset(p, 0x11, size);
        // Large pages stay committed through a decommit.
        ASSERT_EQ(vmsDecommit(ps, p, size), OSAL_OK);
        EXPECT_EQ(p[5], 0x11);
        ASSERT_EQ(vmsFree(ps, p, size), OSAL_OK);
        EXPECT_EQ(mark_regions(ps), 4 * kMiB);
        // Committed again it reads as zeros.
        size = 2 * kMiB;
        p = static_cast<char *>(vmsAllocate(ps, &size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[5], 0);
        ASSERT_EQ(vmsFree(ps, p, size), OSAL_OK);
        vmsDestroy(ps);
        EXPECT_EQ(private_mounts::meminfo("HugePages_Free"), freeBefore);
    });
}

// A footprint the mount cannot back: the conversion fails and the space
// goes on with ordinary pages. With advance reservation from regions
// searched again; without it the emptied list goes too, so that pieces
// come from fresh reservations instead of an empty list.
class LargePageFallback : public ::testing::TestWithParam<bool> {};

TEST_P(LargePageFallback, GoesOnWithOrdinaryPages)
{
    const bool reserve = GetParam();
    withHugePages("pagesize=2M,size=2M", [reserve] {
        VMSpaceP ps = largePageSpace(8 * kMiB, reserve);
        ASSERT_EQ(vmsFindRegions(ps), OSAL_OK);
        ASSERT_TRUE(ps->large_ok) << "the mount is there: only the conversion fails";
        size_t size = 2 * kMiB;
        char *p = static_cast<char *>(vmsAllocate(ps, &size));
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(vmsCheckAspect(ps, VMS_WANT_LARGEPAGES));
        EXPECT_EQ(vmsGetPageSize(ps), kPage);
        EXPECT_EQ(kernelPageKb(p), static_cast<long>(kPage / 1024));
        if (reserve) {
            EXPECT_EQ(mark_regions(ps), 6 * kMiB) << "the rest stays reserved in advance";
        } else {
            EXPECT_EQ(ps->regions, nullptr);
        }
        p[0] = 1;
        ASSERT_EQ(vmsFree(ps, p, size), OSAL_OK);
        size = 4 * kMiB;
        p = static_cast<char *>(vmsAllocate(ps, &size));
        EXPECT_NE(p, nullptr);
        ASSERT_EQ(vmsFree(ps, p, size), OSAL_OK);
        vmsDestroy(ps);
    });
}

INSTANTIATE_TEST_SUITE_P(AdvanceReservation, LargePageFallback, ::testing::Bool());

// Regions of a new search are ordinary pages until converted: the search
// makes the conversion run again.
TEST(LargePageSpace, NewSearchConvertsItsRegionsAgain)
{
    withHugePages("pagesize=2M,size=8M", [] {
        VMSpaceP ps = largePageSpace(2 * kMiB, true);
        ASSERT_EQ(vmsFindRegions(ps), OSAL_OK);
        size_t size = 2 * kMiB;
        pages p = vmsReserve(ps, &size);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(vmsFree(ps, p, size), OSAL_OK);
        vmsSetMaxFootprint(ps, 4 * kMiB);
        ASSERT_EQ(vmsFindRegions(ps), OSAL_OK);
        size = 4 * kMiB;
        char *q = static_cast<char *>(vmsAllocate(ps, &size));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(kernelPageKb(q), 2048);
        q[size - 1] = 1;
        ASSERT_EQ(vmsFree(ps, q, size), OSAL_OK);
        vmsDestroy(ps);
    });
}

// In a child whose /mnt is an empty tmpfs, so that no huge-page mount is
// there whatever the machine has.
TEST(LargePageSpace, WithoutAMountTheSpaceUsesOrdinaryPages)
{
    private_mounts::runIsolated([] {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        VMSpaceP ps = largePageSpace(4 * kMiB, false);
        ASSERT_EQ(vmsFindRegions(ps), OSAL_OK);
        EXPECT_FALSE(vmsCheckAspect(ps, VMS_WANT_LARGEPAGES));
        EXPECT_FALSE(vmsCheckAspect(ps, VMS_RESERVE));
        size_t size = 2 * kMiB;
        pages p = vmsAllocate(ps, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(vmsFree(ps, p, size), OSAL_OK);
        vmsDestroy(ps);
    });
}

}  // namespace
