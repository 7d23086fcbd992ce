// SPDX-License-Identifier: Apache-2.0
// The processor descriptions over records written straight into cpuInfo:
// the one-line summary and the full report of each, word for word, and the
// cut of both into short buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "osal_cpu_x86_internal.h"

namespace {

// The extended leaves as a processor with the brand string brand answers
// them; without a brand the highest extended leaf is 0x80000000.
struct BrandSource {
    std::string brand;

    // Holds a pointer to this object, which must therefore live until the call that uses the
    // source has returned.
    CpuidSource source() const { return CpuidSource{answer, this}; }

    // Leaves 0x80000002 to 0x80000004 return 16 of the 48 brand characters each, so leaf
    // 0x80000003 starts at character 16. A shorter brand is followed by zeros, which end the
    // string, and a longer one is cut. Copying raw bytes needs CpuidRegs to be four consecutive
    // 32-bit words in the order EAX, EBX, ECX, EDX.
    static CpuidRegs answer(const void *context, u4 leaf, u4)
    {
        const auto *self = static_cast<const BrandSource *>(context);
        if (leaf == 0x80000000)
            return {self->brand.empty() ? 0x80000000u : 0x80000008u, 0, 0, 0};
        if (leaf < 0x80000002 || leaf > 0x80000004)
            return {0, 0, 0, 0};
        char bytes[48] = {};
        memcpy(bytes, self->brand.data(), std::min<size_t>(self->brand.size(), 48));
        CpuidRegs r;
        memcpy(&r, bytes + 16 * (leaf - 0x80000002), 16);
        return r;
    }
};

// One processor with the texts expected for it. The feature names are kept apart from header
// because fullReport joins them, and because the row for allOnes collects them from the name
// tables instead of spelling them out.
struct Row {
    const char *name;
    CPUInfo record;
    std::string brand;     // extended brand string; "" for none
    const char *describe;  // the one-line summary
    const char *header;    // the full report up to "Supports: "
    std::vector<std::string> features;
};

// Builds a record by hand, without the decoder. Stepping, type and the extended fields are cut
// from signature, but family and model are taken as passed and not checked against it. Signature
// 0x000206A7 gives stepping 7 and extended model 2, which fits model 2 * 16 + 10 = 42. Flags such
// as hasCoreArch, htIsEnabled and hasInvariantTSC stay false until the caller sets them.
CPUInfo intel(s4 family, s4 model, s4 signature, s4 edx, s4 ecx, s4 ebx)
{
    CPUInfo c{};
    c.initialized = true;
    strcpy(c.vendor_id, "GenuineIntel");
    c.isGenuineIntel = true;
    c.family = family;
    c.model = model;
    c.stepping = signature & 0xF;
    c.extended_model = (signature >> 16) & 0xF;
    // Masking after the shift drops copied sign bits: a signature of -1 gives 0xFF here, not -1.
    c.extended_family = (signature >> 20) & 0xFF;
    c.type = (signature >> 12) & 0x3;
    c.signature = signature;
    c.features_edx = edx;
    c.features_ecx = ecx;
    c.features_ebx = ebx;
    return c;
}

// Lets intel split the signature and then replaces the parts that name the vendor. Both vendor
// strings have twelve characters, so the second overwrites the first completely.
CPUInfo amd(s4 family, s4 model, s4 signature, s4 edx, s4 ecx, s4 ebx)
{
    CPUInfo c = intel(family, model, signature, edx, ecx, ebx);
    strcpy(c.vendor_id, "AuthenticAMD");
    c.isGenuineIntel = false;
    c.isAuthenticAMD = true;
    return c;
}

CPUInfo harpertown()
{
    // The EDX value has bit 31 set and so exceeds the range of s4, hence the cast; the bits stay
    // the same.
    CPUInfo c = intel(6, 23, 0x00010676, static_cast<s4>(0xbfebfbff), 0x0408e3bd, 0x03040800);
    c.features_extended_ecx = 0x00000001;
    c.features_extended_edx = 0x20100800;
    // This flag puts the word "Core" before "Intel64" in the summary. sandyBridge leaves it unset,
    // and its summary lacks the word.
    c.hasCoreArch = true;
    return c;
}

// Sandy Bridge (model 42, no name in the table), running hyper-threaded
// under a hypervisor with an invariant counter.
CPUInfo sandyBridge()
{
    CPUInfo c = intel(6, 42, 0x000206A7, 0x06008001, static_cast<s4>(0x80980201), 0x00100800);
    c.features_extended_edx = 0x28100800;
    // Puts "(HT)" into the summary. The flag after it adds "Invariant TSC" at the end of the
    // feature list.
    c.htIsEnabled = true;
    c.hasInvariantTSC = true;
    return c;
}

// Ivy Bridge (model 58, beyond the table) with brand index 4.
CPUInfo ivyBridge()
{
    CPUInfo c = sandyBridge();
    // intel has already split the old signature, so the model and each field that differs must be
    // replaced one by one. 0x000306A9 means stepping 9 and extended model 3, and 3 * 16 + 10 = 58.
    c.model = 58;
    c.signature = 0x000306A9;
    c.stepping = 9;
    c.extended_model = 3;
    // The low byte 04 selects a brand name that exists but is empty, so the report reads "Brand:
    // ," and not "Brand: <unknown>".
    c.features_ebx = 0x00100804;
    c.htIsEnabled = false;
    return c;
}

// Family 17 (11h): beyond AMD's family table.
CPUInfo amdGriffin()
{
    CPUInfo c = amd(17, 3, 0x00200F31, 0x16008011, 0x00000001, 0x00020800);
    // 0x45 sets bits 0, 2 and 6, but the row expects only two names from this register: a bit
    // without a name is left out together with its separator.
    c.features_extended_ecx = 0x00000045;
    c.features_extended_edx = 0x20100000;
    c.hasAMD11H = true;
    return c;
}

// Family 5, model 3: AMD's family name, the model from Intel's table, and
// brand index 8 whatever the vendor.
CPUInfo amdK5() { return amd(5, 3, 0x00000530, 0x00800111, 0, 0x00000008); }

// Every register all ones, brand index 255.
CPUInfo allOnes()
{
    // The largest family and model that the signature fields can express: 15 + 255 = 270 and 15 *
    // 16 + 15 = 255. htIsEnabled stays false, so the summary has no "(HT)" although the HTT bit is
    // set.
    CPUInfo c = intel(270, 255, -1, -1, -1, -1);
    c.features_extended_eax = c.features_extended_ebx = -1;
    c.features_extended_ecx = c.features_extended_edx = -1;
    c.hasInvariantTSC = true;
    return c;
}

// A Pentium Pro (signature low byte 0x12) with the SEP and HTT bits set,
// one logical processor in leaf 1 and brand index 9: both bits are left
// out and there is no brand.
CPUInfo pentiumPro() { return intel(6, 1, 0x00000612, 0x10000801, 0, 0x00010009); }

// The first signature with a usable SEP bit (0x33), two logical
// processors, brand index 1.
CPUInfo pentiumII() { return intel(6, 3, 0x00000633, 0x10000801, 0, 0x00020001); }

// Every non-empty name of a table, in order.
std::vector<std::string> allNames(const char *const (&table)[32])
{
    // The parameter is a reference to an array of exactly 32 entries, so a table of another length
    // does not compile. Empty entries stand for bits without a name and are skipped, as the report
    // skips them.
    std::vector<std::string> names;
    for (const char *name : table)
        if (*name)
            names.push_back(name);
    return names;
}

std::vector<std::string> allOnesFeatures()
{
    std::vector<std::string> names;
    // The order is that of the report: leaf 1 EDX and ECX, then extended ECX and EDX. The
    // comparison is exact, so another order here would fail.
    for (const auto *table : {&feature_edx_id, &feature_ecx_id, &features_extended_ecx_id,
                              &features_extended_edx_id}) {
        const auto part = allNames(*table);
        names.insert(names.end(), part.begin(), part.end());
    }
    // Comes last and is added by hand, because the report takes it from the flag hasInvariantTSC.
    names.push_back("Invariant TSC");
    return names;
}

// The features of the Sandy and Ivy Bridge records.
const std::vector<std::string> sandyBridgeFeatures = {
    "On-Chip FPU", "Conditional Mov Instruction", "Streaming SIMD extensions",
    "Streaming SIMD extensions 2", "Streaming SIMD Extensions 3",
    "Supplemental Streaming SIMD Extensions 3", "Streaming SIMD extensions 4.1",
    "Streaming SIMD extensions 4.2", "Popcount instruction", "Running on Hypervisor",
    "SYSCALL/SYSRET", "Execute Disable Bit", "RDTSCP", "Intel 64 Architecture",
    "Invariant TSC"};

// A name that is null shows as "<unknown>", an empty one as nothing. "SSE SSE2" stands in every
// summary, even in that of amdK5, whose EDX 0x00800111 has bits 25 and 26 clear, so a change that
// ties these words to the bits alters the expected texts. The table is built on the first call and
// copies sandyBridgeFeatures, which must be constructed by then.
const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        {"Intel 6/23", harpertown(), "",
         "Intel Core 2 SSE SSE2 SSE3 SSSE3 SSE4.1 Core Intel64",
         "Brand: <unknown>, Vendor: GenuineIntel\n"
         "Family: Core 2 (0x6), Model: Core 2 (0x17), Stepping: 0x6\n"
         "Ext. family: 0x0, Ext. model: 0x1, Type: 0x0, Signature: 0x00010676\n"
         "Features: ebx: 0x03040800, ecx: 0x0408e3bd, edx: 0xbfebfbff\n"
         "Ext. features: eax: 0x00000000, ebx: 0x00000000, ecx: 0x00000001, edx: 0x20100800\n",
         {"On-Chip FPU", "Virtual Mode Extensions", "Debugging Extensions",
          "Page Size Extensions", "Time Stamp Counter", "Model Specific Registers",
          "Physical Address Extension", "Machine Check Exceptions", "CMPXCHG8B Instruction",
          "On-Chip APIC", "Fast System Call", "Memory Type Range Registers",
          "Page Global Enable", "Machine Check Architecture", "Conditional Mov Instruction",
          "Page Attribute Table", "36-bit Page Size Extension", "the CLFLUSH Instruction",
          "the Debug Trace Store feature", "ACPI registers in MSR space",
          "Intel Architecture MMX Technology", "Fast Float Point Save and Restore",
          "Streaming SIMD extensions", "Streaming SIMD extensions 2", "Self-Snoop",
          "Hyper Threading", "Thermal Monitor",
          "Streaming SIMD Extensions 3", "64-bit DS Area", "MONITOR/MWAIT instructions",
          "Virtual Machine Extensions", "Enhanced Intel SpeedStep technology",
          "Thermal Monitor 2", "Supplemental Streaming SIMD Extensions 3", "CMPXCHG16B",
          "xTPR Update Control", "Perfmon and Debug Capability",
          "Streaming SIMD extensions 4.1",
          "LAHF/SAHF instruction support",
          "SYSCALL/SYSRET", "Execute Disable Bit", "Intel 64 Architecture"}},
        {"Intel 6/42", sandyBridge(), "  Intel(R) Xeon(R) CPU E5-2670 0 @ 2.60GHz",
         "Intel <unknown> (HT) SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 Intel64",
         "Brand:   Intel(R) Xeon(R) CPU E5-2670 0 @ 2.60GHz, Vendor: GenuineIntel\n"
         "Family: <unknown> (0x6), Model: <unknown> (0x2a), Stepping: 0x7\n"
         "Ext. family: 0x0, Ext. model: 0x2, Type: 0x0, Signature: 0x000206a7\n"
         "Features: ebx: 0x00100800, ecx: 0x80980201, edx: 0x06008001\n"
         "Ext. features: eax: 0x00000000, ebx: 0x00000000, ecx: 0x00000000, edx: 0x28100800\n",
         sandyBridgeFeatures},
        {"Intel 6/58, brand 4", ivyBridge(), "",
         "Intel <unknown> SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 Intel64",
         "Brand: , Vendor: GenuineIntel\n"
         "Family: <unknown> (0x6), Model: <unknown> (0x3a), Stepping: 0x9\n"
         "Ext. family: 0x0, Ext. model: 0x3, Type: 0x0, Signature: 0x000306a9\n"
         "Features: ebx: 0x00100804, ecx: 0x80980201, edx: 0x06008001\n"
         "Ext. features: eax: 0x00000000, ebx: 0x00000000, ecx: 0x00000000, edx: 0x28100800\n",
         sandyBridgeFeatures},
        {"AMD 17", amdGriffin(), "", "AMD <unknown> SSE SSE2 SSE3 SSE4A AMD64",
         "Brand: <unknown>, Vendor: AuthenticAMD\n"
         "Family: <unknown> (0x11), Model: <unknown> (0x3), Stepping: 0x1\n"
         "Ext. family: 0x2, Ext. model: 0x0, Type: 0x0, Signature: 0x00200f31\n"
         "Features: ebx: 0x00020800, ecx: 0x00000001, edx: 0x16008011\n"
         "Ext. features: eax: 0x00000000, ebx: 0x00000000, ecx: 0x00000045, edx: 0x20100000\n",
         {"On-Chip FPU", "Time Stamp Counter", "Conditional Mov Instruction",
          "Streaming SIMD extensions", "Streaming SIMD extensions 2", "Hyper Threading",
          "Streaming SIMD Extensions 3", "LAHF/SAHF instruction support",
          "SSE4A: MOVNTSS, MOVNTSD, EXTRQ, INSERTQ", "Execute Disable Bit",
          "Intel 64 Architecture"}},
        {"AMD 5, brand 8", amdK5(), "", "AMD K5/K6 SSE SSE2",
         "Brand: Intel Pentium 4 processor, Vendor: AuthenticAMD\n"
         "Family: K5/K6 (0x5), Model: MMX (0x3), Stepping: 0x0\n"
         "Ext. family: 0x0, Ext. model: 0x0, Type: 0x0, Signature: 0x00000530\n"
         "Features: ebx: 0x00000008, ecx: 0x00000000, edx: 0x00800111\n"
         "Ext. features: eax: 0x00000000, ebx: 0x00000000, ecx: 0x00000000, edx: 0x00000000\n",
         {"On-Chip FPU", "Time Stamp Counter", "CMPXCHG8B Instruction",
          "Intel Architecture MMX Technology"}},
        {"all ones, brand 255", allOnes(), "",
         "Intel <unknown> SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 SSE4A Intel64",
         "Brand: <unknown>, Vendor: GenuineIntel\n"
         "Family: <unknown> (0x10e), Model: <unknown> (0xff), Stepping: 0xf\n"
         "Ext. family: 0xff, Ext. model: 0xf, Type: 0x3, Signature: 0xffffffff\n"
         "Features: ebx: 0xffffffff, ecx: 0xffffffff, edx: 0xffffffff\n"
         "Ext. features: eax: 0xffffffff, ebx: 0xffffffff, ecx: 0xffffffff, edx: 0xffffffff\n",
         allOnesFeatures()},
        {"HT and SEP left out, brand 9", pentiumPro(), "", "Intel Pentium Pro SSE SSE2",
         "Brand: <unknown>, Vendor: GenuineIntel\n"
         "Family: Pentium Pro (0x6), Model: Pentium Pro (0x1), Stepping: 0x2\n"
         "Ext. family: 0x0, Ext. model: 0x0, Type: 0x0, Signature: 0x00000612\n"
         "Features: ebx: 0x00010009, ecx: 0x00000000, edx: 0x10000801\n"
         "Ext. features: eax: 0x00000000, ebx: 0x00000000, ecx: 0x00000000, edx: 0x00000000\n",
         {"On-Chip FPU"}},
        {"HT and SEP kept, brand 1", pentiumII(), "", "Intel Pentium II model 3 SSE SSE2",
         "Brand: Celeron processor, Vendor: GenuineIntel\n"
         "Family: Pentium II model 3 (0x6), Model: Pentium II model 3 (0x3), Stepping: 0x3\n"
         "Ext. family: 0x0, Ext. model: 0x0, Type: 0x0, Signature: 0x00000633\n"
         "Features: ebx: 0x00020001, ecx: 0x00000000, edx: 0x10000801\n"
         "Ext. features: eax: 0x00000000, ebx: 0x00000000, ecx: 0x00000000, edx: 0x00000000\n",
         {"On-Chip FPU", "Fast System Call", "Hyper Threading"}},
    };
    return table;
}

