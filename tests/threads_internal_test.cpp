// SPDX-License-Identifier: Apache-2.0
// Threads through their internal seams: the sleep requests made of the
// kernel, and the thread-id key before it exists.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "osal_thread_internal.h"

namespace {

constexpr long kMilli = 1000000;

// One scripted answer of the fake kernel: the result, errno, and the time
// it reports as remaining.
struct Answer {
    int result;
    int error;
    long remainingNanos;
};

struct FakeKernel {
    std::vector<Answer> script; // answered in order, then success
    std::vector<std::pair<long, long>> requests; // (seconds, nanoseconds)
};

FakeKernel *fake = nullptr;

int fakeNanosleep(const timespec *request, timespec *remaining)
{
    fake->requests.emplace_back(request->tv_sec, request->tv_nsec);
    const size_t i = fake->requests.size() - 1;
    if (i >= fake->script.size())
        return 0;
    const Answer &a = fake->script[i];
    if (remaining != nullptr) {
        remaining->tv_sec = a.remainingNanos / 1000000000;
        remaining->tv_nsec = a.remainingNanos % 1000000000;
    }
    errno = a.error;
    return a.result;
}

class SleepRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = &kernel;
        saved = std::exchange(threadiNanosleep, fakeNanosleep);
    }
    void TearDown() override
    {
        threadiNanosleep = saved;
        fake = nullptr;
    }
    FakeKernel kernel;
    nanosleep_f saved = nullptr;
};

using Requests = std::vector<std::pair<long, long>>;

TEST_F(SleepRequests, WholeSecondsAndNanosecondsAreSplit)
{
    threadSleep(1500);
    EXPECT_EQ(kernel.requests, (Requests{{1, 500 * kMilli}}));
}

TEST_F(SleepRequests, ZeroIsOneCallThatDoesNotSleep)
{
    threadSleep(0);
    EXPECT_EQ(kernel.requests, (Requests{{0, 0}}));
}

TEST_F(SleepRequests, InterruptedSleepAsksForTheRemainingTime)
{
    kernel.script = {{-1, EINTR, 300 * kMilli}};
    threadSleep(1000);
    EXPECT_EQ(kernel.requests, (Requests{{1, 0}, {0, 300 * kMilli}}));
}

TEST_F(SleepRequests, SleepWithoutProgressAsksForAMillisecondLessUntilNothingIsLeft)
{
    // Every try is interrupted at once: the stream must still end.
    kernel.script = {{-1, EINTR, 3 * kMilli},
                     {-1, EINTR, 2 * kMilli},
                     {-1, EINTR, 1 * kMilli},
                     {-1, EINTR, 1 * kMilli}};
    threadSleep(3);
    EXPECT_EQ(kernel.requests,
              (Requests{{0, 3 * kMilli}, {0, 2 * kMilli}, {0, 1 * kMilli}}));
}

TEST_F(SleepRequests, RemainingAboveTheRequestShortensTheNextOne)
{
    // The kernel reported more time left than was asked: 2R - M.
    kernel.script = {{-1, EINTR, 1500 * kMilli}};
    threadSleep(1000);
    EXPECT_EQ(kernel.requests, (Requests{{1, 0}, {0, 500 * kMilli}}));
}

TEST_F(SleepRequests, FailureOtherThanAnInterruptionEndsTheSleep)
{
    kernel.script = {{-1, EINVAL, 1000 * kMilli}, {-1, EINVAL, 1000 * kMilli}};
    threadSleep(1000);
    EXPECT_EQ(kernel.requests, (Requests{{1, 0}}));
}

TEST(ThreadIdKey, UncreatedKeyIsNotReadEvenIfItsNumberIsTaken)
{
    // Before threadInit the key's number is meaningless; here it names a
    // key of someone else's that holds a value.
    ThreadKey saved;
    saved.key = tid_key.key;
    saved.ready = tid_key.ready.load();
    pthread_key_t foreign;
    ASSERT_EQ(pthread_key_create(&foreign, nullptr), 0);
    ASSERT_EQ(pthread_setspecific(foreign, reinterpret_cast<void *>(424242)), 0);
    tid_key.ready = false;
    tid_key.key = foreign;

    const OSTID id = threadGetCurrentID();

    tid_key.key = saved.key;
    tid_key.ready = saved.ready.load();
    EXPECT_EQ(id, static_cast<OSTID>(syscall(SYS_gettid)));
    EXPECT_EQ(pthread_getspecific(foreign), reinterpret_cast<void *>(424242));
    pthread_key_delete(foreign);
}

TEST(ThreadIdKey, InitCreatesTheKeysOnce)
{
    ASSERT_EQ(threadInit(), OSAL_OK);
    ASSERT_TRUE(tid_key.ready);
    ASSERT_TRUE(stored_sigset_key.ready);
    const TLSKey tid = tid_key.key, sigset = stored_sigset_key.key;
    ASSERT_EQ(threadInit(), OSAL_OK);
    EXPECT_EQ(tid_key.key, tid);
    EXPECT_EQ(stored_sigset_key.key, sigset);
    EXPECT_NE(tid, sigset);
    // The id is cached under the key.
    const OSTID id = threadGetCurrentID();
    EXPECT_EQ(tlsGet(tid_key.key), reinterpret_cast<void *>(static_cast<intptr_t>(id)));
}

TEST(ThreadAttachBeforeInit, IsRefusedAndRecordsNothing)
{
    if (stored_sigset_key.ready)
        GTEST_SKIP() << "the keys were made at load time";
    EXPECT_EQ(threadAttachCurrent(), OSAL_ERROR);
    EXPECT_FALSE(threadIsAttached());
    threadDetachCurrent();
}

}  // namespace
