// SPDX-License-Identifier: Apache-2.0
// With a bare-metal runtime that lacks some of the counter functions (a
// stand-in exporting the version string, the machine id and the boot time
// only), the process still counts as bare-metal, but the counters take
// their operating-system path.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "osal.h"

extern "C" int standin_calls;

namespace {

u8 procStatBootTime()
{
    std::ifstream in("/proc/stat");
    std::string key;
    u8 value;
    while (in >> key) {
        if (key == "btime" && in >> value)
            return value;
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

TEST(BareMetalPartial, CountersUseTheKernelFiles)
{
    EXPECT_TRUE(osalUsingBareMetal());
    u8 boot = 0;
    ASSERT_EQ(perfiGetBootTime(&boot), 0);
    EXPECT_EQ(boot, procStatBootTime()) << "not the stand-in's boot time";
    // The names that exist were still looked up and kept.
    EXPECT_NE(bm_get_boot_time, nullptr);
    EXPECT_EQ(bm_get_cpu_load, nullptr);

    u8 virt = 0;
    ASSERT_EQ(perfGetMemInfo(&virt, nullptr, nullptr), OSAL_OK);
    EXPECT_NE(virt, 3u << 20);
    const double load = perfGetCPULoad(-1);
    EXPECT_GE(load, 0.0);
    EXPECT_LE(load, 1.0);
}

TEST(BareMetalPartial, MachineIdStillComesFromTheRuntime)
{
    char buf[64];
    size_t len = sizeof buf;
    const int calls = standin_calls;
    ASSERT_EQ(osGetPhysicalMachineID(buf, &len), OSAL_OK);
    EXPECT_STREQ(buf, "standin-host-0001");
    EXPECT_EQ(standin_calls, calls + 1);
}

}  // namespace
