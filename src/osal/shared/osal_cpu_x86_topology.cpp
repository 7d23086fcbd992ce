// SPDX-License-Identifier: Apache-2.0
// The hyper-threading decision of cpuInit: the processor's capability, the
// operating system's configuration and the caller's flags, then the layout
// count and the start-up reports. The operating-system steps live in the
// platform half (osal_cpu_x86_linux).

#include <pthread.h>

#include "osal_cpu_x86_internal.h"
#include "osal_internal.h"

namespace {

pthread_mutex_t initLock = PTHREAD_MUTEX_INITIALIZER;

// The number of bits that number count values (count of at least 1).
int bitsFor(u4 count)
{
    int bits = 0;
    while (bits < 32 && (u4{1} << bits) < count)
        bits++;
    return bits;
}

// The split of an initial APIC id into package and logical number, from
// the initial split (the whole id is the package number): the logical
// number takes as many low bits as the package's logical ids need.
void deriveApicSplit()
{
    const u4 logical = static_cast<u4>(cpuInfo.cpuidASICMaxLogicalProcIDs) & 0xFF;
    for (u4 counter = 1; counter < logical; counter *= 2) {
        cpuiPhyIdMask = static_cast<u1>(cpuiPhyIdMask << 1);
        cpuiPhyIdShift++;
    }
}

// Whether the operating system runs sibling hardware threads; a guess of
// yes when it cannot tell.
bool osSupportsHT()
{
    bool answer = false;
    if (cpuiHTFromOSLocked(&answer))
        return answer;
    if (cpuiOSDepSetIfHTIsEnabledBySwitchingCPU(&answer))
        return answer;
    LOG_MSG(DBG_CPUINFO, MSG_INFO,
            "Could not properly determine HT support in OS, guessing it is enabled.\n");
    return true;
}

const char *notUnless(bool yes) { return yes ? "" : "not "; }

void decideHyperThreading(CpuInitFlags flags, s4 onlineProcessors)
{
    cpuInfo.htHasOSSupport = false;
    cpuInfo.htIsEnabled = false;
    // Every call decides from scratch: a second one gives the same split.
    cpuiPhyIdMask = 0xFF;
    cpuiPhyIdShift = 0;
    if (!cpuInfo.isGenuineIntel)
        return;

    const bool hardware = cpuiHasHardwareHT();
    if (hardware) {
        deriveApicSplit();
        cpuInfo.htHasOSSupport = osSupportsHT();
    }
    bool enabled = cpuInfo.htHasOSSupport;
    if (flags & CPU_FORCE_HT_USE_HW)
        enabled = hardware;
    if (flags & CPU_FORCE_HT_ENABLED)
        enabled = true;
    else if (flags & CPU_FORCE_HT_DISABLED)
        enabled = false;
    if (onlineProcessors <= 1 && enabled) {
        LOG_MSG(DBG_CPUINFO, MSG_INFO, "Warning: Single CPU system, HT will now be disabled.");
        enabled = false;
    }
    cpuInfo.htIsEnabled = enabled;

    LOG_MSG(DBG_CPUINFO, MSG_INFO,
            "HT is: %ssupported by the CPU, %senabled by the OS, %senabled in Velmo.",
            notUnless(hardware), notUnless(cpuInfo.htHasOSSupport), notUnless(enabled));
    if (enabled && !hardware)
        LOG_MSG(DBG_CPUINFO, MSG_INFO,
                "Warning: HT enabled even though CPU does not seem to support it.");
    else if (enabled && !cpuInfo.htHasOSSupport)
        LOG_MSG(DBG_CPUINFO, MSG_INFO,
                "Warning: HT enabled even though OS does not seem to support it.");
}

}  // namespace

CpuInitGuard::CpuInitGuard() { pthread_mutex_lock(&initLock); }
CpuInitGuard::~CpuInitGuard() { pthread_mutex_unlock(&initLock); }

bool cpuiHasHardwareHT()
{
    return (cpuInfo.features_edx & HTT_FLAG) != 0 &&
           cpuInfo.cpuidASICMaxLogicalProcIDs > cpuInfo.cpuidASICMaxLogicalProcIDsInPackage;
}

u1 cpuiThreadIdMask()
{
    const u4 logical = static_cast<u4>(cpuInfo.cpuidASICMaxLogicalProcIDs) & 0xFF;
    const s4 cores = cpuInfo.cpuidASICMaxLogicalProcIDsInPackage;
    const int width = bitsFor(logical) - bitsFor(cores > 0 ? static_cast<u4>(cores) : 1);
    return width <= 0 ? 0 : static_cast<u1>((1u << width) - 1);
}

void cpuiInitWith(CpuInitFlags flags, s4 onlineProcessors, const CpuidSource &cpuid)
{
    CpuInitGuard serialised;
    decideHyperThreading(flags, onlineProcessors);
    cpuiResolveSystemLayoutLocked();
    cpuiPrintReports(cpuid);
}

extern "C" {

VELMO_API void cpuInit(CpuInitFlags flags)
{
    cpuSystemInit();
    cpuiInitWith(flags, osGetNumberOfProcessors(), cpuiHardwareSource());
}

}  // extern "C"
