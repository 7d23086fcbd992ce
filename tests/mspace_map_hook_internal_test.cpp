// SPDX-License-Identifier: Apache-2.0
// Mapping hooks that do not write back exactly the size they were asked
// for. A hook may enlarge the size: an mspace uses what it wrote back,
// rounded down to the chunk alignment (a size between two alignment steps
// must not reach the chunk layout). A hook that writes back less than it
// was asked for has failed: its memory goes back through the unmap hook,
// and the creation or the growth fails.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "mspace_heapcheck.h"
#include "osal_vmemory.h"

namespace {

using velmo::ms::kAlignment;
using velmo::ms::testing::checkHeap;
using velmo::ms::toState;

constexpr size_t kPage = 4096;

// Maps what it is asked for plus one page and writes back a size that
// falls `shortBy` bytes short of what it mapped (from the second call on,
// unless skewFirstCall): within the mapping but, for 1 to 7, off the chunk
// alignment; a shortBy above one page is less than was asked for. Tracks
// every page it holds, so that memory given back twice or kept is seen.
struct SkewedHook {
    size_t shortBy = 0;
    bool skewFirstCall = false;
    int maps = 0;
    std::map<char *, bool> heldPages;
    std::vector<size_t> unmapSizes;
    size_t lastWritten = 0;

    static void *map(void *data, size_t *size)
    {
        auto *h = static_cast<SkewedHook *>(data);
        const size_t real = *size + kPage;
        void *p = mmap(nullptr, real, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        for (size_t i = 0; i < real; i += kPage)
            h->heldPages[static_cast<char *>(p) + i] = true;
        *size = h->maps++ > 0 || h->skewFirstCall ? real - h->shortBy : real;
        h->lastWritten = *size;
        return p;
    }
    static int unmap(void *data, void *mem, size_t size)
    {
        auto *h = static_cast<SkewedHook *>(data);
        h->unmapSizes.push_back(size);
        char *first = static_cast<char *>(mem);
        for (size_t i = 0; i < size; i += kPage)
            EXPECT_EQ(h->heldPages.erase(first + i), 1u) << "gave back memory it was not given";
        return munmap(mem, size);
    }
    ~SkewedHook()
    {
        for (auto [page, held] : heldPages)
            munmap(page, kPage);
    }
};

class MapHook : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vmmiInit(), OSAL_OK); }
};

TEST_F(MapHook, EnlargedSizeOffTheAlignmentIsRoundedDown)
{
    for (size_t shortBy : {5u, 1u, 7u, 4u}) {
        SCOPED_TRACE(shortBy);
        SkewedHook hook;
        hook.shortBy = shortBy;
        hook.skewFirstCall = true;
        mspace msp = msCreateMSpaceThreadUnsafe(SkewedHook::map, SkewedHook::unmap, &hook,
                                                64 * 1024, "skewed");
        ASSERT_NE(msp, nullptr);
        // Growth after growth, frees in a mixed order, growth again: the
        // top chunk and the segments keep aligned sizes throughout.
        std::vector<void *> blocks;
        for (int i = 0; i < 60; i++) {
            void *p = msMalloc(msp, 1000 + 7919 * static_cast<size_t>(i % 13));
            ASSERT_NE(p, nullptr);
            memset(p, i, 1000);
            blocks.push_back(p);
        }
        ASSERT_EQ(checkHeap(msp), "");
        for (size_t i = 0; i < blocks.size(); i += 3)
            msFree(msp, blocks[i]);
        ASSERT_EQ(checkHeap(msp), "");
        for (int i = 0; i < 30; i++)
            blocks.push_back(msMalloc(msp, 300000));
        ASSERT_EQ(checkHeap(msp), "");
        for (size_t i = 0; i < blocks.size(); i++)
            if (i % 3 != 0)
                msFree(msp, blocks[i]);
        ASSERT_EQ(checkHeap(msp), "");
        EXPECT_EQ(msFootprint(msp) % kAlignment, 0u);
        EXPECT_EQ(toState(msp)->vm_access.mapped_size % kAlignment, 0u);
        msDestroyMSpace(msp);
        EXPECT_TRUE(hook.heldPages.empty()) << "every mapping came back whole";
    }
}

TEST_F(MapHook, ShortGrowthIsAFailedMappingAndComesBack)
{
    SkewedHook hook;
    hook.shortBy = 2 * kPage;  // one page less than asked for
    mspace msp = msCreateMSpaceThreadUnsafe(SkewedHook::map, SkewedHook::unmap, &hook,
                                            64 * 1024, "short");
    ASSERT_NE(msp, nullptr);
    const size_t footprint = msFootprint(msp);
    errno = 0;
    EXPECT_EQ(msMalloc(msp, 1u << 20), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(hook.maps, 2);
    // The short mapping went back with the size the hook wrote.
    ASSERT_EQ(hook.unmapSizes.size(), 1u);
    EXPECT_EQ(hook.unmapSizes[0], hook.lastWritten);
    EXPECT_EQ(msFootprint(msp), footprint);
    EXPECT_EQ(toState(msp)->vm_access.mapped_size, 0u);
    ASSERT_EQ(checkHeap(msp), "");
    void *p = msMalloc(msp, 100);
    EXPECT_NE(p, nullptr) << "the mspace still serves what fits";
    msFree(msp, p);
    msDestroyMSpace(msp);
}

TEST_F(MapHook, ShortInitialMappingFailsTheCreation)
{
    SkewedHook hook;
    hook.shortBy = 2 * kPage;
    hook.skewFirstCall = true;
    EXPECT_EQ(msCreateMSpace(SkewedHook::map, SkewedHook::unmap, &hook, 64 * 1024, "short"),
              nullptr);
    ASSERT_EQ(hook.unmapSizes.size(), 1u);
    EXPECT_EQ(hook.unmapSizes[0], hook.lastWritten);
}

}  // namespace
