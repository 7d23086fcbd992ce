// SPDX-License-Identifier: Apache-2.0
// The reader-writer spin lock word, state by state.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "osal_spinlocks.h"

namespace {

// The second try comes from the thread that already holds the lock and still fails: the word has
// no room for an owner, so the lock is not recursive.
TEST(SpinLock, ZeroWordIsFreeAndTryWriteTakesItOnce)
{
    s4 word = 0;
    EXPECT_TRUE(rwTryWriteLock(&word));
    EXPECT_EQ(word, -1);
    EXPECT_FALSE(rwTryWriteLock(&word));
    EXPECT_EQ(word, -1);
    rwWriteUnlock(&word);
    EXPECT_EQ(word, 0);
}

TEST(SpinLock, TryReadFailsOnlyOnAWriter)
{
    // The word is set directly, so each state is tested without a thread to hold it. A failed try
    // leaves the word as it was, so the caller owes no unlock.
    s4 word = -1;
    EXPECT_FALSE(rwTryReadLock(&word));
    EXPECT_EQ(word, -1);

    word = 3;
    EXPECT_TRUE(rwTryReadLock(&word));
    EXPECT_EQ(word, 4);

    word = 0;
    EXPECT_TRUE(rwTryReadLock(&word));
    EXPECT_EQ(word, 1);
}

TEST(SpinLock, TryWriteFailsOnReaders)
{
    // The refused writer must leave the count at 2, or the two readers' unlocks would not bring
    // the word back to 0.
    s4 word = 2;
    EXPECT_FALSE(rwTryWriteLock(&word));
    EXPECT_EQ(word, 2);
}

TEST(SpinLock, ReadLockAndUnlockCountReaders)
{
    volatile s4 word = 0; // owners such as log modules declare it volatile
    rwReadLock(&word);
    rwReadLock(&word);
    EXPECT_EQ(word, 2);
    rwReadUnlock(&word);
    EXPECT_EQ(word, 1);
    rwReadUnlock(&word);
    EXPECT_EQ(word, 0);
}

TEST(SpinLock, QueriesReadTheWord)
{
    struct Case {
        s4 word;
        bool writeLocked;
        bool readLocked;
    };
    // Any negative value counts as held for writing.
    const Case cases[] = {
        {0, false, false}, {1, false, true}, {7, false, true},
        {-1, true, false}, {-5, true, false},
    };
    for (const Case &c : cases) {
        s4 word = c.word;
        EXPECT_EQ(rwLockIsWriteLocked(&word), c.writeLocked) << c.word;
        EXPECT_EQ(rwLockIsReadLocked(&word), c.readLocked) << c.word;
    }
}

TEST(SpinLock, ConvertedWriterIsTheOnlyReaderUntilItUnlocks)
{
    s4 word = 0;
    rwWriteLock(&word);
    // The conversion takes the word from -1 to 1, the same value as one ordinary reader, so the
    // release below is rwReadUnlock and not rwWriteUnlock.
    rwWriteConvertToReadLock(&word);
    EXPECT_EQ(word, 1);

    // Starts as true so that the false checked below can only come from the attempt; the immediate
    // join makes the plain bool and the word readable here.
    bool tookIt = true;
    std::thread([&] { tookIt = rwTryWriteLock(&word); }).join();
    EXPECT_FALSE(tookIt);

    rwReadUnlock(&word);
    EXPECT_EQ(word, 0);
    std::thread([&] { tookIt = rwTryWriteLock(&word); }).join();
    EXPECT_TRUE(tookIt);
    EXPECT_EQ(word, -1);
}

TEST(SpinLock, WriterWaitsForReadersWhileNewReadersAreAdmitted)
{
    s4 word = 0;
    rwReadLock(&word);
    rwReadLock(&word);

    std::atomic<bool> writerStarted{false};
    std::atomic<bool> writerHolds{false};
    std::thread writer([&] {
        writerStarted = true;
        rwWriteLock(&word);
        writerHolds = true;
        rwWriteUnlock(&word);
    });
    // The flag shows that the thread runs, not that it has reached rwWriteLock. The checks below
    // hold either way, because this thread's read locks keep the word above 0.
    while (!writerStarted)
        std::this_thread::yield();

    // There is no preference for a waiting writer: a new reader gets in.
    EXPECT_TRUE(rwTryReadLock(&word));
    EXPECT_FALSE(writerHolds);
    // The count goes 3, 2, 1 here, and one remaining reader still keeps the writer out. Only the
    // third unlock brings it to 0.
    rwReadUnlock(&word);
    rwReadUnlock(&word);
    EXPECT_FALSE(writerHolds);
    rwReadUnlock(&word);

    writer.join();
    EXPECT_TRUE(writerHolds);
    EXPECT_EQ(word, 0);
}

TEST(SpinLock, ReaderWaitsForTheWriter)
{
    s4 word = 0;
    rwWriteLock(&word);
    std::atomic<bool> readerHolds{false};
    std::thread reader([&] {
        rwReadLock(&word);
        readerHolds = true;
        rwReadUnlock(&word);
    });
    EXPECT_FALSE(rwTryReadLock(&word));
    // Holds even if the reader thread has not started yet, since the write lock is released only
    // on the next line.
    EXPECT_FALSE(readerHolds);
    rwWriteUnlock(&word);
    // The join returns only after the reader got the lock, so a release it never noticed would
    // hang the test rather than fail an expectation.
    reader.join();
    EXPECT_TRUE(readerHolds);
    EXPECT_EQ(word, 0);
}

}  // namespace
