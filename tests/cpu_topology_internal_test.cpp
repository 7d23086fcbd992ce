// SPDX-License-Identifier: Apache-2.0
// The hyper-threading decision and the layout count on fake machines: a
// scratch directory stands in for /proc/stat, /proc/cpuinfo, the kernel's
// SMT state and the cpuid devices (regular files answer a read at offset 1
// as the devices do), and records written into cpuInfo stand in for the
// processor. Every row runs in a process of its own.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "osal_cpu_x86_internal.h"
#include "osal_internal.h"
#include "support/scratch_dir.h"
#include "sysinfo_internal.h"

namespace {

namespace fs = std::filesystem;

// One log call, already formatted. The tests compare the text, and use the module to tell the
// summary from the register dump.
struct Printed {
    LogModule module;
    MsgLevel level;
    std::string text;
};
// Global because the log hook is a plain function pointer and can't carry a fixture. SetUp empties
// it, and a test that initializes several times must clear it between runs.
std::vector<Printed> printed;

// Installed as _logforceprintv. The arguments are valid only during the call, so the text is
// formatted at once; anything beyond 1023 characters is cut.
void capture(logger *, LogModule module, MsgLevel level, const char *fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    printed.push_back({module, level, text});
}

// No brand string: the highest extended leaf is 0x80000000.
CpuidRegs noBrand(const void *, u4, u4) { return {0x80000000, 0, 0, 0}; }
const CpuidSource kNoBrand{noBrand, nullptr};

// An Intel processor with the HTT flag, logical ids and cores per package
// as given.
CPUInfo intel(s4 logical, s4 cores)
{
    CPUInfo c{};
    c.initialized = true;
    strcpy(c.vendor_id, "GenuineIntel");
    c.isGenuineIntel = true;
    c.family = 6;
    c.model = 26;
    c.signature = 0x000106A5;
    c.features_edx = HTT_FLAG | SSE2_FLAG | SSE_FLAG | FPU_FLAG | CMOV_FLAG;
    // The logical id count sits from bit 16 up: 16 gives 0x00100000, and 2 gives the 0x00020000
    // seen in the register dump below.
    c.features_ebx = logical << 16;
    c.cpuidASICMaxLogicalProcIDs = logical;
    c.cpuidASICMaxLogicalProcIDsInPackage = cores;
    // A starting value only, and cores must not be zero. For intel(16, 8) it is 2, yet the
    // decision rows expect 1 socket afterwards, which shows that the layout count replaces it.
    c.noOfSockets = logical / cores;
    return c;
}

// Works on a copy, so the record passed in keeps its flag. Both counts drop to 1 along with the
// flag, which leaves no id bits to split off; the row that uses it expects mask 0xFF and shift 0.
CPUInfo withoutHTT(CPUInfo c)
{
    c.features_edx &= ~HTT_FLAG;
    c.cpuidASICMaxLogicalProcIDs = c.cpuidASICMaxLogicalProcIDsInPackage = 1;
    return c;
}

// The Intel record with another vendor: the HTT flag and the 16 logical ids stay. The expected
// mask 0xFF and shift 0 for this record therefore follow from the vendor, not from missing
// capability.
CPUInfo amd()
{
    CPUInfo c = intel(16, 8);
    strcpy(c.vendor_id, "AuthenticAMD");
    c.isGenuineIntel = false;
    c.isAuthenticAMD = true;
    c.family = 16;
    return c;
}

// A cpuid device: leaf 1 of processor cpu with initial APIC id apic, cut
// to bytes (17 is the whole answer after the byte at offset 0).
struct Device {
    int cpu;
    u4 apic;
    // 17 is the byte at offset 0 plus four registers of 4 bytes. A row with 10 leaves 9 bytes from
    // offset 1 on, too few for the 16 of an answer.
    size_t bytes = 17;
};

// The initial APIC id fills the top byte and the rest is constant: id 0x12 gives 0x12100800.
u4 leaf1Ebx(u4 apic) { return apic << 24 | 0x00100800; }

// Redirects the system files to a scratch directory and the log to capture(), then puts the
// globals back. A test writes its files and fills cpuInfo before it calls the code under test,
// since both are read during that call.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        velmo::sysinfo::systemRoot = root.path().c_str();
        printed.clear();
        saved = _logforceprintv;
        _logforceprintv = capture;
        _logLevels[DBG_CPUINFO] = MSG_INFO;
        // The register dump stays quiet by default, so a test that wants to see it has to raise
        // this level itself.
        _logLevels[DBG_CPUID] = MSG_WARN;
    }
    void TearDown() override
    {
        _logforceprintv = saved;
        _logLevels[DBG_CPUINFO] = MSG_WARN;
        velmo::sysinfo::systemRoot = "";
        // 0xFF with shift 0 treats the whole APIC id as the physical part. Rows without a split
        // expect these same values.
        cpuiPhyIdMask = 0xFF;
        cpuiPhyIdShift = 0;
    }

    void put(const std::string &path, const std::string &text)
    {
        // Deep paths such as the SMT state file start out with none of their directories, so these
        // are made first.
        fs::create_directories(fs::path(root / path).parent_path());
        writeWholeFile(root / path, text);
    }

    // The first line is the total over all processors and carries no number, so it must not be
    // counted: four numbered lines have to be reported as 4 CPUs. The extra text goes after the
    // processor lines, where a wrongly split line could add one more.
    void putStat(const std::vector<int> &cpus, const std::string &extra = "")
    {
        std::string text = "cpu  100 0 200 3000 0 0 0 0 0 0\n";
        for (int n : cpus)
            text += "cpu" + std::to_string(n) + " 10 0 20 300 0 0 0 0 0 0\n";
        put("/proc/stat", text + extra + "ctxt 12345\nbtime 1700000000\n");
    }

    void putDevice(const Device &d)
    {
        const u4 regs[4] = {0x000106A5, leaf1Ebx(d.apic), 0x009ce3bd, 0xbfebfbff};
        // One filler byte moves the registers to offset 1, where leaf 1 is read. They follow in
        // the order eax, ebx, ecx, edx, and the cut comes last so that a short device still begins
        // with valid data.
        std::string bytes(1, '\0');
        bytes.append(reinterpret_cast<const char *>(regs), sizeof regs);
        put("/dev/cpu/" + std::to_string(d.cpu) + "/cpuid", bytes.substr(0, d.bytes));
    }

    // processor lines 0 to threads - 1, each block with siblings and cores
    // when they are not negative.
    void putCpuinfo(int threads, int siblings, int cores, const std::string &extra = "")
    {
        std::string text;
        for (int n = 0; n < threads; n++) {
            text += "processor\t: " + std::to_string(n) + "\nvendor_id\t: GenuineIntel\n";
            if (siblings >= 0)
                text += "siblings\t: " + std::to_string(siblings) + "\n";
            if (cores >= 0)
                text += "cpu cores\t: " + std::to_string(cores) + "\n";
            text += extra + "\n";
        }
        put("/proc/cpuinfo", text);
    }

    // The messages of module cpuinfo before the summary report.
    std::vector<std::string> decisionMessages() const
    {
        std::vector<std::string> texts;
        for (const Printed &p : printed) {
            // Stops at the first report line instead of skipping it, so a decision message printed
            // after the report would be missing from the result and fail the comparison. When only
            // the layout is counted there is no report, and everything captured is returned.
            if (p.module != DBG_CPUINFO || p.text.rfind("CPU:", 0) == 0)
                break;
            texts.push_back(p.text);
        }
        return texts;
    }

    ScratchDir root;
    log_print_function saved = nullptr;
};

