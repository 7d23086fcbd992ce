// SPDX-License-Identifier: Apache-2.0
// CPUID decoding over register sets of Intel and AMD processors, so that
// both vendors' paths are covered on any machine.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "osal_cpu_x86_internal.h"

namespace {

using Leaf = std::pair<u4, u4>; // leaf, subleaf

// A processor as a table of CPUID answers; leaves it lacks answer zeros.
// It remembers which leaves were asked.
struct Fixture {
    std::map<Leaf, CpuidRegs> leaves;
    // Mutable because answer sees the fixture through a const pointer. It collects leaf numbers
    // without their subleaves.
    mutable std::set<u4> asked;

    // The source carries a plain pointer to this fixture, so the fixture must outlive each decode
    // that uses it.
    CpuidSource source() const { return CpuidSource{answer, this}; }

    // The leaf is noted before the lookup, so that one missing from the table is recorded as well.
    static CpuidRegs answer(const void *context, u4 leaf, u4 subleaf)
    {
        const auto *f = static_cast<const Fixture *>(context);
        f->asked.insert(leaf);
        const auto it = f->leaves.find({leaf, subleaf});
        return it == f->leaves.end() ? CpuidRegs{0, 0, 0, 0} : it->second;
    }
};

// Leaf 0 spells the vendor in EBX, EDX, ECX, lowest byte first, whereas these records list EAX,
// EBX, ECX, EDX; the last two words therefore stand in swapped order. The word 0x756e6547 is
// "Genu". EAX is left 0 for withMax to fill in.
constexpr CpuidRegs kIntelVendor = {0, 0x756e6547, 0x6c65746e, 0x49656e69};
constexpr CpuidRegs kAmdVendor = {0, 0x68747541, 0x444d4163, 0x69746e65};

// Takes the vendor by value, so the shared constants stay as they are. EAX of leaf 0 is the
// highest standard leaf, the limit that decoding has to respect.
CpuidRegs withMax(CpuidRegs vendor, u4 max)
{
    vendor.eax = max;
    return vendor;
}

// Xeon E5450 (Harpertown): family 6, model 23, four cores, no invariant
// counter.
Fixture harpertown()
{
    Fixture f;
    f.leaves[{0, 0}] = withMax(kIntelVendor, 0xD);
    // Signature 0x00010676 reads from the right as stepping 6, model 7, family 6 and, further
    // left, extended model 1, so the model is 1 * 16 + 7 = 23. In EBX the byte 0x04 is the number
    // of logical ids and 0x08 the CLFLUSH size in units of 8 bytes.
    f.leaves[{1, 0}] = {0x00010676, 0x03040800, 0x0408e3bd, 0xbfebfbff};
    // Bits 31 to 26 of EAX hold the cores per package less one: 0x0C000121 >> 26 is 3, so four
    // cores.
    f.leaves[{4, 0}] = {0x0C000121, 0x01c0003f, 0x0000003f, 0x00000001};
    f.leaves[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
    f.leaves[{0x80000001, 0}] = {0, 0, 0x00000001, 0x20100800};
    f.leaves[{0x80000007, 0}] = {0, 0, 0, 0};
    f.leaves[{0x80000008, 0}] = {0x00003026, 0, 0, 0};
    return f;
}

// Xeon X5550 (Nehalem-EP): family 6, model 26, 16 logical ids and 8 cores
// per package as reported, invariant counter.
Fixture nehalem()
{
    Fixture f;
    f.leaves[{0, 0}] = withMax(kIntelVendor, 0xB);
    f.leaves[{1, 0}] = {0x000106A5, 0x00100800, 0x009ce3bd, 0xbfebfbff};
    // Here 0x1C004121 >> 26 is 7, so eight cores, against the 16 logical ids (0x10) in EBX of leaf
    // 1.
    f.leaves[{4, 0}] = {0x1C004121, 0x01c0003f, 0x0000003f, 0};
    f.leaves[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
    f.leaves[{0x80000001, 0}] = {0, 0, 0x00000001, 0x28100800};
    // Bit 8 of EDX in this leaf marks the invariant counter.
    f.leaves[{0x80000007, 0}] = {0, 0, 0, 0x00000100};
    return f;
}

// Opteron 2356 (Barcelona, family 10h): base family 15 plus extended 1.
Fixture barcelona()
{
    Fixture f;
    f.leaves[{0, 0}] = withMax(kAmdVendor, 0x5);
    f.leaves[{1, 0}] = {0x00100F42, 0x02040800, 0x00802009, 0x178bfbff};
    f.leaves[{0x80000000, 0}] = {0x8000001B, 0x68747541, 0x444d4163, 0x69746e65};
    f.leaves[{0x80000001, 0}] = {0x00100F42, 0x10001d64, 0x000007ff, 0xefd3fbff};
    f.leaves[{0x80000007, 0}] = {0, 0, 0, 0x000001f9};
    // AMD gives its cores per package less one in the low byte of ECX: 3 means four.
    f.leaves[{0x80000008, 0}] = {0x00003030, 0, 0x00000003, 0};
    return f;
}

// Decodes f into the process record, so that the queries answer for it.
void become(const Fixture &f)
{
    // The record is one global shared by the tests, so it is cleared first; otherwise a field that
    // decoding skips would keep the value of the previous processor.
    cpuInfo = CPUInfo{};
    cpuiDecode(&cpuInfo, f.source());
}

// f with leaf 1's signature replaced: the family and model fields.
Fixture withSignature(Fixture f, u4 baseFamily, u4 extFamily, u4 baseModel,
                      u4 extModel)
{
    // The fields are packed at their CPUID positions with a fixed stepping of 2. Family 6, model
    // 0xD and extended model 1 give 0x000106D2, which decodes to model 29. f is a copy, so the
    // caller's fixture is unchanged.
    f.leaves[{1, 0}].eax = (extFamily << 20) | (extModel << 16) | (baseFamily << 8) |
                           (baseModel << 4) | 0x2;
    return f;
}

TEST(CpuidIntel, HarpertownDecodes)
{
    become(harpertown());
    EXPECT_TRUE(cpuIsInitialized());
    EXPECT_STREQ(cpuGetVendor(), "GenuineIntel");
    EXPECT_TRUE(cpuIsGenuineIntel());
    EXPECT_FALSE(cpuIsAuthenticAMD());
    EXPECT_EQ(cpuInfo.maxStandardFn, 0xDu);
    EXPECT_EQ(cpuInfo.maxExtendedFn, 0x80000008u);
    EXPECT_EQ(cpuInfo.family, 6);
    EXPECT_EQ(cpuInfo.model, 23);
    EXPECT_EQ(cpuInfo.stepping, 6);
    EXPECT_EQ(cpuInfo.extended_model, 1);
    EXPECT_EQ(cpuInfo.extended_family, 0);
    EXPECT_EQ(cpuInfo.type, 0);
    EXPECT_EQ(cpuInfo.signature, 0x00010676);
    EXPECT_EQ(cpuInfo.features_ebx, 0x03040800);
    EXPECT_EQ(cpuInfo.features_extended_edx, 0x20100800);
    EXPECT_EQ(cpuGetClflushSize(), 8u);

    EXPECT_TRUE(cpuHasCoreArch());
    // This query and cpuIsNehalem ask different things: model 23 passes the first and fails the
    // second.
    EXPECT_TRUE(cpuHasNehalemArch());
    EXPECT_TRUE(cpuIsHarpertown());
    EXPECT_FALSE(cpuIsNehalem());
    EXPECT_FALSE(cpuIsDunnington());
    EXPECT_FALSE(cpuHasNetBurst());
    EXPECT_FALSE(cpuHasInvariantTSC());

    EXPECT_TRUE(cpuHasSSE());
    EXPECT_TRUE(cpuHasSSE2());
    EXPECT_TRUE(cpuHasSSE3());
    EXPECT_TRUE(cpuHasSSSE3());
    // ECX 0x0408e3bd has bit 19 set for SSE4.1 and bits 20 and 23 clear, hence neither SSE4.2 nor
    // POPCNT below.
    EXPECT_TRUE(cpuHasSSE4_1());
    EXPECT_FALSE(cpuHasSSE4_2());
    EXPECT_FALSE(cpuHasPopCount());
    EXPECT_FALSE(cpuHasSSE4A());
    EXPECT_FALSE(cpuIsRunningHypervisor());
    EXPECT_TRUE(cpuHasClflush());

    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDs, 4);
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDsInPackage, 4);
    // Sockets are the logical ids divided by the cores per package, 4 / 4. Cores and hardware
    // threads stay 0 after decoding alone.
    EXPECT_EQ(cpuGetSockets(), 1);
    EXPECT_EQ(cpuGetCores(), 0);
    EXPECT_EQ(cpuGetHWThreads(), 0);
    EXPECT_EQ(cpuGetSelfModifyingStoreAtomicRegionSize(), 64u);
    EXPECT_EQ(cpuGetNotSupportedMessage(), nullptr);
}

TEST(CpuidIntel, NehalemWithSixteenLogicalIdsAndEightCoresHasTwoSockets)
{
    become(nehalem());
    EXPECT_EQ(cpuInfo.model, 26);
    EXPECT_TRUE(cpuIsNehalem());
    EXPECT_FALSE(cpuIsHarpertown());
    EXPECT_TRUE(cpuHasSSE4_2());
    EXPECT_TRUE(cpuHasPopCount());
    EXPECT_TRUE(cpuHasInvariantTSC());
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDs, 16);
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDsInPackage, 8);
    EXPECT_EQ(cpuGetSockets(), 2);
}

