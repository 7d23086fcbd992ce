// SPDX-License-Identifier: Apache-2.0
// osal_cpu_x86_internal.h - CPUID decoding as a pure function over a source
// of CPUID answers, so that any processor's register sets can be decoded
// without that processor at hand.
#ifndef VELMO_OSAL_CPU_X86_INTERNAL_H
#define VELMO_OSAL_CPU_X86_INTERNAL_H

#include "osal_cpu.h"

struct CpuidRegs {
    u4 eax, ebx, ecx, edx;
};

// Where CPUID answers come from: the processor itself, or a test's table.
struct CpuidSource {
    CpuidRegs (*query)(const void *context, u4 leaf, u4 subleaf);
    const void *context;

    CpuidRegs operator()(u4 leaf, u4 subleaf = 0) const
    {
        return query(context, leaf, subleaf);
    }
};

// The CPUID instruction of the processor running the caller.
CpuidSource cpuiHardwareSource();

// Decodes what source answers into info, which must start zeroed. Reads no
// leaf beyond the maxima the source reports; sets info->initialized last.
void cpuiDecode(CPUInfo *info, const CpuidSource &source);

// The split of an initial APIC id into package and logical number, derived
// by the topology code: logical = id & ~mask, package = id >> shift.
extern u1 cpuiPhyIdMask;
extern u1 cpuiPhyIdShift;

// ---- Names and reports (over cpuInfo) --------------------------------

// The family name: AMD's table for AMD; for family 6 the model name; else
// Intel's table. NULL beyond the table; "" stands for no name as well.
const char *cpuGetFamily();
// The model name of families 5 and 6 (index 0 for a model of 0 or less);
// NULL beyond the table and for every other family.
const char *cpuGetModel();
// The 48-character brand string of leaves 0x80000002-4 into ebs, kept as
// the processor gives it and terminated; "" without those leaves. Does
// nothing unless ebsLen is greater than 48.
void cpuiExtendedBrandString(char *ebs, size_t ebsLen, const CpuidSource &cpuid);
void cpuGetExtendedBrandString(char *ebs, size_t ebsLen);
// cpuDetails with the brand string read from cpuid.
void cpuiDetails(char *buf, size_t len, const CpuidSource &cpuid);
// The start-up reports: the summary in "cpuinfo", the register dump in
// "cpuid", each only when its module is at MSG_INFO.
void cpuiPrintReports(const CpuidSource &cpuid);

// ---- Topology ---------------------------------------------------------

// The processor can run more than one hardware thread per core: the HTT
// flag, and more logical ids than cores in a package.
bool cpuiHasHardwareHT();
// The low bits of an initial APIC id that number the hardware threads of
// one core (above them are the core bits): as wide as the number of
// logical ids per core needs. 0 when a core has one id.
u1 cpuiThreadIdMask();
// cpuInit with the processor count and the CPUID source of the brand
// string given, so that any machine can be stood in for.
void cpuiInitWith(CpuInitFlags flags, s4 onlineProcessors, const CpuidSource &cpuid);

// The operating-system steps without the serialising lock, for a caller
// that holds it.
bool cpuiHTFromOSLocked(bool *hasHT);
void cpuiResolveSystemLayoutLocked();

// Serialises cpuInit and the exported steps it is made of: they share the
// record, the APIC split and the files they read.
class CpuInitGuard {
public:
    CpuInitGuard();
    ~CpuInitGuard();
    CpuInitGuard(const CpuInitGuard &) = delete;
    CpuInitGuard &operator=(const CpuInitGuard &) = delete;
};

#endif  // VELMO_OSAL_CPU_X86_INTERNAL_H
