// SPDX-License-Identifier: Apache-2.0
// The once-per-process large-page check of the virtual memory spaces, made
// by several threads at once for spaces of their own: one check runs, and
// every space sees its outcome.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "osal_vmemory.h"

namespace {

TEST(VMSpaceConcurrency, FirstLargePageCheckRacesSafely)
{
    constexpr int kThreads = 8;
    std::vector<VMSpaceP> spaces(kThreads);
    for (VMSpaceP &ps : spaces) {
        ps = vmsCreate();
        ASSERT_NE(ps, nullptr);
        vmsSetMaxFootprint(ps, 4u << 20);
        vmsSetAspect(ps, VMS_WANT_LARGEPAGES, true);
        vmsSetProtection(ps, VMF_READ | VMF_WRITE | VMF_EXECUTE);
    }
    std::vector<std::thread> threads;
    for (VMSpaceP ps : spaces)
        threads.emplace_back([ps] { vmsCheckOptions(ps); });
    for (std::thread &t : threads)
        t.join();
    for (VMSpaceP ps : spaces)
        EXPECT_EQ(vmsCheckAspect(ps, VMS_WANT_LARGEPAGES),
                  vmsCheckAspect(spaces[0], VMS_WANT_LARGEPAGES));
    for (VMSpaceP ps : spaces)
        vmsDestroy(ps);
}

}  // namespace