// ---- The decision -------------------------------------------------------

struct Machine {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    CPUInfo record;
    // The rows fix an order of precedence: forcing on wins over forcing off, forcing off wins over
    // following the hardware, and a processor count of 1 wins even over forcing on. Forcing on has
    // no effect on the AMD record.
    CpuInitFlags flags;
    // Handed to cpuiInitWith and independent of the processors listed in /proc/stat:
    // SingleProcessorDisables passes 1 while the file lists four.
    s4 processors;
    // An absent file and a short list differ. Without the file there is no answer and
    // hyper-threading is guessed to be on; with one processor listed the answer is no, and its
    // device isn't even read.
    std::optional<std::vector<int>> statCpus;  // nullopt: no /proc/stat
    std::vector<Device> devices;
    // When this file holds 0 or 1 the devices aren't consulted, so those rows expect no "Trying to
    // read" lines. Any other content, such as the 2 in one row, falls back to /proc/stat and the
    // devices.
    const char *smtActive;  // nullptr: no such file
    std::string statExtra;
    // What cpuInit decides, the split, and what it prints on the way.
    bool osSupport, enabled;
    // An APIC id splits into (id & mask) >> shift for the package and the remaining low bits for
    // the logical number. With 0xF0 and 4, id 0x12 is package 1, logical 2. The mask leaves room
    // for all logical ids: 16 of them take four bits, 2 take one bit and give 0xFE and 1.
    u1 mask, shift;
    // Compared whole and in order, so a message too many, too few or out of place fails the row.
    std::vector<std::string> messages;
};