TEST(CpuidAmd, BarcelonaDecodes)
{
    become(barcelona());
    EXPECT_STREQ(cpuGetVendor(), "AuthenticAMD");
    EXPECT_TRUE(cpuIsAuthenticAMD());
    EXPECT_FALSE(cpuIsGenuineIntel());
    // Base family 15 plus extended family 1.
    EXPECT_EQ(cpuInfo.family, 16);
    EXPECT_EQ(cpuInfo.extended_family, 1);
    EXPECT_EQ(cpuInfo.model, 4);
    EXPECT_TRUE(cpuIsAMD10H());
    EXPECT_FALSE(cpuHasK8());
    EXPECT_FALSE(cpuIsAMD11H());
    EXPECT_FALSE(cpuHasCoreArch());
    EXPECT_TRUE(cpuHasSSE4A());
    EXPECT_TRUE(cpuHasPopCount());
    EXPECT_FALSE(cpuHasSSSE3());
    EXPECT_TRUE(cpuHasInvariantTSC());
    EXPECT_EQ(cpuInfo.features_extended_ecx, 0x000007ff);
    // Cores per package from leaf 0x80000008.
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDs, 4);
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDsInPackage, 4);
    EXPECT_EQ(cpuGetSockets(), 1);
    // Harpertown has the same CLFLUSH byte of 0x08 but gives 64, so the answer does not follow
    // from that byte alone.
    EXPECT_EQ(cpuGetSelfModifyingStoreAtomicRegionSize(), 8u);
}

