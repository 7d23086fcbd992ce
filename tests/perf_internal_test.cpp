// SPDX-License-Identifier: Apache-2.0
// The performance counters on fake machines: a scratch directory stands in
// for /proc, so every reader, the load arithmetic and its edge cases can be
// checked against figures chosen by the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "osal.h"
#include "osal_cpu.h"
#include "osal_thread.h"
#include "osal_timing.h"
#include "osal_vmemory.h"
#include "perf_internal.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using velmo::perf::ticks;

// The counts are halved with the remainder going to cpu1, so the two processor lines add up to the
// machine's first four figures even for odd input: a user count of 1 gives cpu0 0 and cpu1 1. The
// intr line directly after cpu1 is what a reader meets when it asks for a third processor.
std::string statFile(u8 user, u8 nice, u8 system, u8 idle)
{
    // The machine line, then two processors splitting it, then the rest.
    return "cpu  " + std::to_string(user) + " " + std::to_string(nice) + " " +
           std::to_string(system) + " " + std::to_string(idle) + " 7 0 3 0 0 0\n" +
           "cpu0 " + std::to_string(user / 2) + " " + std::to_string(nice / 2) + " " +
           std::to_string(system / 2) + " " + std::to_string(idle / 2) + " 1 0 1 0 0 0\n" +
           "cpu1 " + std::to_string(user - user / 2) + " " + std::to_string(nice - nice / 2) +
           " " + std::to_string(system - system / 2) + " " + std::to_string(idle - idle / 2) +
           " 1 0 1 0 0 0\n" +
           "intr 1234567 0 9 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
           "ctxt 987654321\nbtime 1700000000\nprocesses 4242\n";
}

// A /proc/<pid>/stat line whose command name holds blanks and parentheses.
std::string processStat(u8 user, u8 system, const std::string &comm = "we(ir) d) name")
{
    // User and system ticks land in fields 14 and 15, counted from the pid as field 1, and
    // 140737488347136 in field 28, the start of the stack. Inserting or dropping a figure here
    // shifts what the parsers pick up.
    return "4242 (" + comm + ") R 1 4242 4242 0 -1 4194304 100 0 0 0 " +
           std::to_string(user) + " " + std::to_string(system) +
           " 0 0 20 0 1 0 12345 1000000 200 18446744073709551615 1 1 140737488347136 0 0\n";
}

// Fixture that points the library's file root at a scratch directory for the length of one test. A
// fatal failure in SetUp skips the test body, while TearDown still runs.
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        // This test links the library's objects, whose load-time start-up
        // does not run: bring up what the counters use.
        cpuSystemInit();
        // These calls come before the root is redirected, so start-up does not depend on the
        // scratch files a test has yet to write.
        ASSERT_EQ(timingInit(), OSAL_OK);
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        ASSERT_EQ(threadInit(), OSAL_OK);
        // The task directory has to exist by default, because the thread and process figures fail
        // without it; the test that wants that failure removes it again.
        fs::create_directories(root / "proc/self/task");
        velmo::sysinfo::systemRoot = root.path().c_str();
    }
    // Runs before the root member is destroyed, so systemRoot has stopped naming the scratch
    // directory by the time that goes away.
    void TearDown() override { velmo::sysinfo::systemRoot = ""; }

    // Creates the parent directories first, so a test can name a deep file such as
    // /proc/self/task/4242/stat directly. Calling it again for the same path is how a test moves
    // the counters on between two readings.
    void put(const std::string &path, const std::string &text)
    {
        fs::create_directories(fs::path(root / path).parent_path());
        writeWholeFile(root / path, text);
    }

    ScratchDir root;
};

using ProcStat = FakeProc;

TEST_F(ProcStat, MachineAndProcessorLines)
{
    put("/proc/stat", statFile(100, 20, 30, 400));
    ticks t{};
    ASSERT_EQ(velmo::perf::getTotalTicks(-1, &t), 0);
    // Nice time counts as used: 100 + 20 = 120. The total is 100 + 20 + 30 + 400 = 550, so the 7
    // and the 3 later in the line are left out of it.
    EXPECT_EQ(t.used, 120u);
    EXPECT_EQ(t.usedKernel, 30u);
    EXPECT_EQ(t.total, 550u);
    ASSERT_EQ(velmo::perf::getTotalTicks(1, &t), 0);
    EXPECT_EQ(t.used, 60u);
    EXPECT_EQ(t.usedKernel, 15u);
    EXPECT_EQ(t.total, 275u);

    // Distinct starting values show that a failed lookup leaves the result alone. A processor that
    // is not listed gives -2, whereas a file that cannot be opened gives -1.
    ticks untouched{1, 2, 3};
    EXPECT_EQ(velmo::perf::getTotalTicks(2, &untouched), -2) << "the intr line is no processor";
    EXPECT_EQ(untouched.total, 3u);
    fs::remove(root / "proc/stat");
    EXPECT_EQ(velmo::perf::getTotalTicks(-1, &untouched), -1);
}