const char kGuess[] = "Could not properly determine HT support in OS, guessing it is enabled.\n";
const char kYesYesYes[] = "HT is: supported by the CPU, enabled by the OS, enabled in Velmo.";
const char kYesNoNo[] = "HT is: supported by the CPU, not enabled by the OS, not enabled in Velmo.";
const char kDetected4[] = "Detected SMP with 4 CPUs that support HT.";
const char kTrying[] = "Trying to determine if HT is enabled.";

std::string tryingCpu(int n) { return "Trying to read from /dev/cpu/" + std::to_string(n) + "/cpuid"; }
std::string failedCpu(int n)
{
    return "Warning: Failed to read from /dev/cpu/" + std::to_string(n) + "/cpuid";
}
// The split is passed in, not computed, so each row states its expectation independently of the
// code under test. For id 0x21, package 2 and logical 1 the text is "Read 0x21100800 Phy: 2 Log:
// 1".
std::string readApic(u4 apic, int phy, int log)
{
    char text[64];
    snprintf(text, sizeof text, "Read 0x%.8X Phy: %d Log: %d", leaf1Ebx(apic), phy, log);
    return text;
}

// /proc/stat with an "intr" line longer than a 512-byte buffer whose cut
// would start with "cpu7".
std::string longStatLine()
{
    std::string line = "intr 1";
    // The length grows from 6 in steps of 2, passes 510 and stops at 512; the resize then drops
    // the last digit. Exactly 511 characters are what a 512-byte buffer holds beside its
    // terminator, so "cpu7" would open the next piece. A reader fooled by that would report 3 CPUs
    // in a row that expects 2.
    while (line.size() < 511)
        line += " 0";
    line.resize(511);
    return line + "cpu7 0 0 0 0\n";
}