TEST(CpuidAmd, WithoutClflushTheAtomicRegionIsTheCacheLine)
{
    Fixture f = barcelona();
    f.leaves[{1, 0}].edx &= ~static_cast<u4>(CLFLUSH_FLAG);
    become(f);
    EXPECT_EQ(cpuGetSelfModifyingStoreAtomicRegionSize(), 64u);
}

// Each row takes the vendor from its base fixture and the family and model from the four numbers,
// as in 15 + 2 = 17. The Core flag follows single models rather than a range: on Intel 15, 29, 44
// and 46 have it, while 22 and 27 do not. The last row gives an AMD processor model 23, which is a
// Core model on Intel, and expects no flag.
TEST(CpuidArchitecture, FamilyAndModelSelectTheFlags)
{
    struct Case {
        const char *name;
        Fixture base;
        u4 baseFamily, extFamily, baseModel, extModel;
        bool core, netBurst, k8, amd10h, amd11h;
    };
    const Case cases[] = {
        {"Intel 6/15", harpertown(), 6, 0, 0xF, 0, true, false, false, false, false},
        {"Intel 6/29", harpertown(), 6, 0, 0xD, 1, true, false, false, false, false},
        {"Intel 6/44", harpertown(), 6, 0, 0xC, 2, true, false, false, false, false},
        {"Intel 6/46", harpertown(), 6, 0, 0xE, 2, true, false, false, false, false},
        {"Intel 6/27", harpertown(), 6, 0, 0xB, 1, false, false, false, false, false},
        {"Intel 6/22", harpertown(), 6, 0, 0x6, 1, false, false, false, false, false},
        {"Intel 15", harpertown(), 15, 0, 0x4, 0, false, true, false, false, false},
        {"AMD 15", barcelona(), 15, 0, 0x4, 0, false, false, true, false, false},
        {"AMD 16", barcelona(), 15, 1, 0x2, 0, false, false, false, true, false},
        {"AMD 17", barcelona(), 15, 2, 0x3, 0, false, false, false, false, true},
        {"AMD 6/23", barcelona(), 6, 0, 0x7, 1, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        become(withSignature(c.base, c.baseFamily, c.extFamily, c.baseModel, c.extModel));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cpuHasCoreArch(), c.core);
        EXPECT_EQ(cpuHasNetBurst(), c.netBurst);
        EXPECT_EQ(cpuHasK8(), c.k8);
        EXPECT_EQ(cpuIsAMD10H(), c.amd10h);
        EXPECT_EQ(cpuIsAMD11H(), c.amd11h);
    }
    become(withSignature(harpertown(), 6, 0, 0xD, 1));
    EXPECT_TRUE(cpuIsDunnington());
}