TEST_F(ProcStat, SingleLineValues)
{
    put("/proc/stat", statFile(1, 1, 1, 1));
    u8 value = 0;
    // The format has no blank between key and conversion because %lu skips leading white space
    // itself, so it still matches "btime 1700000000".
    EXPECT_EQ(velmo::perf::parse_stat("btime%lu\n", &value), 0);
    EXPECT_EQ(value, 1700000000u);
    EXPECT_EQ(velmo::perf::parse_stat("ctxt%lu\n", &value), 0);
    EXPECT_EQ(value, 987654321u);
    EXPECT_EQ(velmo::perf::parse_stat("nosuchkey%lu\n", &value), -1);
}

TEST_F(ProcStat, UnreadableFileWarnsOnce)
{
    testing::internal::CaptureStderr();
    // Ten failing reads through two different entry points, so the warning has to be suppressed
    // across callers and not just within one of them.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(perfGetCPULoad(-1), 0.0);
        u8 boot;
        EXPECT_LT(perfiGetBootTime(&boot), 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "could not open /proc/stat for reading\n";
    ASSERT_NE(err.find(warning), std::string::npos) << err;
    // The first and last occurrence being at the same position proves that the text appears
    // exactly once.
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;
}

using StatData = FakeProc;

TEST_F(StatData, FieldsAfterAnAwkwardCommandName)
{
    put("/proc/self/stat", processStat(25, 7));
    u8 user = 0, system = 0;
    // The default command name contains ") " itself, so a parser that stopped at the first closing
    // parenthesis would read the wrong fields. The return value is the number of converted fields,
    // here 2.
    EXPECT_EQ(velmo::perf::vread_statdata("/proc/self/stat", velmo::perf::kUserSystemFormat,
                                          &user, &system), 2);
    EXPECT_EQ(user, 25u);
    EXPECT_EQ(system, 7u);
    uintptr_t stack = 0;
    EXPECT_EQ(read_stack_start(&stack), 1);
    EXPECT_EQ(stack, 140737488347136u);
}

TEST_F(StatData, MalformedFilesFail)
{
    u8 user, system;
    // The three texts fail at different stages: nothing to read, no end of the command name to
    // find, and no fields after the name. A missing file gives the same -1.
    for (const char *text : {"", "4242 no parenthesis R 1 2 3\n", "4242 (name)"}) {
        put("/proc/self/stat", text);
        EXPECT_EQ(velmo::perf::vread_statdata("/proc/self/stat",
                                              velmo::perf::kUserSystemFormat, &user, &system),
                  -1)
            << '"' << text << '"';
    }
    fs::remove(root / "proc/self/stat");
    EXPECT_EQ(velmo::perf::vread_statdata("/proc/self/stat", "%lu", &user), -1);
}

// Each share is the growth of its counter divided by the growth of the total: from {100, 50, 1000}
// to {150, 75, 1100} that is 50/100 and 25/100. If user and kernel together outgrow the total,
// their sum becomes the divisor, so 80 and 40 against 100 give 80/120 and 40/120. A counter that
// went backwards counts as zero without disturbing the other one.
TEST(LoadArithmetic, SharesOfTheTicksBetweenTwoReadings)
{
    const struct {
        ticks before, now;
        double user, kernel;
    } cases[] = {
        {{100, 50, 1000}, {100, 50, 1000}, 0.0, 0.0},      // no tick in between
        {{100, 50, 1000}, {150, 75, 1100}, 0.5, 0.25},
        {{0, 0, 0}, {30, 10, 200}, 0.15, 0.05},
        {{100, 50, 1000}, {180, 90, 1100}, 80.0 / 120, 40.0 / 120},  // busy > total
        {{100, 50, 1000}, {90, 60, 1100}, 0.0, 0.1},       // user went backwards
        {{100, 50, 1000}, {150, 40, 1100}, 0.5, 0.0},      // kernel went backwards
        {{100, 50, 1000}, {100, 50, 1000 + 1}, 0.0, 0.0},
    };
    for (const auto &c : cases) {
        // Starts at an impossible share, so a case in which the kernel result is never written
        // fails.
        double kernel = -1.0;
        const double user = velmo::perf::loadBetween(c.before, c.now, &kernel);
        EXPECT_DOUBLE_EQ(user, c.user) << c.now.used << "/" << c.now.total;
        EXPECT_DOUBLE_EQ(kernel, c.kernel) << c.now.used << "/" << c.now.total;
        EXPECT_LE(user + kernel, 1.0);
    }
}

using Loads = FakeProc;

TEST_F(Loads, MachineProcessorAndProcessLoads)
{
    put("/proc/stat", statFile(100, 20, 30, 400));
    put("/proc/self/stat", processStat(10, 5));
    // Takes the first readings as baselines; the loads below are measured from here and not from
    // zero.
    ASSERT_EQ(perfInit(), 0);

    put("/proc/stat", statFile(160, 20, 60, 460));  // +60 user, +30 system, +150 total
    put("/proc/self/stat", processStat(40, 20));   // +30 user, +15 system
    EXPECT_DOUBLE_EQ(perfGetCPULoad(-1), 90.0 / 150);
    // Processor 0 gets half of each figure: 30 user and 15 system ticks out of 75.
    EXPECT_DOUBLE_EQ(perfGetCPULoad(0), 45.0 / 75);
    // Process ticks are divided by the machine's ticks, 45 of 150. The full 150 is still seen
    // after perfGetCPULoad(-1) has moved on, so the process load must keep a baseline of its own
    // for the total.
    EXPECT_DOUBLE_EQ(perfGetProcessLoad(), 45.0 / 150);
    // The readings became the baselines: nothing changed since.
    EXPECT_EQ(perfGetCPULoad(-1), 0.0);
    EXPECT_EQ(perfGetProcessLoad(), 0.0);

    put("/proc/stat", statFile(260, 20, 60, 560));  // +100 user, +200 total
    put("/proc/self/stat", processStat(90, 20));   // +50 user
    double user = -1, kernel = -1;
    // The return value covers the whole machine, 100 of 200 ticks, while the two outputs hold this
    // process's shares, 50 of 200 and 0 of 200.
    EXPECT_DOUBLE_EQ(perfGetProcessLoad2(&user, &kernel), 0.5) << "the machine's load";
    EXPECT_DOUBLE_EQ(user, 0.25);
    EXPECT_DOUBLE_EQ(kernel, 0.0);
}

TEST_F(Loads, ProcessorOutsideTheMachineIsZero)
{
    put("/proc/stat", statFile(100, 20, 30, 400));
    ASSERT_EQ(perfInit(), 0);
    const s4 n = osGetNumberOfProcessors();
    // Since -1 selects the whole machine, -2 is the first invalid number below the range, and n is
    // the first above it because processors count from 0.
    for (s4 which : {n, n + 1, -2, INT_MIN, INT_MAX})
        EXPECT_EQ(perfGetCPULoad(which), 0.0) << which;
}

TEST_F(Loads, ThreadTimeInNanoseconds)
{
    put("/proc/self/task/4242/stat", processStat(25, 3));
    u8 user = 0, system = 0;
    ASSERT_EQ(perfGetOSThreadCPUTime(4242, &user, &system), OSAL_OK);
    // A tick is 10 ms here, so 25 ticks become 250,000,000 ns and 3 ticks become 30,000,000 ns.
    EXPECT_EQ(user, 250000000u);
    EXPECT_EQ(system, 30000000u);
    EXPECT_EQ(perfGetOSThreadCPUTime(4243, &user, &system), OSAL_ERROR);

    // tid 0 is the calling thread.
    put("/proc/self/task/" + std::to_string(threadGetCurrentID()) + "/stat", processStat(1, 2));
    ASSERT_EQ(perfGetOSThreadCPUTime(0, &user, &system), OSAL_OK);
    EXPECT_EQ(user, 10000000u);
    EXPECT_EQ(system, 20000000u);
}

TEST_F(Loads, WithoutTaskDirectoryTheThreadSystemIsUnknown)
{
    // Both stat files written next are readable, so the failures below come from the absent
    // directory alone. The process load has no error code to return and reports 0.0 instead.
    fs::remove_all(root / "proc/self/task");
    put("/proc/stat", statFile(100, 20, 30, 400));
    put("/proc/self/stat", processStat(10, 5));
    testing::internal::CaptureStderr();
    u8 user, system;
    EXPECT_EQ(perfGetOSThreadCPUTime(0, &user, &system), OSAL_ERROR);
    EXPECT_EQ(perfGetProcessLoad(), 0.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/proc/self/task directory does not exist"),
              std::string::npos);
}

using ContextSwitches = FakeProc;

TEST_F(ContextSwitches, FirstRateIsSinceBootAndNeverNegative)
{
    put("/proc/stat", statFile(1, 1, 1, 1));
    double rate = -1;
    ASSERT_EQ(perfGetContextSwitchRate(&rate), OSAL_OK);
    // With no earlier reading, the 987654321 switches are spread over the time since btime, which
    // gives a positive rate.
    EXPECT_GT(rate, 0.0);

    // Fewer switches than last time (a counter that went back).
    put("/proc/stat", "ctxt 5\nbtime 1700000000\n");
    // Without the pause both readings could carry the same stamp, leaving no interval to divide
    // by.
    usleep(5000);  // a later millisecond stamp
    ASSERT_EQ(perfGetContextSwitchRate(&rate), OSAL_OK);
    // A drop from 987654321 to 5 must give zero, neither a negative rate nor a huge one from
    // unsigned wrap-around.
    EXPECT_EQ(rate, 0.0);

    put("/proc/stat", "btime 1700000000\n");
    usleep(5000);
    EXPECT_EQ(perfGetContextSwitchRate(&rate), OSAL_ERROR);
    EXPECT_EQ(rate, 0.0);
}

TEST_F(ContextSwitches, NoBootTimeNoRate)
{
    // The reverse of the missing ctxt line above: a switch count without a boot time is also an
    // error.
    put("/proc/stat", "ctxt 5\n");
    double rate = -1;
    EXPECT_EQ(perfGetContextSwitchRate(&rate), OSAL_ERROR);
}

using Memory = FakeProc;

TEST_F(Memory, FiguresFromStatm)
{
    put("/proc/self/statm", "1000 250 100 10 0 500 0\n");
    const u8 page = vmmGetPageSize();
    // The fault count starts at the largest value so that the later check can tell that it was
    // written.
    u8 virt = 0, phys = 0, faults = ~u8{0};
    ASSERT_EQ(perfGetMemInfo(&virt, &phys, &faults), OSAL_OK);
    EXPECT_EQ(virt, 1000 * page);
    EXPECT_EQ(phys, 250 * page);
    EXPECT_NE(faults, ~u8{0});
    EXPECT_EQ(perfGetVirtualBytesUsed(), 1000 * page);
    EXPECT_EQ(perfGetPhysicalBytesUsed(), 250 * page);
    EXPECT_EQ(vmmGetUsedVirtualMemory(), 1000 * page);
    // Usable memory is the width of the accessible address range minus the 1000 pages in use.
    EXPECT_EQ(vmmGetUsableVirtualMemory(),
              reinterpret_cast<uintptr_t>(vmmGetHighestAccessibleAddress()) -
                  reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress()) - 1000 * page);
}

TEST_F(Memory, BrokenStatmFailsTheWholeQuery)
{
    put("/proc/self/statm", "1000\n");
    u8 virt = 7, faults = 0;
    // Although the one figure present is the virtual size asked for, the short line fails the
    // query. perfGetVirtualBytesUsed has no status to return and gives 0.
    EXPECT_EQ(perfGetMemInfo(&virt, nullptr, &faults), OSAL_ERROR);
    EXPECT_EQ(perfGetVirtualBytesUsed(), 0u);

    fs::remove(root / "proc/self/statm");
    testing::internal::CaptureStderr();
    EXPECT_EQ(perfGetMemInfo(nullptr, &virt, nullptr), OSAL_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Could not open /proc/self/statm (No such file or directory)"),
              std::string::npos);
    EXPECT_EQ(vmmGetUsedVirtualMemory(), 0u);
    // Page faults alone need no file; nothing at all reads nothing.
    EXPECT_EQ(perfGetMemInfo(nullptr, nullptr, &faults), OSAL_OK);
    EXPECT_EQ(perfGetMemInfo(nullptr, nullptr, nullptr), OSAL_OK);
}

}  // namespace
