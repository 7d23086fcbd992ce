// SPDX-License-Identifier: Apache-2.0
// With the bare-metal runtime underneath (a stand-in that exports every
// name), the counters and the machine id are asked of it, not of /proc.

#include <gtest/gtest.h>

#include <string>

#include "osal.h"
#include "osal_thread.h"
#include "osal_vmemory.h"

extern "C" {
extern int standin_last_cpu;
extern int standin_last_tid;
}

namespace {

TEST(BareMetalFull, IsRecognisedAndEveryFunctionFound)
{
    EXPECT_TRUE(osalUsingBareMetal());
    EXPECT_EQ(perfInit(), 0);
    // An entry with a null fptr ends the table. In the others fptr is the address of a function
    // pointer, which is null if the name was not found.
    for (const baremetal_function_pair *p = baremetal_functions; p->fptr != nullptr; p++)
        EXPECT_NE(*p->fptr, nullptr) << p->name;
}

TEST(BareMetalFull, LoadsAreForwarded)
{
    EXPECT_DOUBLE_EQ(perfGetCPULoad(3), 0.375);
    EXPECT_EQ(standin_last_cpu, 3);
    // The -1 must reach the runtime as it is, not be replaced by a CPU number.
    EXPECT_DOUBLE_EQ(perfGetCPULoad(-1), 0.375);
    EXPECT_EQ(standin_last_cpu, -1);
    EXPECT_EQ(perfGetCPULoad(64), 0.0) << "a failure of the runtime is no load";
    EXPECT_DOUBLE_EQ(perfGetProcessLoad(), 0.375);
    double user = 0, kernel = 0;
    // The result is the sum of both parts: 0.25 + 0.125 = 0.375.
    EXPECT_DOUBLE_EQ(perfGetProcessLoad2(&user, &kernel), 0.375);
    EXPECT_DOUBLE_EQ(user, 0.25);
    EXPECT_DOUBLE_EQ(kernel, 0.125);
}

TEST(BareMetalFull, ThreadTimeIsForwardedForTheCallingThread)
{
    u8 user = 0, system = 0;
    // Thread 0 stands for the caller and is turned into its real id before the runtime is asked.
    ASSERT_EQ(perfGetOSThreadCPUTime(0, &user, &system), OSAL_OK);
    EXPECT_EQ(standin_last_tid, threadGetCurrentID());
    EXPECT_EQ(user, 111000u);
    EXPECT_EQ(system, 222000u);
    EXPECT_EQ(perfGetOSThreadCPUTime(-1, &user, &system), OSAL_ERROR);
}

TEST(BareMetalFull, MemoryBootTimeAndSwitchesAreForwarded)
{
    u8 virt = 0, phys = 0, faults = 0;
    ASSERT_EQ(perfGetMemInfo(&virt, &phys, &faults), OSAL_OK);
    EXPECT_EQ(virt, 3u << 20);
    EXPECT_EQ(phys, 2u << 20);
    EXPECT_EQ(faults, 7u);
    EXPECT_EQ(perfGetNumberOfPageFaults(), 7u);
    EXPECT_EQ(vmmGetUsedVirtualMemory(), 3u << 20);

    u8 boot = 0, switches = 0;
    EXPECT_EQ(perfiGetBootTime(&boot), 0);
    EXPECT_EQ(boot, 1700000000u);
    EXPECT_EQ(perfiGetNoofContextSwitches(&switches), 0);
    EXPECT_EQ(switches, 6000u);
    // Starting at -1 makes the check below prove that a rate was written.
    double rate = -1;
    EXPECT_EQ(perfGetContextSwitchRate(&rate), OSAL_OK);
    EXPECT_GE(rate, 0.0);
}

TEST(BareMetalFull, MachineIdComesFromTheRuntime)
{
    char buf[64];
    size_t len = sizeof buf;
    ASSERT_EQ(osGetPhysicalMachineID(buf, &len), OSAL_OK);
    EXPECT_STREQ(buf, "standin-host-0001");
    EXPECT_NE(bm_get_physical_machine_id, nullptr);
    // Four bytes cannot hold the 17 characters of the id.
    len = 4;
    EXPECT_EQ(osGetPhysicalMachineID(buf, &len), OSAL_ERROR) << "the runtime's refusal";
}

}  // namespace