// Built once, on the first call, when the suite is instantiated. The records and lists below are
// copied into the rows, so a row can vary its record without touching the others.
const std::vector<Machine> &machines()
{
    // Nehalem's 16 logical ids and 8 cores per package: one thread bit, the
    // split takes four bits (mask 0xF0, shift 4).
    const CPUInfo nehalem = intel(16, 8);
    const std::vector<int> four = {0, 1, 2, 3};
    // The device rows depend on the thread bit. With 16 ids for 8 cores there are two threads per
    // core, so only bit 0 of the logical number marks a sibling. In SmtBitSet processor 1 has it,
    // and reading stops there: processors 2 and 3 appear in no message. In OnlyCoreBitsSet the
    // logical numbers are 0, 2, 0 and 2, bit 0 is never set, and all four devices are read before
    // the answer is no. One failed read ends in the guess, even after a good one.
    static const std::vector<Machine> table = {
        {"SmtBitSet", nehalem, 0, 4, four, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, nullptr, "",
         true, true, 0xF0, 4,
         {kDetected4, kTrying, tryingCpu(0), readApic(0, 0, 0), tryingCpu(1), readApic(1, 0, 1),
          kYesYesYes}},
        // Hyper-threading switched off in the firmware: even APIC ids, two
        // packages. The core bits of the logical number are no sibling.
        {"OnlyCoreBitsSet", nehalem, 0, 4, four,
         {{0, 0x00}, {1, 0x02}, {2, 0x10}, {3, 0x12}}, nullptr, "", false, false, 0xF0, 4,
         {kDetected4, kTrying, tryingCpu(0), readApic(0x00, 0, 0), tryingCpu(1),
          readApic(0x02, 0, 2), tryingCpu(2), readApic(0x10, 1, 0), tryingCpu(3),
          readApic(0x12, 1, 2), kYesNoNo}},
        {"DevicesUnreadable", nehalem, 0, 2, std::vector<int>{0, 1}, {}, nullptr, "", true,
         true, 0xF0, 4,
         {"Detected SMP with 2 CPUs that support HT.", kTrying, tryingCpu(0), failedCpu(0),
          tryingCpu(1), failedCpu(1), kGuess, kYesYesYes}},
        {"ShortDeviceFile", nehalem, 0, 2, std::vector<int>{0, 1}, {{0, 0}, {1, 1, 10}},
         nullptr, "", true, true, 0xF0, 4,
         {"Detected SMP with 2 CPUs that support HT.", kTrying, tryingCpu(0),
          readApic(0, 0, 0), tryingCpu(1), failedCpu(1), kGuess, kYesYesYes}},
        {"SparseProcessors", nehalem, 0, 3, std::vector<int>{0, 2, 5},
         {{0, 0}, {2, 2}, {5, 5}}, nullptr, "", true, true, 0xF0, 4,
         {"Detected SMP with 3 CPUs that support HT.", kTrying, tryingCpu(0),
          readApic(0, 0, 0), tryingCpu(2), readApic(2, 0, 2), tryingCpu(5), readApic(5, 0, 5),
          kYesYesYes}},
        {"LongStatLineIsOneLine", nehalem, 0, 2, std::vector<int>{0, 1}, {{0, 0}, {1, 2}},
         nullptr, longStatLine(), false, false, 0xF0, 4,
         {"Detected SMP with 2 CPUs that support HT.", kTrying, tryingCpu(0),
          readApic(0, 0, 0), tryingCpu(1), readApic(2, 0, 2), kYesNoNo}},
        {"OneOnlineProcessor", nehalem, 0, 2, std::vector<int>{0}, {{0, 1}}, nullptr, "",
         false, false, 0xF0, 4, {kYesNoNo}},
        {"NoProcStat", nehalem, 0, 2, std::nullopt, {}, nullptr, "", true, true, 0xF0, 4,
         {"Could not open /proc/stat for reading.", kGuess, kYesYesYes}},
        // The kernel's SMT state answers first and exactly.
        {"SmtActive", nehalem, 0, 4, four, {}, "1\n", "", true, true, 0xF0, 4,
         {"Read /sys/devices/system/cpu/smt/active: 1", kYesYesYes}},
        {"SmtInactiveWinsOverDevices", nehalem, 0, 4, four, {{0, 0}, {1, 1}}, "0\n", "",
         false, false, 0xF0, 4, {"Read /sys/devices/system/cpu/smt/active: 0", kYesNoNo}},
        {"SmtStateUnknownFallsBack", nehalem, 0, 2, std::vector<int>{0, 1}, {{0, 0}, {1, 1}},
         "2\n", "", true, true, 0xF0, 4,
         {"Detected SMP with 2 CPUs that support HT.", kTrying, tryingCpu(0),
          readApic(0, 0, 0), tryingCpu(1), readApic(1, 0, 1), kYesYesYes}},
        // Two logical ids and one core per package, and a processor with
        // logical number 1.
        {"TwoLogicalIdsOneCore", intel(2, 1), 0, 2, std::vector<int>{0, 1}, {{0, 0}, {1, 1}},
         nullptr, "", true, true, 0xFE, 1,
         {"Detected SMP with 2 CPUs that support HT.", kTrying, tryingCpu(0),
          readApic(0, 0, 0), tryingCpu(1), readApic(1, 0, 1), kYesYesYes}},
        // Processor numbers of 10 and more in full.
        {"TwoDigitProcessorNumbers", nehalem, 0, 2, std::vector<int>{10, 11},
         {{10, 0x20}, {11, 0x21}}, nullptr, "", true, true, 0xF0, 4,
         {"Detected SMP with 2 CPUs that support HT.", kTrying, tryingCpu(10),
          readApic(0x20, 2, 0), tryingCpu(11), readApic(0x21, 2, 1), kYesYesYes}},
        // The flags.
        {"AmdIgnoresForceEnabled", amd(), CPU_FORCE_HT_ENABLED, 4, four, {{0, 0}, {1, 1}},
         nullptr, "", false, false, 0xFF, 0, {}},
        {"UseHwWithDisabledIsDisabled", nehalem, CPU_FORCE_HT_USE_HW | CPU_FORCE_HT_DISABLED,
         4, four, {}, "1\n", "", true, false, 0xF0, 4,
         {"Read /sys/devices/system/cpu/smt/active: 1",
          "HT is: supported by the CPU, enabled by the OS, not enabled in Velmo."}},
        {"UseHwFollowsTheProcessor", nehalem, CPU_FORCE_HT_USE_HW, 4, four, {}, "0\n", "",
         false, true, 0xF0, 4,
         {"Read /sys/devices/system/cpu/smt/active: 0",
          "HT is: supported by the CPU, not enabled by the OS, enabled in Velmo.",
          "Warning: HT enabled even though OS does not seem to support it."}},
        {"UseOsChangesNothing", nehalem, CPU_FORCE_HT_USE_OS, 4, four, {}, "0\n", "", false,
         false, 0xF0, 4, {"Read /sys/devices/system/cpu/smt/active: 0", kYesNoNo}},
        {"ForceEnabledWithoutCapability", withoutHTT(nehalem), CPU_FORCE_HT_ENABLED, 4, four,
         {}, "1\n", "", false, true, 0xFF, 0,
         {"HT is: not supported by the CPU, not enabled by the OS, enabled in Velmo.",
          "Warning: HT enabled even though CPU does not seem to support it."}},
        {"ForceEnabledWinsOverDisabled", nehalem,
         CPU_FORCE_HT_ENABLED | CPU_FORCE_HT_DISABLED, 4, four, {}, "0\n", "", false, true,
         0xF0, 4,
         {"Read /sys/devices/system/cpu/smt/active: 0",
          "HT is: supported by the CPU, not enabled by the OS, enabled in Velmo.",
          "Warning: HT enabled even though OS does not seem to support it."}},
        {"SingleProcessorDisables", nehalem, CPU_FORCE_HT_ENABLED, 1, four, {}, "1\n", "",
         true, false, 0xF0, 4,
         {"Read /sys/devices/system/cpu/smt/active: 1",
          "Warning: Single CPU system, HT will now be disabled.",
          "HT is: supported by the CPU, enabled by the OS, not enabled in Velmo."}},
    };
    return table;
}

