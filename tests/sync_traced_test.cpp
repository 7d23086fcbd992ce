// SPDX-License-Identifier: Apache-2.0
// The objects made by the creators are traced, when the global mspace
// traces allocation sites, to the code that called the creator, not to the
// library. The suite runs this with tracing on (tests/sync.cmake); started
// without it, it skips.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>

#include "osal_monitor.h"
#include "osal_mspace.h"
#include "osal_seqlock.h"

namespace {

// Blocks counted per call site in the global mspace.
std::map<CallSite, u8> sites()
{
    MSpaceDatabase db{};
    msGetMSpaceDatabase(nullptr, globalMSpace(), &db);
    std::map<CallSite, u8> counts;
    for (u8 i = 0; i < db.num_records; ++i)
        counts[db.records[i].address] = db.records[i].count;
    msFreeMSpaceDatabase(nullptr, &db);
    return counts;
}

std::string objectOf(CallSite site)
{
    Dl_info info{};
    if (dladdr(site, &info) == 0 || info.dli_fname == nullptr)
        return "?";
    return info.dli_fname;
}

TEST(SyncTracing, CreatedObjectsNameTheCreatorsCaller)
{
    if (globalMSpace() == nullptr || !msIsTracingAllocSites(globalMSpace()))
        GTEST_SKIP() << "needs TRACE_ALLOC_SITES=TRUE and USE_OS_MALLOC=0 at load";
    const std::map<CallSite, u8> before = sites();
    OSMutex *mutex = osMutexCreateAttr(0);
    OSMonitor *monitor = osMonitorCreateAttr(0);
    OSEvent *event = osEventCreate(true);
    OSSemaphore *semaphore = osSemaphoreCreate(1, 0);
    SeqLock *seql = seqlockNew();
    ASSERT_TRUE(mutex && monitor && event && semaphore && seql);
    const std::map<CallSite, u8> after = sites();

    Dl_info self{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&sites), &self), 0);
    int added = 0;
    for (const auto &[site, count] : after) {
        const auto old = before.find(site);
        const u8 earlier = old == before.end() ? 0 : old->second;
        if (count == earlier)
            continue;
        added += static_cast<int>(count - earlier);
        EXPECT_EQ(objectOf(site), std::string(self.dli_fname)) << site;
    }
    EXPECT_EQ(added, 5);

    seqlockFree(seql);
    osSemaphoreFree(semaphore);
    osEventFree(event);
    osMonitorFree(monitor);
    osMutexFree(mutex);
}

}  // namespace
