// SPDX-License-Identifier: Apache-2.0
// Usage reports seen from inside the registry: a report without hard locks
// gives up on any busy mutex (the list's, a locking mspace's, the growth
// mutex of one that does not lock) and leaves every mutex free; an
// allocator that is not in the list is reported, and the report goes on
// without an entry for it when the assertion hook lets it.

#include <gtest/gtest.h>

#include <string>

#include "mspace_internal.h"
#include "osal_vmemory.h"

namespace {

using namespace velmo::ms;

class UsageLocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        locking = toState(msCreateStdMSpace(0, "locking"));
        unlocked = toState(msCreateStdMSpaceThreadUnsafe(0, "not locking"));
        alloc = toState(msCreateStdMSpace(0, "alloc"));
        ASSERT_TRUE(locking && unlocked && alloc);
    }
    void TearDown() override
    {
        for (malloc_state *m : {locking, unlocked, alloc})
            msDestroyMSpace(m);
    }

    // Every mutex a report takes is free: the list's and each mspace's.
    void expectAllFree()
    {
        ASSERT_TRUE(mspace_list_mutex.tryLock()) << "list mutex left held";
        for (malloc_state *m = mspaces; m != nullptr; m = m->next) {
            EXPECT_TRUE(m->mutex.tryLock()) << "mutex of " << m->name << " left held";
            m->mutex.unlock();
        }
        mspace_list_mutex.unlock();
    }

    malloc_state *locking = nullptr, *unlocked = nullptr, *alloc = nullptr;
};

TEST_F(UsageLocks, ASoftReportGivesUpOnAnyBusyMutex)
{
    struct Held {
        const char *what;
        velmo::internal::Mutex *mutex;
    } cases[] = {{"list", &mspace_list_mutex},
                 {"locking mspace", &locking->mutex},
                 {"growth mutex of a non-locking mspace", &unlocked->mutex}};
    for (const Held &c : cases) {
        SCOPED_TRACE(c.what);
        c.mutex->lock();
        EXPECT_EQ(msGatherMSpacesUsageDatabase(alloc, false), nullptr);
        c.mutex->unlock();
        expectAllFree();
    }
    // The allocator's own mutex is not one the report waits for before it
    // has allocated; free, a soft report succeeds.
    MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(alloc, false);
    ASSERT_NE(mu, nullptr);
    expectAllFree();
    msFreeMSpacesUsageDatabase(mu);
}

int reports = 0;
std::string reported;
bool recordReport(const char *expr, const char *file, s4, const char *func, const char *message)
{
    reports++;
    reported = std::string(expr) + "|" + file + "|" + func + "|" + (message ? message : "");
    return false;
}

TEST_F(UsageLocks, AnAllocatorOutsideTheListIsReportedAndLeftOut)
{
    // Take the allocator out of the list for the report only.
    mspace_list_mutex.lock();
    ASSERT_EQ(mspaces, alloc);  // the newest
    mspaces = alloc->next;
    mspace_list_mutex.unlock();

    setAssertHook(recordReport);
    MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(alloc, true);
    setAssertHook(nullptr);
    ASSERT_NE(mu, nullptr);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reported, "alloc_i != -1|src/osal/shared/osal_mspace|msGatherMSpacesUsageDatabase|");
    size_t live = 0;
    for (malloc_state *m = mspaces; m != nullptr; m = m->next)
        live++;
    ASSERT_EQ(mu->num_mspaces, live);
    EXPECT_EQ(mu->mspaces[0].msp, unlocked);
    EXPECT_EQ(mu->mspaces[1].msp, locking);
    for (u8 i = 0; i < mu->num_mspaces; i++)
        EXPECT_NE(mu->mspaces[i].msp, alloc);
    expectAllFree();
    msFreeMSpacesUsageDatabase(mu);
    u8 amount, count;
    msMSpaceStats(alloc, &amount, &count);
    EXPECT_EQ(count, 0u);

    mspace_list_mutex.lock();
    alloc->next = mspaces;
    mspaces = alloc;
    mspace_list_mutex.unlock();
}

TEST_F(UsageLocks, AnAllocatorOutsideTheListEndsTheProcessWithoutAHook)
{
    mspace_list_mutex.lock();
    mspaces = alloc->next;
    mspace_list_mutex.unlock();
    EXPECT_DEATH(msGatherMSpacesUsageDatabase(alloc, true), "Assertion failed: \"alloc_i != -1\"");
    mspace_list_mutex.lock();
    alloc->next = mspaces;
    mspaces = alloc;
    mspace_list_mutex.unlock();
}

}  // namespace