// Puts the expected report together: the header, "Supports: " and the names joined by ", ". The
// separator goes before each name but the first, so the text ends right after the last name,
// without a newline.
std::string fullReport(const Row &row)
{
    std::string text = std::string(row.header) + "Supports: ";
    for (size_t i = 0; i < row.features.size(); i++)
        text += (i ? ", " : "") + row.features[i];
    return text;
}

// The result is read from the buffer as a terminated string, so len must be at least 1. The
// default leaves room for the longest report, that of allOnes.
std::string details(const BrandSource &brand, size_t len = 8192)
{
    std::vector<char> buf(len);
    cpuiDetails(buf.data(), buf.size(), brand.source());
    return buf.data();
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Failure messages then show the row's name instead of its raw bytes.
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class Reports : public ::testing::TestWithParam<Row> {
protected:
    // The reports read the global cpuInfo, so each row is copied there before its test. Nothing is
    // decoded; the brand string alone comes from a CpuidSource.
    void SetUp() override { cpuInfo = GetParam().record; }
};

TEST_P(Reports, SummaryAndFullReportAreExact)
{
    char describe[128];
    cpuDescribe(describe, sizeof describe);
    EXPECT_STREQ(describe, GetParam().describe);
    EXPECT_EQ(details(BrandSource{GetParam().brand}), fullReport(GetParam()));
}

// What each buffer size keeps of text: the first len - 1 characters,
// terminated, and nothing written outside the buffer.
void expectCutsOf(const std::string &text, void (*write)(char *, size_t))
{
    constexpr size_t kGuard = 16;
    const size_t full = text.size() + 1;
    // The sizes go around the edges. For a text of 61 characters full is 62: 61 bytes keep 60
    // characters, while 62 and 63 bytes keep them all.
    for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{63}, size_t{64}, full - 1, full,
                       full + 1}) {
        // The buffer under test lies between two guards of 16 '#' bytes, so that a write on either
        // side of it is noticed. The writer gets the address after the first guard and the length
        // without the guards.
        std::vector<char> area(len + 2 * kGuard, '#');
        write(area.data() + kGuard, len);
        const std::string before(area.begin(), area.begin() + kGuard);
        const std::string after(area.end() - kGuard, area.end());
        EXPECT_EQ(before, std::string(kGuard, '#')) << "wrote before a buffer of " << len;
        EXPECT_EQ(after, std::string(kGuard, '#')) << "wrote past a buffer of " << len;
        if (len == 0) {
            // Without room for a terminator there is no string to compare, so this size ends here.
            EXPECT_EQ(area[kGuard], '#') << "a buffer of 0 bytes was written";
            continue;
        }
        const size_t kept = std::min(len - 1, text.size());
        EXPECT_EQ(std::string(area.data() + kGuard), text.substr(0, kept)) << len;
    }
}

