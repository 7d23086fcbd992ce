// SPDX-License-Identifier: Apache-2.0
// The processor name tables: features by register bit, families, models
// and brand indices. Every index without a name holds "", never a null
// pointer, and each feature table covers all 32 bits of its register, so a
// walk over the set bits of any register value stays inside its table.

#include <cstddef>

#include "osal_cpu_x86_internal.h"

namespace {

// Runs at compile time, in the static_asserts at the end. An array declared with a fixed size but
// given too few initialisers has its remaining entries filled with null pointers, and this finds
// them. The parameter is a reference to an array, so N comes from the declared type; a plain
// pointer would not match the template.
template <size_t N>
constexpr bool everyEntryIsText(const char *const (&table)[N])
{
    // Only the pointer is tested, so "" passes as an entry without a name.
    for (const char *name : table)
        if (name == nullptr)
            return false;
    return true;
}

}  // namespace

// Declared with their export in osal_cpu.h.
extern "C" {

// Indexed by bit number of CPUID leaf 1 EDX. forEachFeature reads the first character of an entry
// without testing the pointer, so a null here would crash a report. A value of 0x00000012 has bits
// 1 and 4 set and yields "Virtual Mode Extensions", then "Time Stamp Counter". leftOut recognises
// this table by its address to suppress bits 11 and 28, so walking a copy of it would bring those
// names back.
constexpr const char *feature_edx_id[32] = {
    "On-Chip FPU",                       // 0
    "Virtual Mode Extensions",           // 1
    "Debugging Extensions",              // 2
    "Page Size Extensions",              // 3
    "Time Stamp Counter",                // 4
    "Model Specific Registers",          // 5
    "Physical Address Extension",        // 6
    "Machine Check Exceptions",          // 7
    "CMPXCHG8B Instruction",             // 8
    "On-Chip APIC",                      // 9
    "",                                  // 10
    "Fast System Call",                  // 11
    "Memory Type Range Registers",       // 12
    "Page Global Enable",                // 13
    "Machine Check Architecture",        // 14
    "Conditional Mov Instruction",       // 15
    "Page Attribute Table",              // 16
    "36-bit Page Size Extension",        // 17
    "Processor Serial Number",           // 18
    "the CLFLUSH Instruction",           // 19
    "",                                  // 20
    "the Debug Trace Store feature",     // 21
    "ACPI registers in MSR space",       // 22
    "Intel Architecture MMX Technology", // 23
    "Fast Float Point Save and Restore", // 24
    "Streaming SIMD extensions",         // 25
    "Streaming SIMD extensions 2",       // 26
    "Self-Snoop",                        // 27
    "Hyper Threading",                   // 28
    "Thermal Monitor",                   // 29
    "",                                  // 30
    "",                                  // 31
};

// Indexed by bit number of leaf 1 ECX: 0x00180000 has bits 19 and 20 set and gives the two SSE 4
// names. Entry 31 is reached although the record keeps the register signed, because bitSet
// converts it to unsigned before shifting.
constexpr const char *feature_ecx_id[32] = {
    "Streaming SIMD Extensions 3",              // 0
    "PCLMULQDQ",                                // 1
    "64-bit DS Area",                           // 2
    "MONITOR/MWAIT instructions",               // 3
    "",                                         // 4
    "Virtual Machine Extensions",               // 5
    "Safer Mode Extensions",                    // 6
    "Enhanced Intel SpeedStep technology",      // 7
    "Thermal Monitor 2",                        // 8
    "Supplemental Streaming SIMD Extensions 3", // 9
    "L1 Context ID",                            // 10
    "",                                         // 11
    "",                                         // 12
    "CMPXCHG16B",                               // 13
    "xTPR Update Control",                      // 14
    "Perfmon and Debug Capability",             // 15
    "",                                         // 16
    "",                                         // 17
    "Direct Cache Access",                      // 18
    "Streaming SIMD extensions 4.1",            // 19
    "Streaming SIMD extensions 4.2",            // 20
    "",                                         // 21
    "MOVBE",                                    // 22
    "Popcount instruction",                     // 23
    "",                                         // 24
    "AES",                                      // 25
    "",                                         // 26
    "",                                         // 27
    "",                                         // 28
    "",                                         // 29
    "",                                         // 30
    "Running on Hypervisor",                    // 31
};

// Indexed by bit number of leaf 0x80000001 ECX. To name a bit in the packed rows, replace its ""
// and do not insert an entry: bit 12 is the fourth string of the row for 9-16. The checks below
// cannot notice a name put at the wrong bit.
constexpr const char *features_extended_ecx_id[32] = {
    "LAHF/SAHF instruction support",          // 0
    "Core multi-processor leagacy mode",      // 1
    "",                                       // 2
    "",                                       // 3
    "",                                       // 4
    "Advanced Bit Manipulations: LZCNT",      // 5
    "SSE4A: MOVNTSS, MOVNTSD, EXTRQ, INSERTQ", // 6
    "Misaligned SSE mode",                    // 7
    "Prefetch and PrefetchW support",         // 8
    "", "", "", "", "", "", "", "",           // 9-16
    "", "", "", "", "", "", "", "",           // 17-24
    "", "", "", "", "", "", "",               // 25-31
};

// Indexed by bit number of leaf 0x80000001 EDX. Bit 29 is also read by longModeWord, which picks
// the 64-bit word of the summary line by vendor, independently of the name here.
constexpr const char *features_extended_edx_id[32] = {
    "", "", "", "", "", "", "", "", "", "", "", // 0-10
    "SYSCALL/SYSRET",                           // 11
    "", "", "", "", "", "", "", "",             // 12-19
    "Execute Disable Bit",                      // 20
    "", "", "", "", "", "",                     // 21-26
    "RDTSCP",                                   // 27
    "",                                         // 28
    "Intel 64 Architecture",                    // 29
    "", "",                                     // 30-31
};

// Indexed by cpuInfo.family for every vendor but AMD. cpuGetFamily answers family 6 from the model
// table before it gets here. Family 15 gives "Pentium 4"; family 7 gives "" and family 16 gives
// null, and the reports print both as "<unknown>".
constexpr const char *family_id_intel[16] = {
    "8086/8088", "", "286", "386", "486", "Pentium", "Pentium Pro", "",
    "", "", "", "", "", "", "", "Pentium 4",
};

// Indexed by cpuInfo.family, with family 6 looked up here directly. Entry 16 exceeds the four-bit
// base family field, so it is reached only if the record's family includes the extended part.
constexpr const char *family_id_amd[17] = {
    "", "", "", "", "5x86", "K5/K6", "Athlon/AthlonXP", "", "",
    "", "", "", "", "", "", "Opteron/Athlon64", "Opteron QC/Phenom",
};

constexpr const char *model_id_pentium[4] = {
    "60/66", "75-200", "for 486 system", "MMX",
};

// Indexed by the model number of family 6, written in decimal here: model 0x1A is entry 26, "Core
// i7". For processors other than AMD, cpuGetFamily returns this text as the family name too, so it
// also appears in the cpuDescribe line.
constexpr const char *model_id_pentiumpro[47] = {
    "",                                // 0
    "Pentium Pro",                     // 1
    "",                                // 2
    "Pentium II model 3",              // 3
    "",                                // 4
    "Pentium II model 5/Xeon/Celeron", // 5
    "Celeron",                         // 6
    "Pentium III/Pentium III Xeon",    // 7
    "Pentium III/Pentium III Xeon",    // 8
    "Pentium M model 9",               // 9
    "Pentium III, model A",            // 10
    "Pentium III, model B",            // 11
    "",                                // 12
    "Pentium M model D",               // 13
    "",                                // 14
    "Core 2",                          // 15
    "", "", "", "", "", "",            // 16-21
    "Celeron",                         // 22
    "Core 2",                          // 23
    "", "",                            // 24-25
    "Core i7",                         // 26
    "",                                // 27
    "Atom",                            // 28
    "Core 2",                          // 29
    "", "", "", "", "", "", "", "",    // 30-37
    "", "", "", "", "", "",            // 38-43
    "Westmere",                        // 44
    "",                                // 45
    "Nehalem-EX",                      // 46
};

// Indexed by family, then by model. Unlike the other tables it holds null pointers, for families 0
// to 4, so it has no check below. The inner lengths, 4 and 47, are lost in the pointers, and a
// reader must bound the model itself; cpuGetModel names the two arrays directly and so keeps their
// sizes.
constexpr const char *const *model_id[7] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, model_id_pentium, model_id_pentiumpro,
};

