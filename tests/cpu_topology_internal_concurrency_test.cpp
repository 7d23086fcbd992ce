// SPDX-License-Identifier: Apache-2.0
// cpuInit on several threads at once, on a fake machine: the calls take
// turns, so the record, the APIC split and the reports' buffers are never
// written by two of them together, and every call ends with the same
// answer. Under ThreadSanitizer an overlap is a failure.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "osal_cpu_x86_internal.h"
#include "osal_internal.h"
#include "support/scratch_dir.h"
#include "sysinfo_internal.h"

namespace {

CpuidRegs noBrand(const void *, u4, u4) { return {0x80000000, 0, 0, 0}; }

TEST(CpuInitConcurrency, CallsTakeTurns)
{
    ScratchDir root;
    ASSERT_TRUE(root.ok());
    std::filesystem::create_directories(root / "proc");
    std::filesystem::create_directories(root / "dev/cpu/0");
    std::filesystem::create_directories(root / "dev/cpu/1");
    writeWholeFile(root / "proc/stat", "cpu  1 2 3\ncpu0 1 2 3\ncpu1 1 2 3\n");
    writeWholeFile(root / "proc/cpuinfo",
                   "processor\t: 0\nsiblings\t: 2\ncpu cores\t: 1\n\n"
                   "processor\t: 1\nsiblings\t: 2\ncpu cores\t: 1\n\n");
    for (u4 apic : {0u, 1u}) {
        const u4 regs[4] = {0x000106A5, apic << 24 | 0x00100800, 0, 0};
        std::string bytes(1, '\0');
        bytes.append(reinterpret_cast<const char *>(regs), sizeof regs);
        writeWholeFile(root / ("dev/cpu/" + std::to_string(apic) + "/cpuid"), bytes);
    }
    velmo::sysinfo::systemRoot = root.path().c_str();

    cpuInfo = CPUInfo{};
    cpuInfo.initialized = true;
    strcpy(cpuInfo.vendor_id, "GenuineIntel");
    cpuInfo.isGenuineIntel = true;
    cpuInfo.family = 6;
    cpuInfo.features_edx = HTT_FLAG | SSE_FLAG | SSE2_FLAG;
    cpuInfo.features_ebx = 2 << 16;
    cpuInfo.cpuidASICMaxLogicalProcIDs = 2;
    cpuInfo.cpuidASICMaxLogicalProcIDsInPackage = 1;
    // The reports run too: their formatting is part of what takes turns.
    _logforceprintv = [](logger *, LogModule, MsgLevel, const char *, va_list) {};
    _logLevels[DBG_CPUINFO] = MSG_INFO;
    _logLevels[DBG_CPUID] = MSG_INFO;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 50; i++)
                cpuiInitWith(0, 2, CpuidSource{noBrand, nullptr});
        });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(cpuiPhyIdMask, 0xFE);
    EXPECT_EQ(cpuiPhyIdShift, 1);
    EXPECT_TRUE(cpuInfo.htHasOSSupport);
    EXPECT_TRUE(cpuInfo.htIsEnabled);
    EXPECT_EQ(cpuInfo.noOfHWThreads, 2);
    EXPECT_EQ(cpuInfo.noOfSockets, 1);
    EXPECT_EQ(cpuInfo.noOfCores, 1);
    velmo::sysinfo::systemRoot = "";
}

}  // namespace