// Found by the test framework through the argument's namespace; without it a failing row would be
// shown as raw bytes instead of its name.
void PrintTo(const Machine &m, std::ostream *os) { *os << m.name; }

// FakeMachine already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Decision : public FakeMachine, public ::testing::WithParamInterface<Machine> {};

TEST_P(Decision, FollowsProcessorSystemAndFlags)
{
    const Machine &m = GetParam();
    if (m.statCpus)
        putStat(*m.statCpus, m.statExtra);
    for (const Device &d : m.devices)
        putDevice(d);
    if (m.smtActive != nullptr)
        put("/sys/devices/system/cpu/smt/active", m.smtActive);
    // The same for all rows, so the layout expected below is constant: 4 threads with 4 siblings
    // make 1 socket, and 2 cores per socket make 2 cores.
    putCpuinfo(4, 4, 2);
    // The call below reads the record and writes its results into it, so the record must be in
    // place first.
    cpuInfo = m.record;
    cpuiInitWith(m.flags, m.processors, kNoBrand);

    EXPECT_EQ(cpuInfo.htHasOSSupport, m.osSupport);
    EXPECT_EQ(cpuInfo.htIsEnabled, m.enabled);
    EXPECT_EQ(cpuHyperThreadingEnabled(), m.enabled);
    EXPECT_EQ(cpuiPhyIdMask, m.mask);
    EXPECT_EQ(cpuiPhyIdShift, m.shift);
    EXPECT_EQ(decisionMessages(), m.messages);
    // The layout is counted whatever the vendor.
    EXPECT_EQ(cpuGetHWThreads(), 4);
    EXPECT_EQ(cpuGetSockets(), 1);
    EXPECT_EQ(cpuGetCores(), 2);
    // With /proc/stat absent, the failure to open it is the first thing logged, and as a warning.
    // The assertion guards the index into an empty list.
    if (!m.statCpus) {
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed[0].level, MSG_WARN);
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, Decision, ::testing::ValuesIn(machines()),
                         [](const auto &info) { return std::string(info.param.name); });

using CpuInitAgain = FakeMachine;

TEST_F(CpuInitAgain, DecidesTheSameSplitAndAnswer)
{
    putStat({0, 1, 2, 3});
    for (u4 n = 0; n < 4; n++)
        putDevice({static_cast<int>(n), n});
    putCpuinfo(4, 4, 2);
    // Set once, outside the loop: the second round starts from the record and the split that the
    // first one left, and must not apply the split on top of itself.
    cpuInfo = intel(16, 8);
    for (int round = 0; round < 2; round++) {
        cpuiInitWith(0, 4, kNoBrand);
        EXPECT_EQ(cpuiPhyIdMask, 0xF0) << round;
        EXPECT_EQ(cpuiPhyIdShift, 4) << round;
        EXPECT_TRUE(cpuInfo.htHasOSSupport) << round;
        EXPECT_TRUE(cpuInfo.htIsEnabled) << round;
    }
    // A forced decision is taken back by the next call without the flag.
    cpuiInitWith(CPU_FORCE_HT_DISABLED, 4, kNoBrand);
    // Shows that the forced flag took effect; otherwise the return to true below would prove
    // nothing.
    EXPECT_FALSE(cpuInfo.htIsEnabled);
    cpuiInitWith(0, 4, kNoBrand);
    EXPECT_TRUE(cpuInfo.htIsEnabled);
}

