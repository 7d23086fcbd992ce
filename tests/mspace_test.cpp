// SPDX-License-Identifier: Apache-2.0
// The memory-space registry as a user of libvelosal.so sees it: creation
// sizes and names, creation failures, the ownership test, footprints,
// destruction through the hooks, and the gs... calls without a global
// mspace.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <string>
#include <vector>

#include "osal.h"
#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

// Checks the memory-space calls from outside, through return values, footprints, errno and the
// calls that reach the hooks. The fixture readies the virtual-memory layer before each test and
// reads the page size that expected footprints are built from. Hooks gets itself back as the data
// pointer of its map and unmap functions, so a test can read how many calls and bytes went in and
// out.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        page = vmmGetPageSize();
    }
    size_t page = 0;
};

// Hooks over plain mmap that count their calls and can be made to fail, to
// shrink what they map, or to keep memory when asked to unmap it.
struct Hooks {
    int maps = 0, unmaps = 0;
    size_t mappedBytes = 0, unmappedBytes = 0;
    bool failMap = false;
    size_t shrinkTo = 0;  // report this size instead of the mapping's
    bool keepMemory = false;
    void *lastUnmapData = nullptr;
    std::vector<std::pair<void *, size_t>> mapped;

    static void *map(void *data, size_t *size)
    {
        Hooks *h = static_cast<Hooks *>(data);
        h->maps++;
        if (h->failMap)
            return nullptr;
        void *p = mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        // The true size is recorded before shrinkTo changes *size, because a test that unmaps by
        // hand needs the real range.
        h->mapped.push_back({p, *size});
        h->mappedBytes += *size;
        if (h->shrinkTo != 0)
            *size = h->shrinkTo;
        return p;
    }
    static int unmap(void *data, void *mem, size_t size)
    {
        Hooks *h = static_cast<Hooks *>(data);
        h->unmaps++;
        h->lastUnmapData = data;
        h->unmappedBytes += size;
        // keepMemory reports success with the mapping left in place, so the memory can still be
        // read after a destroy.
        return h->keepMemory ? 0 : munmap(mem, size);
    }
};

TEST_F(Registry, StdMspaceSizesRoundToPages)
{
    // Sizes round up and 0 still takes one page. The last case fits pages of 4096 bytes: 24 pages
    // are 98304, too few for 100000, and 25 are 102400.
    struct Case {
        size_t initial, footprint;
    } cases[] = {{0, page}, {1, page}, {page, page}, {page + 1, 2 * page}, {100000, 25 * page}};
    for (const Case &c : cases) {
        mspace msp = msCreateStdMSpace(c.initial, "sized");
        ASSERT_NE(msp, nullptr);
        EXPECT_EQ(msFootprint(msp), c.footprint) << c.initial;
        EXPECT_EQ(msMaxFootprint(msp), c.footprint);
        void *p = msMalloc(msp, 10);
        EXPECT_NE(p, nullptr);
        msFree(msp, p);
        msDestroyMSpace(msp);
    }
}

TEST_F(Registry, NamesAreCutTo127Characters)
{
    const std::string longName(200, 'n');
    mspace msp = msCreateStdMSpaceThreadUnsafe(0, longName.c_str());
    ASSERT_NE(msp, nullptr);
    EXPECT_EQ(std::string(msName(msp)), longName.substr(0, 127));
    msDestroyMSpace(msp);
    msp = msCreateStdMSpace(0, "short");
    EXPECT_STREQ(msName(msp), "short");
    msDestroyMSpace(msp);
}

TEST_F(Registry, CreationFailures)
{
    Hooks hooks;
    hooks.failMap = true;
    EXPECT_EQ(msCreateMSpace(Hooks::map, Hooks::unmap, &hooks, 0, "x"), nullptr);
    EXPECT_EQ(hooks.unmaps, 0);
    // A mapping too small to hold the state is handed back.
    hooks = {};
    hooks.shrinkTo = 200;
    EXPECT_EQ(msCreateMSpace(Hooks::map, Hooks::unmap, &hooks, 0, "x"), nullptr);
    EXPECT_EQ(hooks.unmaps, 1);
    ASSERT_EQ(hooks.mapped.size(), 1u);
    // The unmap hook was told a size of its caller's choosing; unmapping the whole recorded range
    // removes any rest, and Linux accepts ranges already unmapped.
    munmap(hooks.mapped[0].first, hooks.mapped[0].second);
    // An initial size that cannot be rounded to pages.
    EXPECT_EQ(msCreateStdMSpace(~size_t{0} - 10, "x"), nullptr);
}

TEST_F(Registry, OwnershipCoversTheMspaceSegmentsOnly)
{
    mspace a = msCreateStdMSpace(0, "a");
    mspace b = msCreateStdMSpaceThreadUnsafe(0, "b");
    void *pa = msMalloc(a, 100);
    void *pb = msMalloc(b, 100);
    void *big = msMalloc(a, 3u << 20);  // in a grown segment
    int onStack = 0;
    EXPECT_EQ(msCheckOwnership(a, pa), MS_INSIDE_OF_MSPACE);
    EXPECT_EQ(msCheckOwnership(a, a), MS_INSIDE_OF_MSPACE);
    EXPECT_EQ(msCheckOwnership(a, big), MS_INSIDE_OF_MSPACE);
    EXPECT_EQ(msCheckOwnership(a, pb), MS_OUTSIDE_OF_MSPACE);
    EXPECT_EQ(msCheckOwnership(b, pb), MS_INSIDE_OF_MSPACE);
    EXPECT_EQ(msCheckOwnership(b, pa), MS_OUTSIDE_OF_MSPACE);
    EXPECT_EQ(msCheckOwnership(a, &onStack), MS_OUTSIDE_OF_MSPACE);
    msFree(a, pa);
    msFree(a, big);
    msFree(b, pb);
    msDestroyMSpace(a);
    msDestroyMSpace(b);
}

