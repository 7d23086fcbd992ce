// SPDX-License-Identifier: Apache-2.0
// CPUID decoding into cpuInfo, and the feature queries on it.

#include <cpuid.h>

#include <cstring>

#include "osal_cpu_x86_internal.h"
#include "osal_internal.h"
#include "stringutil_pd.h"

extern "C" {
// A single process-wide record, cpuInfo, is filled from CPUID answers and then read by many small
// query functions. cpuSystemInit has cpuiDecode fill it from the processor it runs on; cpuiDecode
// itself works on whatever record and CPUID source it is handed. The vendor, the feature words and
// the highest leaf numbers are decoded first, because the package and architecture steps choose by
// them. Feature queries only test stored bits, so before initialisation they see a zeroed record
// and answer false.
VELMO_API CPUInfo cpuInfo;
}

// Until the topology code derives a split, the whole APIC id counts as the package number: id 5
// gives package 5 and logical number 0.
u1 cpuiPhyIdMask = 0xFF;
u1 cpuiPhyIdShift = 0;

namespace {

constexpr u4 kExtendedBase = 0x80000000;

// Extracts bits high to low, both inclusive. The field must be narrower than 32 bits, since a
// shift by 32 is undefined. For 0x000106A5, bits 19 to 16 give 1.
constexpr u4 bits(u4 value, int high, int low)
{
    return (value >> low) & ((1u << (high - low + 1)) - 1);
}

constexpr bool has(s4 features, s4 flag) { return (features & flag) != 0; }

// Intel family 6 models of the Core and Nehalem architectures.
constexpr s4 kCoreModels[] = {0x0F, 0x17, 0x1D, 0x1A, 0x2C, 0x2E};

bool isCoreModel(s4 model)
{
    for (s4 m : kCoreModels)
        if (m == model)
            return true;
    return false;
}

void decodeVendor(CPUInfo *info, const CpuidRegs &leaf0)
{
    // The registers spell the name in the order EBX, EDX, ECX. These 12 characters carry no
    // terminator, so the copy is given their count, and the comparisons read the copy in
    // vendor_id.
    char vendor[12];
    memcpy(vendor + 0, &leaf0.ebx, 4);
    memcpy(vendor + 4, &leaf0.edx, 4);
    memcpy(vendor + 8, &leaf0.ecx, 4);
    velmo_util_strncpy_s(info->vendor_id, sizeof info->vendor_id, vendor,
                         sizeof vendor);
    info->isGenuineIntel = strcmp(info->vendor_id, "GenuineIntel") == 0;
    info->isAuthenticAMD = strcmp(info->vendor_id, "AuthenticAMD") == 0;
}

void decodeSignature(CPUInfo *info, const CpuidRegs &leaf1)
{
    const u4 eax = leaf1.eax;
    info->signature = static_cast<s4>(eax);
    info->stepping = static_cast<s4>(bits(eax, 3, 0));
    info->type = static_cast<s4>(bits(eax, 13, 12));
    info->extended_model = static_cast<s4>(bits(eax, 19, 16));
    info->extended_family = static_cast<s4>(bits(eax, 27, 20));
    // The extended family is added to the base, so 15 + 1 gives 16, the family that
    // decodeArchitecture takes for AMD10H.
    info->family = static_cast<s4>(bits(eax, 11, 8)) + info->extended_family;
    // The extended model forms the high hex digit: signature 0x000106A5 holds 1 and 0xA, giving 1
    // * 16 + 10 = 26.
    info->model = info->extended_model * 16 + static_cast<s4>(bits(eax, 7, 4));
    info->features_edx = static_cast<s4>(leaf1.edx);
    info->features_ecx = static_cast<s4>(leaf1.ecx);
    info->features_ebx = static_cast<s4>(leaf1.ebx);
    info->clflush_size = bits(leaf1.ebx, 15, 8);
}

// Cores per package as the vendor's leaf reports them; 1 when unknown.
s4 coresPerPackage(const CPUInfo *info, const CpuidSource &cpuid)
{
    // Both vendors' fields hold the count less one, so a field of 3 means 4 cores. The result is
    // therefore at least 1, and cpuiDecode can divide by it.
    if (info->isGenuineIntel && info->maxStandardFn >= 4)
        return static_cast<s4>(bits(cpuid(4, 0).eax, 31, 26)) + 1;
    if (info->isAuthenticAMD && info->maxExtendedFn > kExtendedBase + 7)
        return static_cast<s4>(bits(cpuid(kExtendedBase + 8).ecx, 7, 0)) + 1;
    return 1;
}

void decodePackage(CPUInfo *info, const CpuidSource &cpuid)
{
    // Without the HTT flag both counts stay 1, which makes the socket estimate 1 / 1 = 1.
    info->cpuidASICMaxLogicalProcIDs = 1;
    info->cpuidASICMaxLogicalProcIDsInPackage = 1;
    if (!has(info->features_edx, HTT_FLAG))
        return;
    info->cpuidASICMaxLogicalProcIDs =
        static_cast<s4>(bits(static_cast<u4>(info->features_ebx), 23, 16));
    info->cpuidASICMaxLogicalProcIDsInPackage = coresPerPackage(info, cpuid);
}

void decodeArchitecture(CPUInfo *info)
{
    info->hasCoreArch = info->hasNetBurst = false;
    info->hasK8 = info->hasAMD10H = info->hasAMD11H = false;
    // The vendor has to be tested before the family: family 15 is NetBurst for Intel but K8 for
    // AMD. For other vendors every flag stays false.
    if (info->isGenuineIntel) {
        info->hasCoreArch = info->family == 6 && isCoreModel(info->model);
        info->hasNetBurst = info->family == 15;
    } else if (info->isAuthenticAMD) {
        info->hasK8 = info->family == 15;
        info->hasAMD10H = info->family == 16;
        info->hasAMD11H = info->family == 17;
    }
}

// Runs the instruction for whatever leaf it is given; keeping within the reported maxima is up to
// the decoding functions. The context is ignored, so cpuiHardwareSource passes null.
CpuidRegs hardwareCpuid(const void *, u4 leaf, u4 subleaf)
{
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

}  // namespace

CpuidSource cpuiHardwareSource() { return CpuidSource{hardwareCpuid, nullptr}; }

void cpuiDecode(CPUInfo *info, const CpuidSource &cpuid)
{
    const CpuidRegs leaf0 = cpuid(0);
    info->maxStandardFn = leaf0.eax;
    decodeVendor(info, leaf0);
    // If leaf 1 is absent, the signature and feature fields keep the zeros the record started
    // with.
    if (info->maxStandardFn >= 1)
        decodeSignature(info, cpuid(1));

    info->maxExtendedFn = cpuid(kExtendedBase).eax;
    if (info->maxExtendedFn > kExtendedBase) {
        const CpuidRegs ext1 = cpuid(kExtendedBase + 1);
        info->features_extended_eax = static_cast<s4>(ext1.eax);
        info->features_extended_ebx = static_cast<s4>(ext1.ebx);
        info->features_extended_ecx = static_cast<s4>(ext1.ecx);
        info->features_extended_edx = static_cast<s4>(ext1.edx);
    }

    // Needs the vendor flags, both maxima and the leaf 1 features, so it cannot move above the
    // steps that store them.
    decodePackage(info, cpuid);
    decodeArchitecture(info);
    // A first estimate; the topology code counts the sockets later.
    info->noOfSockets = info->hasNetBurst ? 1
                                          : info->cpuidASICMaxLogicalProcIDs /
                                                info->cpuidASICMaxLogicalProcIDsInPackage;
    // A maximum above base + 6 means that leaf base + 7 exists; bit 8 of its EDX reports the
    // invariant counter.
    if (info->maxExtendedFn > kExtendedBase + 6)
        info->hasInvariantTSC = (cpuid(kExtendedBase + 7).edx & (1u << 8)) != 0;
    info->initialized = true;
}

extern "C" {

VELMO_API void cpuSystemInit(void)
{
    // Later calls leave the record alone; decoding again would replace the counted sockets with
    // the first estimate.
    if (cpuInfo.initialized)
        return;
    cpuiDecode(&cpuInfo, cpuiHardwareSource());
}

VELMO_API bool cpuIsInitialized(void) { return cpuInfo.initialized; }
VELMO_API bool cpuIsGenuineIntel(void) { return cpuInfo.isGenuineIntel; }
VELMO_API bool cpuIsAuthenticAMD(void) { return cpuInfo.isAuthenticAMD; }
VELMO_API const char *cpuGetVendor(void) { return cpuInfo.vendor_id; }

VELMO_API bool cpuHasCoreArch(void) { return cpuInfo.hasCoreArch; }
VELMO_API bool cpuHasNehalemArch(void) { return cpuInfo.hasCoreArch; }
// The architecture test keeps out other vendors and families that happen to use the same model
// number.
VELMO_API bool cpuIsHarpertown(void) { return cpuHasCoreArch() && cpuInfo.model == 23; }
VELMO_API bool cpuIsDunnington(void) { return cpuHasCoreArch() && cpuInfo.model == 29; }

VELMO_API bool cpuIsNehalem(void)
{
    const s4 model = cpuInfo.model;
    // Models 0x1A, 0x2C and 0x2E. A model added here must also be in kCoreModels, or
    // cpuHasCoreArch rejects it first.
    return cpuHasCoreArch() && (model == 26 || model == 44 || model == 46);
}

VELMO_API bool cpuHasNetBurst(void) { return cpuInfo.hasNetBurst; }
VELMO_API bool cpuHasK8(void) { return cpuInfo.hasK8; }
VELMO_API bool cpuIsAMD10H(void) { return cpuInfo.hasAMD10H; }
VELMO_API bool cpuIsAMD11H(void) { return cpuInfo.hasAMD11H; }
VELMO_API bool cpuHasInvariantTSC(void) { return cpuInfo.hasInvariantTSC; }
// cpuiDecode does not set this field, so it is still false after cpuSystemInit alone. The core and
// hardware thread counts below likewise stay 0.
VELMO_API bool cpuHyperThreadingEnabled(void) { return cpuInfo.htIsEnabled; }

VELMO_API bool cpuHasSSE(void) { return has(cpuInfo.features_edx, SSE_FLAG); }
VELMO_API bool cpuHasSSE2(void) { return has(cpuInfo.features_edx, SSE2_FLAG); }
VELMO_API bool cpuHasClflush(void) { return has(cpuInfo.features_edx, CLFLUSH_FLAG); }
VELMO_API bool cpuHasSSE3(void) { return has(cpuInfo.features_ecx, SSE3_FLAG); }
VELMO_API bool cpuHasSSSE3(void) { return has(cpuInfo.features_ecx, SSSE3_FLAG); }
VELMO_API bool cpuHasSSE4_1(void) { return has(cpuInfo.features_ecx, SSE4_1_FLAG); }
VELMO_API bool cpuHasSSE4_2(void) { return has(cpuInfo.features_ecx, SSE4_2_FLAG); }
VELMO_API bool cpuHasPopCount(void) { return has(cpuInfo.features_ecx, POPCNT_FLAG); }
VELMO_API bool cpuIsRunningHypervisor(void) { return has(cpuInfo.features_ecx, VM_FLAG); }
VELMO_API bool cpuHasSSE4A(void) { return has(cpuInfo.features_extended_ecx, SSE4A_FLAG); }

VELMO_API size_t cpuGetClflushSize(void) { return cpuInfo.clflush_size; }
VELMO_API size_t cpuGetL1DCacheLineSize(void) { return 64; }

VELMO_API size_t cpuGetSelfModifyingStoreAtomicRegionSize(void)
{
    if (cpuInfo.isAuthenticAMD && cpuHasClflush())
        return 8;
    return cpuGetL1DCacheLineSize();
}

VELMO_API s4 cpuGetSockets(void) { return cpuInfo.noOfSockets; }
VELMO_API s4 cpuGetCores(void) { return cpuInfo.noOfCores; }
VELMO_API s4 cpuGetHWThreads(void) { return cpuInfo.noOfHWThreads; }

VELMO_API const char *cpuGetNotSupportedMessage(void)
{
    // SSE2 is tested first, so its message wins when several features are missing. Null means that
    // the processor qualifies. Call cpuSystemInit first: a zeroed record would be reported as
    // lacking SSE2.
    if (!cpuHasSSE2())
        return "Your CPU does not support the SSE2 instruction set required to run Velmo.";
    if (!has(cpuInfo.features_edx, FPU_FLAG) || !has(cpuInfo.features_edx, CMOV_FLAG))
        return "Velmo needs at least on die FPU and CMOV instructions to run.";
    return nullptr;
}

VELMO_API void cpuiDecodeCPUId(u1 *phyId, u1 *logId, u4 ebx)
{
    // The initial APIC id is the top byte of EBX. With mask 0xF8 and shift 3, id 0x0B splits into
    // logical number 3 and package 1.
    const u1 apicId = static_cast<u1>(ebx >> 24);
    *logId = static_cast<u1>(apicId & ~cpuiPhyIdMask);
    *phyId = static_cast<u1>(apicId >> cpuiPhyIdShift);
}

}  // extern "C"