using OperatingSystemSteps = FakeMachine;

TEST_F(OperatingSystemSteps, ExportedFormsAnswerAsCpuInitDoes)
{
    put("/sys/devices/system/cpu/smt/active", "1\n");
    // Starts at the opposite of the expected value, here and again below, so that passing proves
    // the function wrote to it.
    bool hasHT = false;
    EXPECT_TRUE(cpuiOSDepSetIfHTIsEnabledFromOS(&hasHT));
    EXPECT_TRUE(hasHT);
    // A null pointer is accepted and yields false, even though the SMT state file has an answer.
    EXPECT_FALSE(cpuiOSDepSetIfHTIsEnabledFromOS(nullptr));

    hasHT = true;
    EXPECT_FALSE(cpuiOSDepSetIfHTIsEnabledBySwitchingCPU(&hasHT));
    EXPECT_FALSE(hasHT);

    cpuInfo = intel(16, 8);
    putCpuinfo(8, 4, 2);
    // Called directly, without cpuiInitWith, so the 8 threads can come only from the file just
    // written.
    cpuiResolveSystemLayout();
    EXPECT_EQ(cpuGetHWThreads(), 8);
}

// A /proc/stat that opens but cannot be read (here a directory: every read
// fails) lists no processors; that is no answer, not a machine of one.
TEST_F(OperatingSystemSteps, UnreadableStatGivesNoAnswer)
{
    fs::create_directories(root / "proc/stat");
    // The return value says whether there is an answer and the variable says what it is. Starting
    // from true shows that the variable is cleared even when there is none.
    bool hasHT = true;
    EXPECT_FALSE(cpuiOSDepSetIfHTIsEnabledFromOS(&hasHT));
    EXPECT_FALSE(hasHT);
}

// ---- The layout -------------------------------------------------------

struct Layout {
    const char *name;
    std::optional<std::string> cpuinfo;  // nullopt: no /proc/cpuinfo
    // Matters where siblings are unknown: four processors then count as 4 cores without
    // hyper-threading and as 2 with it.
    bool htEnabled;
    // Totals for the machine, not per socket: 8 threads with 4 siblings give 2 sockets, and 2
    // cores in each give 4. No count falls below 1, so 2 threads with 8 siblings are still 1
    // socket, and the 4 cores claimed there are limited to the 2 threads.
    s4 threads, sockets, cores;
    // Expected whenever no usable siblings value is found: the line is absent, has no colon or is
    // negative, or the file itself is empty or absent.
    bool noSiblingsMessage;
};

// Blocks for processors 0 to n - 1 with the lines of each given.
std::string blocks(int n, const std::string &lines)
{
    std::string text;
    // The given lines must end with a newline; the one added here then makes the blank line that
    // separates blocks.
    for (int i = 0; i < n; i++)
        text += "processor\t: " + std::to_string(i) + "\n" + lines + "\n";
    return text;
}

// A flags line longer than an 80-byte buffer whose cut would start with
// "processor".
std::string longFlagsLine()
{
    std::string line = "flags\t\t: fpu";
    // The length grows from 12 in steps of 4 to 80 and is cut to 79, which is what an 80-byte
    // buffer holds beside its terminator. The false "processor" would then start the next piece
    // and raise the thread count above the 4 that the row expects.
    while (line.size() < 79)
        line += " vme";
    line.resize(79);
    return line + "processor\t: 63\n";
}

