// SPDX-License-Identifier: Apache-2.0
// msBlockSize takes no lock: it reads the head word of a block's chunk
// while a thread that holds the mspace's lock frees or allocates the chunk
// before it and so flips that word's previous-in-use bit. The size bits
// never change, so the answer is always the same; under ThreadSanitizer
// the reading thread and the writing one must not be reported as a race.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

TEST(MspaceBlockSize, StaysExactWhileTheNeighbourBeforeItChanges)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    mspace msp = msCreateStdMSpace(1 << 20, "block size");
    ASSERT_NE(msp, nullptr);
    // A large neighbour: freed, it goes to a bin at once and clears the
    // previous-in-use bit of the block after it; allocated again, the best
    // fit is that same chunk, and the bit is set again.
    constexpr size_t kNeighbour = 1000;
    void *before = msMalloc(msp, kNeighbour);
    void *block = msMalloc(msp, 100);
    void *after = msMalloc(msp, 8);  // keeps the neighbour off the top chunk
    ASSERT_NE(before, nullptr);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(after, nullptr);
    const size_t usable = msBlockSize(msp, block);

    std::atomic<bool> done{false};
    std::thread flipper([&] {
        void *p = before;
        for (int i = 0; i < 1000 || !done.load(); i++) {
            msFree(msp, p);
            p = msMalloc(msp, kNeighbour);
            ASSERT_NE(p, nullptr);
        }
        msFree(msp, p);
    });
    for (int i = 0; i < 20000; i++)
        ASSERT_EQ(msBlockSize(msp, block), usable);
    done.store(true);
    flipper.join();
    msFree(msp, block);
    msFree(msp, after);
    msDestroyMSpace(msp);
}

}  // namespace
