// SPDX-License-Identifier: Apache-2.0
// A seeded random walk over malloc, calloc, realloc, memalign and free on
// non-locking, locking and traced mspaces, against a shadow model of the
// live blocks: no two blocks overlap, alignments hold, every block keeps
// its fill pattern, calloc blocks start zeroed, the counters and footprint
// agree with the model, and the heap checker finds a sound heap throughout.
//
// VELMO_SEED=<n> replays one walk; a failure prints the seed that made it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "mspace_heapcheck.h"
#include "osal_vmemory.h"

namespace {

using velmo::ms::testing::checkHeap;

// Drives one mspace per kind with a random sequence of calls and keeps in live the address, size,
// fill byte and alignment of what should be allocated. step() makes one call, checks the old
// contents before a block is resized or freed, and passes new memory to add(), which checks it,
// fills it and records it. expectConsistent() sets the model's totals against the mspace's own
// figures every so often. The checks are fatal asserts that leave just their own function, so the
// callers wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
struct Block {
    size_t size;        // requested
    unsigned char fill;
    size_t alignment;
};

enum class Kind { NonLocking, Locking, Traced, Limited };

class RandomWalk : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        switch (GetParam()) {
        case Kind::NonLocking:
            msp = msCreateStdMSpaceThreadUnsafe(0, "walk");
            break;
        case Kind::Locking:
            msp = msCreateStdMSpace(64 * 1024, "walk locking");
            break;
        case Kind::Traced:
            msp = msCreateMSpaceTraced(velmo::ms::vmm_mmap, velmo::ms::vmm_munmap, nullptr,
                                       4096, "walk traced");
            break;
        case Kind::Limited:
            msp = msCreateStdMSpaceThreadUnsafe(0, "walk limited");
            // A limit of 3 MiB is low enough for the walk to run into, which the test demands at
            // its end.
            msSetFootprintLimit(msp, 3u << 20);
            break;
        }
        ASSERT_NE(msp, nullptr);
        traced = GetParam() == Kind::Traced;
    }
    void TearDown() override { msDestroyMSpace(msp); }

    // Turns a block's usable size into what the statistics count for it: 8 bytes more, or 16 when
    // traced. A usable size of 24 counts as 32 or 40.
    size_t chunkOf(void *p) const
    {
        return msBlockSize(msp, p) + 8 + (traced ? 8 : 0);
    }

    // The block [p, p + size) overlaps no live block.
    void expectNoOverlap(void *p, size_t size)
    {
        const auto a = reinterpret_cast<uintptr_t>(p);
        // Live blocks are disjoint and sorted by address, so the two neighbours suffice. With 100
        // bytes live at 1000, a new block at 1050 finds it as the previous one, and 1100 <= 1050
        // fails.
        auto it = live.upper_bound(a);
        if (it != live.end()) {
            ASSERT_LE(a + size, it->first) << "overlaps the next block";
        }
        if (it != live.begin()) {
            --it;
            ASSERT_LE(it->first + it->second.size, a) << "overlaps the previous block";
        }
    }

    void expectFill(uintptr_t a, const Block &b)
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(a);
        for (size_t i = 0; i < b.size; i++)
            ASSERT_EQ(bytes[i], b.fill) << "block " << a << " byte " << i << " of " << b.size;
    }

    void add(void *p, size_t size, size_t alignment, unsigned char fill, bool zeroed)
    {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % (alignment < 8 ? 8 : alignment), 0u);
        ASSERT_GE(msBlockSize(msp, p), size);
        // The overlap check precedes the memset, which could otherwise spoil a neighbour's
        // pattern, and zeroes are read before the fill overwrites them.
        ASSERT_NO_FATAL_FAILURE(expectNoOverlap(p, size));
        if (zeroed) {
            const auto *bytes = static_cast<const unsigned char *>(p);
            for (size_t i = 0; i < size; i++)
                ASSERT_EQ(bytes[i], 0) << "calloc byte " << i;
        }
        memset(p, fill, size);
        live[reinterpret_cast<uintptr_t>(p)] = {size, fill, alignment};
    }

    size_t randomSize()
    {
        // Sizes lean to the small: 60 in 100 draws give 0 to 256 bytes, 30 up to 4096, 9 up to
        // 65536 and 1 gives 200000 to 599999.
        const unsigned r = rng() % 100;
        if (r < 60)
            return rng() % 257;
        if (r < 90)
            return rng() % 4097;
        if (r < 99)
            return rng() % 65537;
        return 200000 + rng() % 400000;
    }

    void step()
    {
        // Of 100 draws 40 go to malloc, 8 each to calloc and memalign, 16 to realloc and 28 to
        // free. With nothing live, malloc is the only choice, since pick() needs a block.
        const unsigned op = rng() % 100;
        const auto fill = static_cast<unsigned char>(rng());
        if (op < 40 || live.empty()) {
            const size_t size = randomSize();
            void *p = msMalloc(msp, size);
            if (p == nullptr) {
                ASSERT_EQ(GetParam(), Kind::Limited) << "malloc " << size;
                return;
            }
            ASSERT_NO_FATAL_FAILURE(add(p, size, 8, fill, false));
        } else if (op < 48) {
            const size_t n = rng() % 64, each = randomSize() / 16;
            void *p = msCalloc(msp, n, each);
            if (p == nullptr) {
                ASSERT_EQ(GetParam(), Kind::Limited);
                return;
            }
            ASSERT_NO_FATAL_FAILURE(add(p, n * each, 8, fill, true));
        } else if (op < 56) {
            const size_t alignment = size_t{8} << (rng() % 14);  // 8 .. 64 KiB
            const size_t size = randomSize();
            void *p = msMemalignAt(msp, alignment, size, nullptr);
            if (p == nullptr) {
                ASSERT_EQ(GetParam(), Kind::Limited);
                return;
            }
            ASSERT_NO_FATAL_FAILURE(add(p, size, alignment, fill, false));
        } else if (op < 72) {
            auto it = pick();
            const Block old = it->second;
            ASSERT_NO_FATAL_FAILURE(expectFill(it->first, old));
            // Half the size or a little over double: from 100 bytes to 50, or to 200 up to 499.
            const size_t size = rng() % 2 ? old.size / 2 : old.size * 2 + rng() % 300;
            void *p = msRealloc(msp, reinterpret_cast<void *>(it->first), size);
            if (p == nullptr) {
                ASSERT_EQ(GetParam(), Kind::Limited);
                ASSERT_NO_FATAL_FAILURE(expectFill(it->first, old));  // still valid
                return;
            }
            // The old record goes first: a block resized in place would otherwise be reported as
            // overlapping itself.
            live.erase(it);
            // Only the shorter of the two lengths is preserved, and it must be checked before
            // add() writes the new pattern: growing 100 bytes to 250 keeps 100.
            const Block kept{size < old.size ? size : old.size, old.fill, 8};
            ASSERT_NO_FATAL_FAILURE(expectFill(reinterpret_cast<uintptr_t>(p), kept));
            ASSERT_NO_FATAL_FAILURE(add(p, size, 8, fill, false));
        } else {
            auto it = pick();
            ASSERT_NO_FATAL_FAILURE(expectFill(it->first, it->second));
            msFree(msp, reinterpret_cast<void *>(it->first));
            live.erase(it);
        }
    }

    // Needs a live block, because the wrap to begin() would give end() on an empty map and the
    // callers dereference the result.
    std::map<uintptr_t, Block>::iterator pick()
    {
        auto it = live.lower_bound(static_cast<uintptr_t>(rng()) << 16 | rng());
        return it == live.end() ? live.begin() : it;
    }

    void expectConsistent()
    {
        ASSERT_EQ(checkHeap(msp), "");
        u8 amount = 0, count = 0;
        msMSpaceStats(msp, &amount, &count);
        size_t sum = 0;
        for (const auto &[a, b] : live)
            sum += chunkOf(reinterpret_cast<void *>(a));
        ASSERT_EQ(count, live.size());
        ASSERT_EQ(amount, sum);
        const ms_mallinfo info = msMallinfo(msp);
        ASSERT_EQ(info.uordblks + info.fordblks, msFootprint(msp));
        ASSERT_LE(msFootprint(msp), msMaxFootprint(msp));
        if (GetParam() == Kind::Limited) {
            ASSERT_LE(msFootprint(msp), 3u << 20);
        }
    }

    mspace msp = nullptr;
    bool traced = false;
    std::mt19937_64 rng;
    std::map<uintptr_t, Block> live;
};