TEST_P(Reports, ShortBuffersKeepATerminatedPrefix)
{
    expectCutsOf(GetParam().describe, cpuDescribe);
    // The lambda below has to convert to a plain function pointer and so cannot capture; a static
    // variable is reachable without a capture. It is assigned in a statement of its own because a
    // static initializer would run for the first row only.
    static std::string brand;
    brand = GetParam().brand;
    expectCutsOf(fullReport(GetParam()), [](char *buf, size_t len) {
        // The temporary BrandSource lives until the end of the full expression, so the pointer
        // inside its source stays valid throughout the call.
        cpuiDetails(buf, len, BrandSource{brand}.source());
    });
}

INSTANTIATE_TEST_SUITE_P(Processors, Reports, ::testing::ValuesIn(rows()),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so "Intel 6/58, brand 4" becomes "Intel_6_58__brand_4". Row
                             // names must still differ after this replacement, since duplicate
                             // names are rejected.
                             std::string name;
                             for (const char *p = info.param.name; *p; p++)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ReportNames, BrandIndexSelectsTheBrand)
{
    struct Case {
        s4 index;
        const char *brand;  // nullptr: no brand
    };
    const Case cases[] = {
        {0, nullptr}, {1, "Celeron processor"}, {4, ""}, {8, "Intel Pentium 4 processor"},
        {9, nullptr}, {255, nullptr},
    };
    for (const Case &c : cases) {
        cpuInfo = harpertown();
        // The brand index is the low byte of EBX, which is 0 in the base value: index 8 gives
        // 0x03040808. Index 4 yields an empty name, which is not the same as the null of an index
        // without a brand.
        cpuInfo.features_ebx = static_cast<s4>(0x03040800 | c.index);
        if (c.brand == nullptr)
            EXPECT_EQ(cpuGetBrand(), nullptr) << c.index;
        else
            EXPECT_STREQ(cpuGetBrand(), c.brand) << c.index;
    }
}