TEST(CpuidPackage, WithoutHyperThreadingFlagOneSocketAndOneOfEach)
{
    for (Fixture f : {nehalem(), barcelona()}) {
        // EBX still reports several logical ids, but without the HTT flag they must not count. The
        // loop variable is a copy, so the edit stays local.
        f.leaves[{1, 0}].edx &= ~static_cast<u4>(HTT_FLAG);
        become(f);
        EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDs, 1) << cpuGetVendor();
        EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDsInPackage, 1);
        EXPECT_EQ(cpuGetSockets(), 1);
    }
}

TEST(CpuidPackage, NetBurstStartsWithOneSocket)
{
    Fixture f = withSignature(nehalem(), 15, 0, 4, 0);
    // Dividing would give 16 / 1 = 16 sockets; for NetBurst the count must remain 1.
    f.leaves[{4, 0}].eax = 0; // one core per package, 16 logical ids
    become(f);
    EXPECT_TRUE(cpuHasNetBurst());
    EXPECT_EQ(cpuGetSockets(), 1);
}

TEST(CpuidLeaves, NoLeafBeyondTheReportedMaximaIsRead)
{
    Fixture f = harpertown();
    f.leaves[{0, 0}].eax = 1;                 // no leaf 4
    f.leaves[{0x80000000, 0}].eax = 0x80000000; // no extended leaves
    become(f);
    // become takes f by reference, so the leaves asked are noted in this very f. Leaf 0x80000000
    // has to be read to learn that nothing lies above it. The fixture still holds data for leaves
    // 4 and 0x80000001, so reading them would also show in the fields.
    EXPECT_EQ(f.asked, (std::set<u4>{0, 1, 0x80000000}));
    EXPECT_EQ(cpuInfo.features_extended_ecx, 0);
    EXPECT_EQ(cpuInfo.features_extended_edx, 0);
    EXPECT_FALSE(cpuHasInvariantTSC());
    // With HTT but without leaf 4 the package has one core as far as
    // CPUID tells.
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDs, 4);
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDsInPackage, 1);
    EXPECT_EQ(cpuGetSockets(), 4);
}