TEST_P(RandomWalk, AgreesWithTheShadowModel)
{
    std::vector<uint64_t> seeds = {1, 2, 3, 0x5eed};
    // Base 0 accepts decimal, octal and 0x forms; the one value given replaces the whole list.
    if (const char *env = getenv("VELMO_SEED"))
        seeds = {strtoull(env, nullptr, 0)};
    for (uint64_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (VELMO_SEED replays it)");
        // The mspace is not recreated between seeds; the drain below hands it on without live
        // blocks.
        rng.seed(seed);
        for (int i = 0; i < 6000; i++) {
            ASSERT_NO_FATAL_FAILURE(step()) << "step " << i;
            if (i % 250 == 0) {
                ASSERT_NO_FATAL_FAILURE(expectConsistent()) << "step " << i;
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectConsistent());
        while (!live.empty()) {
            auto it = pick();
            ASSERT_NO_FATAL_FAILURE(expectFill(it->first, it->second));
            msFree(msp, reinterpret_cast<void *>(it->first));
            live.erase(it);
            // Zero is a multiple of 200, so the emptied heap is checked too.
            if (live.size() % 200 == 0) {
                ASSERT_NO_FATAL_FAILURE(expectConsistent());
            }
        }
        if (GetParam() == Kind::Limited) {
            EXPECT_EQ(msFootprintLimitReached(msp), 1);
        } else {
            EXPECT_GT(msMaxFootprint(msp), 4u << 20) << "the walk never grew the mspace";
        }
        // Starting at 1 shows up a call that writes nothing.
        u8 amount = 1, count = 1;
        msMSpaceStats(msp, &amount, &count);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(amount, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Mspaces, RandomWalk,
                         ::testing::Values(Kind::NonLocking, Kind::Locking, Kind::Traced,
                                           Kind::Limited),
                         [](const auto &info) {
                             // The strings become part of the test's name, for use in a filter;
                             // default stands for Kind::Limited.
                             switch (info.param) {
                             case Kind::NonLocking: return "NonLocking";
                             case Kind::Locking: return "Locking";
                             case Kind::Traced: return "Traced";
                             default: return "FootprintLimited";
                             }
                         });

}  // namespace
