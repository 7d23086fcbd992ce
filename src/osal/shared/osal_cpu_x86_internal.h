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

#endif  // VELMO_OSAL_CPU_X86_INTERNAL_H
