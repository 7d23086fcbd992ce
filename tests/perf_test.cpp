// SPDX-License-Identifier: Apache-2.0
// The performance counters on the real machine, as a user of libvelosal.so
// sees them: every figure agrees with what the kernel shows directly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "osal.h"
#include "osal_thread.h"
#include "osal_vmemory.h"

namespace {

// Reads /proc/stat without the library, to have an independent figure to compare with. Returns 0
// if the key is absent or has no number after it.
u8 procStatValue(const std::string &key)
{
    std::ifstream in("/proc/stat");
    std::string name;
    u8 value;
    while (in >> name) {
        if (name == key && in >> value)
            return value;
        // Drops the rest of the line so that the next word read is a key again; the large limit is
        // there for the very long intr line.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

int cpuinfoProcessors()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    int n = 0;
    // rfind with position 0 can match only at the start of the line, so each line beginning with
    // "processor" adds one.
    while (std::getline(in, line))
        n += line.rfind("processor", 0) == 0;
    return n;
}

// Asks the system's getconf command, so the expected value does not come from the library under
// test. Gives -1 if the pipe cannot be opened or the output is no number, which the callers catch
// by requiring a positive result.
long getconf(const char *name)
{
    std::string command = std::string("getconf ") + name;
    FILE *pipe = popen(command.c_str(), "r");
    long value = -1;
    if (pipe != nullptr) {
        if (fscanf(pipe, "%ld", &value) != 1)
            value = -1;
        pclose(pipe);
    }
    return value;
}

// Fields of /proc/self/stat after the command name, numbered as in proc(5).
std::vector<std::string> selfStatFields()
{
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Searches for the last parenthesis because the command name may contain some itself; the 2
    // steps over it and the following blank.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    // The empty first entry shifts the indexes so that they equal the field numbers: the state,
    // field 3, is fields[3].
    std::vector<std::string> fields = {"", "pid", "comm"};
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    return fields;
}

TEST(PerfMachine, ProcessorRecordsMatchTheMachine)
{
    const long online = getconf("_NPROCESSORS_ONLN");
    ASSERT_GT(online, 0);
    EXPECT_EQ(osGetNumberOfProcessors(), online);
    EXPECT_EQ(cpuinfoProcessors(), online);
    ASSERT_EQ(perfInit(), 0);
    // Starts at -1, the whole machine, then visits each processor; the two calls after the loop
    // probe just outside both ends.
    for (s4 which = -1; which < online; which++) {
        const double load = perfGetCPULoad(which);
        EXPECT_GE(load, 0.0) << which;
        EXPECT_LE(load, 1.0) << which;
    }
    EXPECT_EQ(perfGetCPULoad(static_cast<s4>(online)), 0.0);
    EXPECT_EQ(perfGetCPULoad(-2), 0.0);
}

TEST(PerfMachine, ProcessLoadsStayInRange)
{
    // Burn a little processor time so that the process has ticks.
    volatile u8 sink = 0;
    // The volatile sink keeps the compiler from removing the loop.
    for (u8 i = 0; i < 50000000; i++)
        sink = sink + i;
    const double load = perfGetProcessLoad();
    EXPECT_GE(load, 0.0);
    EXPECT_LE(load, 2.0);
    double user = -1, kernel = -1;
    const double result = perfGetProcessLoad2(&user, &kernel);
    EXPECT_GE(user, 0.0);
    EXPECT_GE(kernel, 0.0);
    // The result is the machine's load, which includes this process, so it cannot be below the
    // process's own share, capped at 1.
    EXPECT_GE(result, std::min(user + kernel, 1.0));
    EXPECT_LE(result, 1.0);
}

TEST(PerfMachine, BootTimeAndContextSwitchesAgreeWithProcStat)
{
    u8 boot = 0;
    ASSERT_EQ(perfiGetBootTime(&boot), 0);
    EXPECT_EQ(boot, procStatValue("btime"));

    const u8 before = procStatValue("ctxt");
    u8 switches = 0;
    ASSERT_EQ(perfiGetNoofContextSwitches(&switches), 0);
    // The kernel's counter keeps growing while the test runs, so equality cannot be expected; the
    // library's reading must lie between one taken before and one taken after.
    EXPECT_GE(switches, before);
    EXPECT_LE(switches, procStatValue("ctxt"));

    double rate = -1;
    ASSERT_EQ(perfGetContextSwitchRate(&rate), OSAL_OK);
    EXPECT_GE(rate, 0.0);
    usleep(2000);
    ASSERT_EQ(perfGetContextSwitchRate(&rate), OSAL_OK);
    EXPECT_GE(rate, 0.0);
}

TEST(PerfMachine, ThreadTimesOfThisAndAnotherThread)
{
    u8 user = 1, system = 1;
    ASSERT_EQ(perfGetOSThreadCPUTime(0, &user, &system), OSAL_OK);
    // Times are whole ticks of 10 ms converted to nanoseconds, hence multiples of 10,000,000.
    EXPECT_EQ(user % 10000000, 0u);
    EXPECT_EQ(system % 10000000, 0u);

    std::atomic<OSTID> tid{0};
    std::atomic<bool> done{false};
    // The thread publishes its id and then stays alive until told to stop, because its entry under
    // /proc disappears when it ends.
    std::thread other([&] {
        tid = threadGetCurrentID();
        while (!done)
            std::this_thread::yield();
    });
    // Querying before the id is published would pass 0, which means the calling thread, and the
    // test would check the wrong one.
    while (tid == 0)
        std::this_thread::yield();
    EXPECT_EQ(perfGetOSThreadCPUTime(tid, &user, &system), OSAL_OK);
    done = true;
    other.join();
    EXPECT_EQ(perfGetOSThreadCPUTime(-5, &user, &system), OSAL_ERROR);
}

TEST(PerfMachine, MemoryFiguresAgreeWithStatm)
{
    const long page = getconf("PAGESIZE");
    ASSERT_GT(page, 0);
    auto statm = [] {
        std::ifstream in("/proc/self/statm");
        u8 size = 0, resident = 0;
        in >> size >> resident;
        return std::pair<u8, u8>(size, resident);
    };
    const auto before = statm();
    u8 virt = 0, phys = 0, faults = 0;
    ASSERT_EQ(perfGetMemInfo(&virt, &phys, &faults), OSAL_OK);
    const auto after = statm();
    // The process may grow or shrink between the readings, so the smaller and larger of the two
    // surrounding figures serve as bounds.
    EXPECT_GE(virt, std::min(before.first, after.first) * page);
    EXPECT_LE(virt, std::max(before.first, after.first) * page);
    EXPECT_EQ(virt % page, 0u);
    EXPECT_EQ(phys % page, 0u);
    EXPECT_GT(phys, 0u);
    const uintptr_t range = reinterpret_cast<uintptr_t>(vmmGetHighestAccessibleAddress()) -
                            reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress());
    const size_t usable = vmmGetUsableVirtualMemory();
    EXPECT_LT(usable, range);
    // Usable memory is the range less the virtual size at the time of the call. Allowing twice the
    // observed size leaves room for growth since the readings.
    EXPECT_GE(usable, range - 2 * std::max(before.first, after.first) * page);
}

TEST(PerfMachine, LoadAverageAndStackStart)
{
    double loads[3] = {-1, -1, -1};
    EXPECT_EQ(perfGetLoadAverage(loads, 3), 3);
    EXPECT_GE(loads[0], 0.0);

    uintptr_t stack = 0;
    ASSERT_EQ(read_stack_start(&stack), 1);
    // Field 28 is the start of the stack, compared as text with the library's parsed number.
    EXPECT_EQ(std::to_string(stack), selfStatFields()[28]);
}

TEST(PerfMachine, StartupStepDoesNothing) { EXPECT_EQ(perfiInit(), OSAL_OK); }

}  // namespace