TEST_F(Registry, GrowthRaisesTheFootprintAndLimitsStick)
{
    mspace msp = msCreateStdMSpace(0, "limited");
    const size_t start = msFootprint(msp);
    void *p = msMalloc(msp, 1u << 20);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(msFootprint(msp), start + (1u << 20));
    EXPECT_EQ(msMaxFootprint(msp), msFootprint(msp));
    // Leaves 100000 bytes of headroom, far less than the 1 MiB asked for next, so that growth has
    // to fail.
    msSetFootprintLimit(msp, msFootprint(msp) + 100000);
    errno = 0;
    EXPECT_EQ(msMalloc(msp, 1u << 20), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(msFootprintLimitReached(msp), 1);
    msSetFootprintLimit(msp, 0);
    void *q = msMalloc(msp, 1u << 20);
    EXPECT_NE(q, nullptr);
    // Reaching the limit is remembered even after the limit is lifted and a growth succeeds.
    EXPECT_EQ(msFootprintLimitReached(msp), 1);
    msFree(msp, p);
    msFree(msp, q);
    msDestroyMSpace(msp);
}

TEST_F(Registry, DestroyGivesEveryMappingToTheUnmapHook)
{
    Hooks hooks;
    mspace msp = msCreateMSpace(Hooks::map, Hooks::unmap, &hooks, 0, "hooked");
    ASSERT_NE(msp, nullptr);
    for (int i = 0; i < 3; i++)
        msMalloc(msp, 1u << 20);  // three growths
    Hooks other;
    // The unmap hook gets this pointer from now on, so the mapped bytes stay counted in hooks
    // while the unmapped ones land in other.
    msSetUnmapData(msp, &other);
    msDestroyMSpace(msp);
    EXPECT_EQ(hooks.unmaps, 0);
    // Adjacent mappings may have been merged into one segment: count bytes.
    EXPECT_EQ(other.unmappedBytes, hooks.mappedBytes) << "every mapping, the initial one included";
    EXPECT_EQ(other.lastUnmapData, &other);
}

// Prints the expression, function and message and returns false, which lets the failed assertion
// return to the caller. A null message prints as empty, and the two unnamed arguments stay out of
// the text because the test compares it whole.
bool declineHook(const char *expr, const char *, s4, const char *func, const char *message)
{
    fprintf(stderr, "report: %s in %s:%s\n", expr, func, message ? message : "");
    return false;
}

TEST_F(Registry, DestroyingAnMspaceNotInTheListReportsAndLeavesItsMemory)
{
    Hooks hooks;
    hooks.keepMemory = true;  // the first destroy leaves the memory readable
    mspace msp = msCreateMSpace(Hooks::map, Hooks::unmap, &hooks, 0, "twice");
    ASSERT_NE(msp, nullptr);
    msDestroyMSpace(msp);
    const int unmaps = hooks.unmaps;
    setAssertHook(declineHook);
    ::testing::internal::CaptureStderr();
    msDestroyMSpace(msp);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Without this the hook would stay installed for the tests that run afterwards, and the next
    // one needs the abort.
    setAssertHook(nullptr);
    EXPECT_EQ(err, "report: found in remove_mspace: mspace must be in list\n");
    EXPECT_EQ(hooks.unmaps, unmaps) << "nothing unmapped the second time";
    for (auto [p, size] : hooks.mapped)
        munmap(p, size);
}

TEST_F(Registry, DestroyingAnMspaceNotInTheListAbortsWithoutAHook)
{
    Hooks hooks;
    hooks.keepMemory = true;
    mspace msp = msCreateMSpace(Hooks::map, Hooks::unmap, &hooks, 0, "twice");
    msDestroyMSpace(msp);
    // The statement runs in a child process; the text is a regular expression matched against its
    // stderr.
    EXPECT_DEATH(msDestroyMSpace(msp), "Assertion failed: \"found\" mspace must be in list");
}

TEST_F(Registry, WithoutGlobalMspaceGsCallsUseTheSystemAllocator)
{
    // What follows presumes no global mspace: malloc_usable_size() may be given only blocks of the
    // system allocator.
    EXPECT_EQ(globalMSpace(), nullptr);
    void *p = gsMalloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(malloc_usable_size(p), 100u);
    p = gsRealloc(p, 10000);
    EXPECT_GE(malloc_usable_size(p), 10000u);
    gsFree(p);
    auto *z = static_cast<unsigned char *>(gsCalloc(50, 2));
    EXPECT_EQ(z[99], 0);
    // Blocks from the At forms and the plain forms may be mixed, as both end in the same allocator
    // here.
    gsFreeAt(z, nullptr);
    void *q = gsMallocAt(10, nullptr);
    q = gsReallocAt(q, 20, nullptr);
    gsFree(q);
    msShutdown();
}

}  // namespace
