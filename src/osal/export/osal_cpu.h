// SPDX-License-Identifier: Apache-2.0
/*
 * osal_cpu.h - what the processor is: its CPUID identification, decoded
 * once into the process-wide record cpuInfo, and small queries about it.
 *
 * cpuSystemInit decodes the processor (at load time; later calls return at
 * once). After that the record is only read, without locks, and every query
 * is a field read or a bit test. The hyper-threading flag and the socket,
 * core and thread counts are completed later by the topology code; until
 * then noOfSockets holds a first estimate and the two counts are 0.
 *
 * Callers outside the system read cpuInfo's fields directly, so the record's
 * layout is part of the interface: every field has a fixed width and its
 * offset is checked when this header is compiled.
 */
#ifndef VELMO_OSAL_CPU_H
#define VELMO_OSAL_CPU_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

typedef struct CPUInfo {
    bool initialized;       /* decoding has run */
    char vendor_id[13];     /* leaf 0 EBX, EDX, ECX: 12 characters, terminated */
    u4 maxStandardFn;       /* highest standard leaf */
    u4 maxExtendedFn;       /* highest extended leaf */
    s4 family;              /* base family + extended family */
    s4 extended_family;
    s4 type;
    s4 model;               /* extended model * 16 + base model */
    s4 extended_model;
    s4 stepping;
    s4 features_edx;        /* leaf 1 */
    s4 features_ecx;
    s4 features_ebx;
    s4 signature;           /* leaf 1 EAX */
    s4 features_extended_eax; /* leaf 0x80000001, 0 when absent */
    s4 features_extended_ebx;
    s4 features_extended_ecx;
    s4 features_extended_edx;
    u8 clflush_size;        /* leaf 1 EBX bits 15-8: in 8-byte units */
    bool htIsEnabled;       /* hyper-threading used by the runtime */
    bool htHasOSSupport;    /* the system has hyper-threading enabled */
    bool isGenuineIntel;
    bool isAuthenticAMD;
    bool hasNetBurst;       /* Intel family 15 */
    bool hasCoreArch;       /* Intel family 6, Core and Nehalem models */
    bool hasK8;             /* AMD family 15 */
    bool hasAMD10H;         /* AMD family 16 */
    bool hasAMD11H;         /* AMD family 17 */
    bool hasInvariantTSC;   /* constant-rate time-stamp counter */
    s4 cpuidASICMaxLogicalProcIDsInPackage; /* cores per package; 1 unknown */
    s4 cpuidASICMaxLogicalProcIDs; /* logical ids per package; 1 without HTT */
    s4 noOfSockets;
    s4 noOfCores;
    s4 noOfHWThreads;
} CPUInfo;

