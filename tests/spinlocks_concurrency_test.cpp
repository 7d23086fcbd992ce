// SPDX-License-Identifier: Apache-2.0
// Stress of the reader-writer spin lock, meant to run under
// ThreadSanitizer: the guarded fields are plain, so any access the lock
// fails to order is a reported race, and the counts must add up exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "osal_spinlocks.h"

namespace {

// Two fields that writers always change together: a reader that ever sees
// them differ has seen a write in progress.
struct Guarded {
    volatile s4 lock = 0;
    long first = 0;
    long second = 0;
};

constexpr int kRounds = 10000;

int threadsPerRole()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 2u, 4u));
}

// Writers: blocking, try-lock and write-then-convert, in turn.
void writer(Guarded &g, int index)
{
    for (int i = 0; i < kRounds; ++i) {
        switch ((index + i) % 3) {
        case 0:
            rwWriteLock(&g.lock);
            break;
        case 1:
            while (!rwTryWriteLock(&g.lock))
                std::this_thread::yield();
            break;
        default:
            rwWriteLock(&g.lock);
            ++g.first;
            ++g.second;
            const long mine = g.first;
            // Still the only holder after the conversion: no writer can
            // have changed the fields.
            rwWriteConvertToReadLock(&g.lock);
            EXPECT_EQ(g.first, mine);
            EXPECT_EQ(g.second, mine);
            rwReadUnlock(&g.lock);
            continue;
        }
        ++g.first;
        ++g.second;
        rwWriteUnlock(&g.lock);
    }
}

// Readers: blocking and try-lock, in turn. Returns the reads made.
long reader(Guarded &g, int index, const std::atomic<bool> &writersDone)
{
    long reads = 0;
    bool torn = false;
    for (int i = 0; !writersDone.load() || i < kRounds; ++i) {
        if ((index + i) % 2 == 0) {
            rwReadLock(&g.lock);
        } else if (!rwTryReadLock(&g.lock)) {
            std::this_thread::yield();
            continue;
        }
        torn |= g.first != g.second;
        rwReadUnlock(&g.lock);
        ++reads;
    }
    EXPECT_FALSE(torn);
    return reads;
}

TEST(SpinLockStress, ReadersNeverSeeAHalfDoneWriteAndWritesAddUp)
{
    Guarded g;
    const int n = threadsPerRole();
    std::atomic<bool> writersDone{false};
    std::atomic<long> totalReads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < n; ++r)
        readers.emplace_back([&, r] { totalReads += reader(g, r, writersDone); });
    std::vector<std::thread> writers;
    for (int w = 0; w < n; ++w)
        writers.emplace_back([&, w] { writer(g, w); });

    for (std::thread &t : writers)
        t.join();
    writersDone = true;
    for (std::thread &t : readers)
        t.join();

    EXPECT_EQ(g.first, static_cast<long>(n) * kRounds);
    EXPECT_EQ(g.second, g.first);
    EXPECT_GE(totalReads.load(), static_cast<long>(n) * kRounds / 2);
    EXPECT_EQ(g.lock, 0);
}

TEST(SpinLockStress, ReaderCountReturnsToZero)
{
    volatile s4 lock = 0;
    const int n = 2 * threadsPerRole();
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                rwReadLock(&lock);
                EXPECT_FALSE(rwLockIsWriteLocked(&lock));
                rwReadUnlock(&lock);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(lock, 0);
}

}  // namespace
