// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the layout count and the hyper-threading check of an
// Intel processor over a fake /proc/cpuinfo and /proc/stat, the input split
// at its first byte 0xFF. Whatever the texts, the counts are at least 1,
// cores at most threads, and the check ends.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "osal_cpu_x86_internal.h"
#include "scratch_dir.h"
#include "sysinfo_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    static ScratchDir root;
    static const bool made = std::filesystem::create_directories(root / "proc");
    (void)made;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\xff');
    writeWholeFile(root / "proc/cpuinfo", input.substr(0, cut));
    writeWholeFile(root / "proc/stat", cut == std::string::npos ? "" : input.substr(cut + 1));
    velmo::sysinfo::systemRoot = root.path().c_str();

    cpuInfo = CPUInfo{};
    cpuInfo.initialized = true;
    strcpy(cpuInfo.vendor_id, "GenuineIntel");
    cpuInfo.isGenuineIntel = true;
    cpuInfo.features_edx = HTT_FLAG;
    cpuInfo.cpuidASICMaxLogicalProcIDs = 16;
    cpuInfo.cpuidASICMaxLogicalProcIDsInPackage = 8;
    cpuiInitWith(0, 4, cpuiHardwareSource());
    const CPUInfo &c = cpuInfo;
    if (c.noOfHWThreads < 1 || c.noOfSockets < 1 || c.noOfCores < 1 ||
        c.noOfCores > c.noOfHWThreads || c.noOfSockets > c.noOfHWThreads)
        abort();
    if (cpuiPhyIdMask != 0xF0 || cpuiPhyIdShift != 4)
        abort();
    return 0;
}