const std::vector<Layout> &layouts()
{
    // Malformed lines are ignored, not counted: a "processor" line without a colon or with a
    // negative number adds no thread. In ThreadIds the highest id counts, not the last one: ids 1
    // and 0 mean two threads per core, so 4 threads make 2 cores.
    static const std::vector<Layout> table = {
        {"TwoSocketsOfFourSiblings", blocks(8, "siblings\t: 4\ncpu cores\t: 2\n"), false, 8, 2,
         4, false},
        {"NoSiblings", blocks(4, "vendor_id\t: GenuineIntel\n"), false, 4, 4, 4, true},
        {"NoSiblingsWithHT", blocks(4, "vendor_id\t: GenuineIntel\n"), true, 4, 4, 2, true},
        {"LongFlagsLine", blocks(4, "siblings\t: 4\ncpu cores\t: 2\n" + longFlagsLine()), false,
         4, 1, 2, false},
        {"SiblingsAboveThreads", blocks(2, "siblings\t: 8\ncpu cores\t: 4\n"), false, 2, 1, 2,
         false},
        {"SiblingsWithoutColon", blocks(4, "siblings\ncpu cores\t: 1\n"), false, 4, 4, 4, true},
        {"NegativeSiblings", blocks(2, "siblings\t: -2\n"), false, 2, 2, 2, true},
        {"ProcessorWithoutColonOrNegative",
         blocks(2, "siblings\t: 2\n") + "processor\nprocessor\t: -7\n", false, 2, 1, 2, false},
        {"ThreadIds", blocks(4, "siblings\t: 4\n") + "thread id\t: 1\nthread id\t: 0\n", false, 4,
         1, 2, false},
        {"NoCpuinfo", std::nullopt, true, 1, 1, 1, true},
        {"Empty", std::string(), false, 1, 1, 1, true},
    };
    return table;
}

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

class LayoutCount : public FakeMachine, public ::testing::WithParamInterface<Layout> {};