// Indexed by the low byte of leaf 1 EBX: 0x00010808 selects entry 8, "Intel Pentium 4 processor".
// cpuGetBrand returns null for index 0 and from 9 upwards. The reports turn to it only when the
// extended brand string is empty.
constexpr const char *brand_id[9] = {
    "", "Celeron processor", "Pentium III processor",
    "Intel Pentium III Xeon processor", "", "", "", "", "Intel Pentium 4 processor",
};

}  // extern "C"

// Leaving out a line anywhere in a table moves the later names down one bit and leaves entry 31
// null, which stops the build here. One entry too many is already an error at the definition.
static_assert(everyEntryIsText(feature_edx_id), "feature_edx_id: 32 entries");
static_assert(everyEntryIsText(feature_ecx_id), "feature_ecx_id: 32 entries");
static_assert(everyEntryIsText(features_extended_ecx_id), "features_extended_ecx_id: 32 entries");
static_assert(everyEntryIsText(features_extended_edx_id), "features_extended_edx_id: 32 entries");
static_assert(everyEntryIsText(family_id_intel) && everyEntryIsText(family_id_amd));
static_assert(everyEntryIsText(model_id_pentium) && everyEntryIsText(model_id_pentiumpro));
static_assert(everyEntryIsText(brand_id));