#ifdef __cplusplus
#define VELMO_CPU_LAYOUT(field, offset) \
    static_assert(offsetof(CPUInfo, field) == (offset), "CPUInfo." #field)
#else
#define VELMO_CPU_LAYOUT(field, offset) \
    _Static_assert(offsetof(CPUInfo, field) == (offset), "CPUInfo." #field)
#endif
VELMO_CPU_LAYOUT(initialized, 0);
VELMO_CPU_LAYOUT(vendor_id, 1);
VELMO_CPU_LAYOUT(maxStandardFn, 16);
VELMO_CPU_LAYOUT(maxExtendedFn, 20);
VELMO_CPU_LAYOUT(family, 24);
VELMO_CPU_LAYOUT(extended_family, 28);
VELMO_CPU_LAYOUT(type, 32);
VELMO_CPU_LAYOUT(model, 36);
VELMO_CPU_LAYOUT(extended_model, 40);
VELMO_CPU_LAYOUT(stepping, 44);
VELMO_CPU_LAYOUT(features_edx, 48);
VELMO_CPU_LAYOUT(features_ecx, 52);
VELMO_CPU_LAYOUT(features_ebx, 56);
VELMO_CPU_LAYOUT(signature, 60);
VELMO_CPU_LAYOUT(features_extended_eax, 64);
VELMO_CPU_LAYOUT(features_extended_ebx, 68);
VELMO_CPU_LAYOUT(features_extended_ecx, 72);
VELMO_CPU_LAYOUT(features_extended_edx, 76);
VELMO_CPU_LAYOUT(clflush_size, 80);
VELMO_CPU_LAYOUT(htIsEnabled, 88);
VELMO_CPU_LAYOUT(htHasOSSupport, 89);
VELMO_CPU_LAYOUT(isGenuineIntel, 90);
VELMO_CPU_LAYOUT(isAuthenticAMD, 91);
VELMO_CPU_LAYOUT(hasNetBurst, 92);
VELMO_CPU_LAYOUT(hasCoreArch, 93);
VELMO_CPU_LAYOUT(hasK8, 94);
VELMO_CPU_LAYOUT(hasAMD10H, 95);
VELMO_CPU_LAYOUT(hasAMD11H, 96);
VELMO_CPU_LAYOUT(hasInvariantTSC, 97);
VELMO_CPU_LAYOUT(cpuidASICMaxLogicalProcIDsInPackage, 100);
VELMO_CPU_LAYOUT(cpuidASICMaxLogicalProcIDs, 104);
VELMO_CPU_LAYOUT(noOfSockets, 108);
VELMO_CPU_LAYOUT(noOfCores, 112);
VELMO_CPU_LAYOUT(noOfHWThreads, 116);
#ifdef __cplusplus
static_assert(sizeof(CPUInfo) == 120, "CPUInfo size");
#else
_Static_assert(sizeof(CPUInfo) == 120, "CPUInfo size");
#endif
#undef VELMO_CPU_LAYOUT

/* The processor record, zero until cpuSystemInit. */
extern VELMO_API CPUInfo cpuInfo;

/* Bits of features_edx (leaf 1 EDX). */
enum {
    FPU_FLAG = 1 << 0, VME_FLAG = 1 << 1, DE_FLAG = 1 << 2, PSE_FLAG = 1 << 3,
    TSC_FLAG = 1 << 4, MSR_FLAG = 1 << 5, PAE_FLAG = 1 << 6, MCE_FLAG = 1 << 7,
    CX8_FLAG = 1 << 8, APIC_FLAG = 1 << 9, SEP_FLAG = 1 << 11,
    MTRR_FLAG = 1 << 12, PGE_FLAG = 1 << 13, MCA_FLAG = 1 << 14,
    CMOV_FLAG = 1 << 15, PAT_FLAG = 1 << 16, PSE36_FLAG = 1 << 17,
    PSNUM_FLAG = 1 << 18, CLFLUSH_FLAG = 1 << 19, DTS_FLAG = 1 << 21,
    ACPI_FLAG = 1 << 22, MMX_FLAG = 1 << 23, FXSR_FLAG = 1 << 24,
    SSE_FLAG = 1 << 25, SSE2_FLAG = 1 << 26, SS_FLAG = 1 << 27,
    HTT_FLAG = 1 << 28, TM_FLAG = 1 << 29
};

/* Bits of features_ecx (leaf 1 ECX). VM_FLAG, bit 31 (a hypervisor is
 * present), is the sign bit of the field. */
enum {
    SSE3_FLAG = 1 << 0, MWAIT_FLAG = 1 << 3, VMX_FLAG = 1 << 5,
    SMX_FLAG = 1 << 6, SSSE3_FLAG = 1 << 9, CID_FLAG = 1 << 10,
    CMPXCHG16B_FLAG = 1 << 13, DCA_FLAG = 1 << 18, SSE4_1_FLAG = 1 << 19,
    SSE4_2_FLAG = 1 << 20, POPCNT_FLAG = 1 << 23,
    VM_FLAG = -2147483647 - 1
};

/* Bits of features_extended_ecx and features_extended_edx. */
enum {
    LAHFSAHF_FLAG = 1 << 0, CMPLEGACY_FLAG = 1 << 1, ABM_FLAG = 1 << 5,
    SSE4A_FLAG = 1 << 6, MISALIGN_SSE_FLAG = 1 << 7,
    PREFETCH_3DNOW_FLAG = 1 << 8
};
enum { RDTSCP_FLAG = 1 << 27, INTEL64_FLAG = 1 << 29 };

/* Values of family. */
enum {
    CPU_FAMILY_8086_8088 = 0,
    CPU_FAMILY_INTEL_286 = 2,
    CPU_FAMILY_INTEL_386 = 3,
    CPU_FAMILY_INTEL_486 = 4,
    CPU_FAMILY_PENTIUM = 5,
    CPU_FAMILY_PENTIUMPRO = 6,
    CPU_FAMILY_PENTIUM_4 = 15
};

/* Decodes the processor into cpuInfo; only the first call does work. Not
 * guarded against concurrent first calls (it runs at load time). */
VELMO_API void cpuSystemInit(void);

/* True once cpuSystemInit has decoded the processor. */
VELMO_API bool cpuIsInitialized(void);
/* True when the vendor is "GenuineIntel". */
VELMO_API bool cpuIsGenuineIntel(void);
/* True when the vendor is "AuthenticAMD". */
VELMO_API bool cpuIsAuthenticAMD(void);
/* vendor_id, in the record's own storage. */
VELMO_API const char *cpuGetVendor(void);

/* Intel architectures: family 6 with a Core or Nehalem model. */
VELMO_API bool cpuHasCoreArch(void);
/* The same answer as cpuHasCoreArch: the Nehalem models are counted as
 * Core. */
VELMO_API bool cpuHasNehalemArch(void);
VELMO_API bool cpuIsHarpertown(void);  /* Core, model 23 */
VELMO_API bool cpuIsDunnington(void);  /* Core, model 29 */
VELMO_API bool cpuIsNehalem(void);     /* Core, model 26, 44 or 46 */
VELMO_API bool cpuHasNetBurst(void);   /* Intel family 15 */

/* AMD architectures. */
VELMO_API bool cpuHasK8(void);         /* AMD family 15 */
VELMO_API bool cpuIsAMD10H(void);      /* AMD family 16 */
VELMO_API bool cpuIsAMD11H(void);      /* AMD family 17 */

/* True when the time-stamp counter runs at a constant rate (leaf
 * 0x80000007 EDX bit 8). */
VELMO_API bool cpuHasInvariantTSC(void);
/* True when the runtime uses hyper-threading: the decision of cpuInit,
 * false until it has run. */
VELMO_API bool cpuHyperThreadingEnabled(void);

/* Instruction-set features: each tests one CPUID bit (the flags above). */
VELMO_API bool cpuHasSSE(void);        /* SSE_FLAG */
VELMO_API bool cpuHasSSE2(void);       /* SSE2_FLAG */
VELMO_API bool cpuHasClflush(void);    /* CLFLUSH_FLAG */
VELMO_API bool cpuHasSSE3(void);       /* SSE3_FLAG */
VELMO_API bool cpuHasSSSE3(void);      /* SSSE3_FLAG */
VELMO_API bool cpuHasSSE4_1(void);     /* SSE4_1_FLAG */
VELMO_API bool cpuHasSSE4_2(void);     /* SSE4_2_FLAG */
VELMO_API bool cpuHasPopCount(void);   /* POPCNT_FLAG */
VELMO_API bool cpuHasSSE4A(void);      /* SSE4A_FLAG, extended ECX */
/* The hypervisor-present bit. */
VELMO_API bool cpuIsRunningHypervisor(void);

/* clflush_size as read (8-byte units). */
VELMO_API size_t cpuGetClflushSize(void);
/* The L1 data cache line in bytes: always 64. */
VELMO_API size_t cpuGetL1DCacheLineSize(void);
/* The region a self-modifying store changes atomically, in bytes: 8 on an
 * AMD processor with CLFLUSH, else the cache line. */
VELMO_API size_t cpuGetSelfModifyingStoreAtomicRegionSize(void);

/* Sockets: a first estimate from CPUID until the topology is known, then
 * the count cpuInit found. */
VELMO_API s4 cpuGetSockets(void);
/* Cores, as cpuInit counted them; 0 until then. */
VELMO_API s4 cpuGetCores(void);
/* Hardware threads, as cpuInit counted them; 0 until then. */
VELMO_API s4 cpuGetHWThreads(void);

/* Why this processor cannot run the runtime (no SSE2, or no on-chip FPU or
 * CMOV), or NULL when it can. A constant text. */
VELMO_API const char *cpuGetNotSupportedMessage(void);

/* Splits the initial APIC id in bits 31-24 of ebx (leaf 1 EBX as read on
 * one processor) into a package number (*phyId) and a logical number inside
 * the package (*logId), with the split the topology code derived. */
VELMO_API void cpuiDecodeCPUId(u1 *phyId, u1 *logId, u4 ebx);

/* ---- Names and printable reports ------------------------------------
 * Constant name tables; an index without a name holds the empty text. The
 * feature tables have one entry for every bit of their register. */
extern VELMO_API const char *const feature_edx_id[32];           /* leaf 1 EDX */
extern VELMO_API const char *const feature_ecx_id[32];           /* leaf 1 ECX */
extern VELMO_API const char *const features_extended_ecx_id[32]; /* 0x80000001 ECX */
extern VELMO_API const char *const features_extended_edx_id[32]; /* 0x80000001 EDX */
/* Intel family names by family. */
extern VELMO_API const char *const family_id_intel[16];
/* AMD family names by family. */
extern VELMO_API const char *const family_id_amd[17];
/* Model names by model, for family 5 (Pentium). */
extern VELMO_API const char *const model_id_pentium[4];
/* Model names by model, for family 6 (Pentium Pro and its successors). */
extern VELMO_API const char *const model_id_pentiumpro[47];
/* The model table of each family: model_id_pentium for 5,
 * model_id_pentiumpro for 6, NULL for families 0 to 4. */
extern VELMO_API const char *const *const model_id[7];
/* Brand names by the brand index (features_ebx bits 7-0). */
extern VELMO_API const char *const brand_id[9];

/* A one-line summary of the processor ("Intel Core 2 SSE SSE2 SSE3 ...")
 * into buf of len bytes, cut to fit and terminated; len 0 writes nothing. */
VELMO_API void cpuDescribe(char *buf, size_t len);
/* Every decoded value and named feature, several lines, into buf of len
 * bytes, cut to fit and terminated; len 0 writes nothing. Executes CPUID
 * on the calling processor for the brand string. */
VELMO_API void cpuDetails(char *buf, size_t len);
/* The brand name of the brand index: NULL for index 0 or beyond the table,
 * else the table's text (which may be empty). */
VELMO_API const char *cpuGetBrand(void);

/* ---- Topology and hyper-threading ------------------------------------ */

/* Flags of cpuInit, any combination. FORCE_HT_ENABLED wins over
 * FORCE_HT_DISABLED; USE_OS is what happens anyway; USE_HW follows the
 * processor's capability instead of the operating system. */
typedef s4 CpuInitFlags;
enum {
    CPU_FORCE_HT_ENABLED = 1,
    CPU_FORCE_HT_DISABLED = 2,
    CPU_FORCE_HT_USE_OS = 4,
    CPU_FORCE_HT_USE_HW = 8
};

/* Decides whether hyper-threading is used (Intel processors only; on others
 * it stays off whatever flags say), counts sockets, cores and hardware
 * threads from the operating system, and prints the start-up reports into
 * the log modules "cpuinfo" and "cpuid" when they are at MSG_INFO. Call it
 * after cpuSystemInit; a later call decides and counts again from scratch.
 * Calls are serialised; readers of cpuInfo must not rely on the fields it
 * writes while it runs. */
VELMO_API void cpuInit(CpuInitFlags flags);

/* Whether the operating system runs more than one hardware thread per core:
 * true when the answer stored in *hasHT could be determined (false is
 * stored otherwise). Needs cpuSystemInit. */
VELMO_API bool cpuiOSDepSetIfHTIsEnabledFromOS(bool *hasHT);
/* The same question by running on each processor in turn: not available on
 * Linux, so it stores false and returns false. */
VELMO_API bool cpuiOSDepSetIfHTIsEnabledBySwitchingCPU(bool *hasHT);
/* Counts noOfSockets, noOfCores and noOfHWThreads from the operating
 * system; each ends at least 1, and cores at most threads. */
VELMO_API void cpuiResolveSystemLayout(void);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_CPU_H */