TEST_P(LayoutCount, CountsArePositiveAndCoresAtMostThreads)
{
    const Layout &l = GetParam();
    // Without a value nothing is written, so the file can't be opened; an empty string does create
    // the file, with no lines in it.
    if (l.cpuinfo)
        put("/proc/cpuinfo", *l.cpuinfo);
    cpuInfo = intel(16, 8);
    // Set by hand after the record is filled, because no decision runs in this test and intel()
    // leaves it false.
    cpuInfo.htIsEnabled = l.htEnabled;
    cpuiResolveSystemLayout();
    EXPECT_EQ(cpuGetHWThreads(), l.threads);
    EXPECT_EQ(cpuGetSockets(), l.sockets);
    EXPECT_EQ(cpuGetCores(), l.cores);
    const std::vector<std::string> message = {
        "Couln't find siblings value in /proc/cpuinfo. Assuming one core and thread per "
        "socket."};
    // Checks both ways: the message must appear exactly once where siblings are unknown, and
    // nothing at all may be logged elsewhere.
    EXPECT_EQ(decisionMessages(),
              l.noSiblingsMessage ? message : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cpuinfo, LayoutCount, ::testing::ValuesIn(layouts()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The start-up reports ---------------------------------------------

// Brand string "  Test CPU @ 1.00GHz" in the extended leaves.
CpuidRegs testBrand(const void *, u4 leaf, u4)
{
    // 48 bytes are three leaves of 16; the space after the text is zero, which ends the string.
    static const char brand[48] = "  Test CPU @ 1.00GHz";
    // A highest leaf of 0x80000008 announces that the three brand leaves exist, unlike the
    // 0x80000000 from noBrand.
    if (leaf == 0x80000000)
        return {0x80000008, 0, 0, 0};
    CpuidRegs r{};
    // Each leaf carries the next 16 bytes in register order. The first ends in "1.0" and the
    // second starts with "0GHz", so the full name appears only if the pieces are joined in order.
    if (leaf >= 0x80000002 && leaf <= 0x80000004)
        memcpy(&r, brand + 16 * (leaf - 0x80000002), 16);
    return r;
}

using StartUpReports = FakeMachine;

TEST_F(StartUpReports, SummaryAndRegisterDumpLineByLine)
{
    _logLevels[DBG_CPUID] = MSG_INFO;
    put("/sys/devices/system/cpu/smt/active", "1\n");
    putCpuinfo(8, 4, 2);
    cpuInfo = intel(2, 1);
    // The signature from intel() stays as it was, and the dump prints both: the reports show the
    // record's fields and don't decode the signature again.
    cpuInfo.model = 23;
    cpuInfo.hasCoreArch = true;
    cpuInfo.hasInvariantTSC = true;
    cpuInfo.features_ecx = SSE3_FLAG;
    cpuInfo.features_extended_edx = INTEL64_FLAG;
    cpuiInitWith(0, 8, CpuidSource{testBrand, nullptr});
    // TearDown resets only the level of the other module, so this one is lowered here.
    _logLevels[DBG_CPUID] = MSG_WARN;

    std::vector<std::string> summary, dump;
    // The two reports are separated by module, each keeping its own order. How they interleave
    // isn't checked.
    for (const Printed &p : printed)
        (p.module == DBG_CPUID ? dump : summary).push_back(p.text);
    const std::string describe = "Intel Core 2 (HT) SSE SSE2 SSE3 Core Intel64";
    // The decision messages come first because they are logged under the same module. The Name
    // line has two more spaces than the others, since the leading blanks of the brand string are
    // printed as they are.
    const std::vector<std::string> expectedSummary = {
        "Read /sys/devices/system/cpu/smt/active: 1",
        "HT is: supported by the CPU, enabled by the OS, enabled in Velmo.",
        "CPU:       " + describe,
        "Vendor:    GenuineIntel",
        "Family:    Core 2",
        "Model:     Core 2",
        "Name:        Test CPU @ 1.00GHz",
        "Sockets:   2",
        "Cores:     4",
        "HWThreads: 8",
        "Supports:  On-Chip FPU",
        "Supports:  Conditional Mov Instruction",
        "Supports:  Streaming SIMD extensions",
        "Supports:  Streaming SIMD extensions 2",
        "Supports:  Hyper Threading",
        "Supports:  Streaming SIMD Extensions 3",
        "Supports:  Intel 64 Architecture",
        "Supports:  Invariant TSC",
    };
    EXPECT_EQ(summary, expectedSummary);
    // The edx value is the sum of the five flags set by intel(): HTT 0x10000000, SSE2 0x04000000,
    // SSE 0x02000000, CMOV 0x8000 and FPU 0x1.
    const std::vector<std::string> expectedDump = {
        "CPU:          " + describe,
        "Vendor:       GenuineIntel",
        "Family:       0x6",
        "Model:        0x17",
        "Stepping:     0x0",
        "Ext. Family:  0x0",
        "Ext. Model:   0x0",
        "Type:         0x0",
        "Max Cores p. pack.: 1",
        "Max Proc IDs:       2",
        "Signature:    0x000106a5",
        "Features ebx: 0x00020000",
        "Features ecx: 0x00000001",
        "Features edx: 0x16008001",
        "Extended features eax: 0x00000000",
        "Extended features ebx: 0x00000000",
        "Extended features ecx: 0x00000000",
        "Extended features edx: 0x20000000",
    };
    EXPECT_EQ(dump, expectedDump);
}

TEST_F(StartUpReports, BrandLineOnlyWithoutBrandString)
{
    struct Case {
        s4 brandIndex;
        std::vector<std::string> lines;  // the Name or Brand lines
    };
    // Indexes 0 and 9 give no line at all, while 4 gives a line with nothing after the label.
    const Case cases[] = {
        {1, {"Brand:     Celeron processor"}},
        {4, {"Brand:     "}},  // an empty brand name is printed too
        {0, {}},
        {9, {}},
    };
    putCpuinfo(2, 2, 2);
    for (const Case &c : cases) {
        printed.clear();
        cpuInfo = amd();
        // Comes after amd(), which fills this register with the logical id count. The brand index
        // is its low byte, and the count is cleared with it.
        cpuInfo.features_ebx = c.brandIndex;
        cpuiInitWith(0, 2, kNoBrand);
        std::vector<std::string> lines;
        // Both labels are collected, so a Name line printed without a brand string would fail the
        // case too.
        for (const Printed &p : printed)
            if (p.text.rfind("Brand:", 0) == 0 || p.text.rfind("Name:", 0) == 0)
                lines.push_back(p.text);
        EXPECT_EQ(lines, c.lines) << c.brandIndex;
    }
}

TEST_F(StartUpReports, SilentAtWarn)
{
    // SetUp raised this level to info, so it is lowered again before the call.
    _logLevels[DBG_CPUINFO] = MSG_WARN;
    putStat({0, 1});
    putCpuinfo(2, 2, 2);
    cpuInfo = intel(16, 8);
    // With no SMT state and no devices this takes the same path as DevicesUnreadable. The failed
    // reads and the guess must therefore be logged below warning level, although some of their
    // texts begin with "Warning:".
    cpuiInitWith(0, 2, kNoBrand);
    EXPECT_TRUE(printed.empty());
}

}  // namespace