TEST(ReportNames, FamilyAndModelNamesFollowVendorAndFamily)
{
    struct Case {
        const char *name;
        CPUInfo record;
        const char *family, *model;  // nullptr: no name at all
    };
    // Changes the two fields on a copy and leaves the signature as it was, so the names must come
    // from family and model alone.
    auto withModel = [](CPUInfo c, s4 family, s4 model) {
        c.family = family;
        c.model = model;
        return c;
    };
    // For Intel family 6 the family name is looked up by model, so 6/46 gives "Nehalem-EX" twice
    // and 6/47, past the table, gives null for both. The model names do not ask for the vendor: an
    // AMD 6/23 is called "Core 2". AMD family 1 has an entry that is empty, hence "" and not null.
    const Case cases[] = {
        {"Intel 15", withModel(harpertown(), 15, 2), "Pentium 4", nullptr},
        {"Intel 5/0", withModel(harpertown(), 5, 0), "Pentium", "60/66"},
        {"Intel 5/-1 reads index 0", withModel(harpertown(), 5, -1), "Pentium", "60/66"},
        {"Intel 5/4 beyond the table", withModel(harpertown(), 5, 4), "Pentium", nullptr},
        {"Intel 6/46", withModel(harpertown(), 6, 46), "Nehalem-EX", "Nehalem-EX"},
        {"Intel 6/47 beyond the table", withModel(harpertown(), 6, 47), nullptr, nullptr},
        {"Intel 4 has no model names", withModel(harpertown(), 4, 1), "486", nullptr},
        {"Intel 16 beyond the table", withModel(harpertown(), 16, 1), nullptr, nullptr},
        {"AMD 6/23", withModel(amdK5(), 6, 23), "Athlon/AthlonXP", "Core 2"},
        {"AMD 16", withModel(amdK5(), 16, 2), "Opteron QC/Phenom", nullptr},
        {"AMD 1 empty", withModel(amdK5(), 1, 2), "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cpuInfo = c.record;
        const char *family = cpuGetFamily(), *model = cpuGetModel();
        if (c.family == nullptr)
            EXPECT_EQ(family, nullptr);
        else
            EXPECT_STREQ(family, c.family);
        if (c.model == nullptr)
            EXPECT_EQ(model, nullptr);
        else
            EXPECT_STREQ(model, c.model);
    }
}

TEST(ReportNames, FeatureTablesNameEveryBitOfTheirRegister)
{
    // Bit 31 of leaf 1 EDX (pending break enable) is set on many Intel
    // processors and has no name; its entry exists and is empty.
    EXPECT_EQ(std::size(feature_edx_id), 32u);
    // The index is the bit number. An unnamed bit needs its empty entry, because leaving it out
    // would shift the names after it to the wrong bits.
    EXPECT_STREQ(feature_edx_id[31], "");
    EXPECT_STREQ(feature_edx_id[29], "Thermal Monitor");
    EXPECT_STREQ(feature_ecx_id[31], "Running on Hypervisor");
    EXPECT_STREQ(features_extended_ecx_id[1], "Core multi-processor leagacy mode");
    EXPECT_STREQ(features_extended_edx_id[29], "Intel 64 Architecture");
    // Compares addresses, not text: the entry for a family is the model table itself. Families 0
    // to 4 have none, which is why the Intel 4 case above expects no model name.
    EXPECT_EQ(model_id[5], model_id_pentium);
    EXPECT_EQ(model_id[6], model_id_pentiumpro);
    for (int family = 0; family < 5; family++)
        EXPECT_EQ(model_id[family], nullptr) << family;
}

TEST(ExtendedBrandString, NeedsRoomForFortyEightCharacters)
{
    const BrandSource brand{"Genuine brand text"};
    char ebs[64];
    memset(ebs, '#', sizeof ebs);
    // The brand can fill 48 bytes and needs one more for the terminator, so 49 is the smallest
    // buffer that is written at all.
    cpuiExtendedBrandString(ebs, 48, brand.source());
    EXPECT_EQ(ebs[0], '#') << "a 48-byte buffer is left alone";
    cpuiExtendedBrandString(ebs, 49, brand.source());
    EXPECT_STREQ(ebs, "Genuine brand text");
    EXPECT_EQ(ebs[49], '#');
    // A default BrandSource reports no brand leaves. The buffer is still written, so the text of
    // the call before is replaced by an empty string.
    cpuiExtendedBrandString(ebs, sizeof ebs, BrandSource{}.source());
    EXPECT_STREQ(ebs, "");
}

}  // namespace