TEST(CpuidLeaves, OtherVendorsAreNeitherIntelNorAmd)
{
    Fixture f = nehalem();
    // "HygonGenuine", an AMD-derived design with its own vendor string.
    f.leaves[{0, 0}] = {0xD, 0x6f677948, 0x656e6975, 0x6e65476e};
    become(f);
    EXPECT_STREQ(cpuGetVendor(), "HygonGenuine");
    EXPECT_FALSE(cpuIsGenuineIntel());
    EXPECT_FALSE(cpuIsAuthenticAMD());
    EXPECT_FALSE(cpuHasCoreArch());
    // Leaf 4 of this fixture still tells of eight cores; the 1 shows that the count is not taken
    // from it for this vendor.
    EXPECT_EQ(cpuInfo.cpuidASICMaxLogicalProcIDsInPackage, 1);
}

TEST(CpuidSupport, MessagesNameTheMissingFeature)
{
    struct Case {
        u4 clearEdx;
        const char *message;
    };
    // SSE2 is tested before CMOV: with both bits cleared the SSE2 message comes. FPU and CMOV
    // share one message, and the first row clears nothing and expects none.
    const Case cases[] = {
        {0, nullptr},
        {SSE2_FLAG | CMOV_FLAG,
         "Your CPU does not support the SSE2 instruction set required to run Velmo."},
        {SSE2_FLAG,
         "Your CPU does not support the SSE2 instruction set required to run Velmo."},
        {CMOV_FLAG, "Velmo needs at least on die FPU and CMOV instructions to run."},
        {FPU_FLAG, "Velmo needs at least on die FPU and CMOV instructions to run."},
    };
    for (const Case &c : cases) {
        Fixture f = harpertown();
        f.leaves[{1, 0}].edx &= ~c.clearEdx;
        become(f);
        const char *message = cpuGetNotSupportedMessage();
        if (c.message == nullptr)
            EXPECT_EQ(message, nullptr);
        else
            EXPECT_STREQ(message, c.message) << std::hex << c.clearEdx;
    }
}

TEST(CpuSystemInit, SecondCallChangesNothing)
{
    cpuSystemInit();
    // What the topology code completes later.
    cpuInfo.htIsEnabled = true;
    // Values set by hand between the calls: if the second call decoded again and reset them, the
    // record would no longer match the copy.
    cpuInfo.noOfCores = 7;
    cpuInfo.noOfSockets = 3;
    const CPUInfo before = cpuInfo;
    cpuSystemInit();
    EXPECT_EQ(memcmp(&before, &cpuInfo, sizeof before), 0);
}

TEST(ApicSplit, MaskAndShiftDivideTheInitialApicId)
{
    u1 phy = 0xAA, log = 0xAA;
    // Before the topology is known: everything is the package number.
    cpuiDecodeCPUId(&phy, &log, 0x0B040800);
    EXPECT_EQ(phy, 0x0B);
    EXPECT_EQ(log, 0);

    // Four logical processors per package: two low bits.
    cpuiPhyIdMask = 0xFC;
    cpuiPhyIdShift = 2;
    cpuiDecodeCPUId(&phy, &log, 0x0B040800);
    // 0x0B is 1011 in binary. Masked with 0xFC it is 8, and 8 >> 2 is package 2; the two low bits
    // give logical number 3.
    EXPECT_EQ(phy, 2);
    EXPECT_EQ(log, 3);
    // Mask and shift are globals, so the values for an unknown topology are put back for whatever
    // test runs next.
    cpuiPhyIdMask = 0xFF;
    cpuiPhyIdShift = 0;
}

}  // namespace
