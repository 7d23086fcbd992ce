// SPDX-License-Identifier: Apache-2.0
// A locking mspace shared by several threads, with blocks freed and
// reallocated by threads other than the one that made them, and footprint
// queries running alongside; a non-locking mspace per thread next to it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

// Workers publish each block they allocate in a mutex-guarded pool and take random ones out to
// check, sometimes resize, and free. A block's size also determines its fill byte, so any holder
// can verify it. After the workers join, the main thread drains the pool and expects the counters
// at zero. The second test shares no mspace: its threads create, use and destroy their own
// concurrently.
constexpr int kThreads = 4;
constexpr int kRounds = 10000;

// Blocks handed from thread to thread; each carries its size and a fill.
struct Exchange {
    std::mutex mutex;
    std::vector<std::pair<unsigned char *, size_t>> blocks;
};

void check(const unsigned char *p, size_t size)
{
    // The fill is the size's low byte: a 300-byte block holds 44 throughout. A zero size checks
    // nothing.
    for (size_t i = 0; i < size; i++)
        ASSERT_EQ(p[i], static_cast<unsigned char>(size)) << "block damaged";
}

void worker(mspace msp, Exchange &exchange, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < kRounds; i++) {
        // One draw in eight ranges up to 19999 bytes, the rest up to 299; zero can occur and must
        // still yield a block.
        const size_t size = rng() % 8 == 0 ? rng() % 20000 : rng() % 300;
        auto *p = static_cast<unsigned char *>(msMalloc(msp, size));
        ASSERT_NE(p, nullptr);
        // The fill must be complete before the push below, since another thread may take the block
        // once the lock is released.
        memset(p, static_cast<unsigned char>(size), size);
        std::pair<unsigned char *, size_t> other{nullptr, 0};
        {
            std::lock_guard<std::mutex> guard(exchange.mutex);
            exchange.blocks.push_back({p, size});
            // Blocks leave only above 64 entries and on a coin flip, so the pool keeps growing and
            // many blocks outlive their worker.
            if (exchange.blocks.size() > 64 && rng() % 2) {
                const size_t k = rng() % exchange.blocks.size();
                other = exchange.blocks[k];
                // Overwriting the chosen entry with the last one removes it without shifting;
                // order does not matter.
                exchange.blocks[k] = exchange.blocks.back();
                exchange.blocks.pop_back();
            }
        }
        if (other.first == nullptr)
            continue;
        ASSERT_NO_FATAL_FAILURE(check(other.first, other.second));
        if (rng() % 4 == 0) {
            const size_t grown = other.second + rng() % 500;
            auto *q = static_cast<unsigned char *>(msRealloc(msp, other.first, grown));
            ASSERT_NE(q, nullptr);
            // Only the old size is checked, as the bytes gained by growing were never filled.
            ASSERT_NO_FATAL_FAILURE(check(q, other.second));
            other.first = q;
        }
        msFree(msp, other.first);
    }
}

TEST(MspaceConcurrency, SharedLockingMspaceWithCrossThreadFrees)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    mspace msp = msCreateStdMSpace(0, "shared");
    ASSERT_NE(msp, nullptr);
    Exchange exchange;
    std::atomic<bool> done{false};
    std::thread observer([&] {
        while (!done.load()) {
            EXPECT_GT(msFootprint(msp), 0u);
            EXPECT_GT(msMaxFootprint(msp), 0u);
            EXPECT_EQ(msFootprintLimitReached(msp), 0);
            u8 amount, count;
            msMSpaceStats(msp, &amount, &count);
            const ms_mallinfo info = msMallinfo(msp);
            EXPECT_GE(info.arena, info.keepcost);
            // The statistics walk the whole heap under its lock: leave the
            // workers room.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back(worker, msp, std::ref(exchange), 100 + t);
    for (auto &t : threads)
        t.join();
    // Set after the workers join, so the observer's queries overlap their whole run; it must join
    // before the mspace is destroyed.
    done = true;
    observer.join();
    for (auto [p, size] : exchange.blocks) {
        check(p, size);
        msFree(msp, p);
    }
    // Starting at 1 makes the zero checks depend on the call writing both values.
    u8 amount = 1, count = 1;
    msMSpaceStats(msp, &amount, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(amount, 0u);
    msDestroyMSpace(msp);
}

TEST(MspaceConcurrency, OneNonLockingMspacePerThreadAndAConcurrentRegistry)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int round = 0; round < 20; round++) {
                mspace msp = msCreateStdMSpaceThreadUnsafe(0, "own");
                ASSERT_NE(msp, nullptr);
                std::vector<void *> blocks;
                for (int i = 0; i < 500; i++)
                    blocks.push_back(msMalloc(msp, static_cast<size_t>((i * 37 + t) % 5000)));
                for (void *p : blocks)
                    msFree(msp, p);
                msDestroyMSpace(msp);
            }
        });
    }
    for (auto &t : threads)
        t.join();
}

}  // namespace
