// SPDX-License-Identifier: Apache-2.0
// cpuInit through the shared library: on this machine, its counts against
// the kernel's topology in /sys; and in a private mount namespace, with
// fake files mounted over the real /proc and /sys paths, the decision and
// the counts it takes from them.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "osal.h"
#include "osal_cpu.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCpus = "/sys/devices/system/cpu";
const char kSmtActive[] = "/sys/devices/system/cpu/smt/active";

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string firstLine(const fs::path &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isProcessorDir(const fs::path &p)
{
    const std::string name = p.filename().string();
    // Accepts "cpu0" and "cpu12". A bare "cpu" fails the length check, and names such as "cpufreq"
    // and "cpuidle" fail the digit check.
    return name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

TEST(CpuTopologyOnThisMachine, CountsAgreeWithTheKernelTopology)
{
    // An absent file and an empty list both read as "", so the test is skipped only when the
    // kernel names processors that are offline.
    if (!firstLine(kCpus / "offline").empty())
        GTEST_SKIP() << "processors offline: " << firstLine(kCpus / "offline");
    std::set<std::string> packages;
    // A core_id is unique only within its package. Core 0 of package 0 and core 0 of package 1 are
    // two cores, so the package is part of the key.
    std::set<std::pair<std::string, std::string>> cores;
    int threads = 0;
    for (const auto &entry : fs::directory_iterator(kCpus)) {
        const fs::path topology = entry.path() / "topology";
        if (!isProcessorDir(entry.path()) || !fs::exists(topology / "core_id"))
            continue;
        const std::string package = firstLine(topology / "physical_package_id");
        packages.insert(package);
        cores.insert({package, firstLine(topology / "core_id")});
        threads++;
    }
    if (threads == 0)
        GTEST_SKIP() << "no processor topology in " << kCpus;

    cpuInit(0);
    EXPECT_EQ(cpuGetHWThreads(), threads);
    EXPECT_EQ(cpuGetSockets(), static_cast<s4>(packages.size()));
    EXPECT_EQ(cpuGetCores(), static_cast<s4>(cores.size()));

    // Fewer distinct cores than threads means that at least two threads share a core.
    const bool siblings = cores.size() < static_cast<size_t>(threads);
    if (!cpuIsGenuineIntel()) {
        EXPECT_FALSE(cpuInfo.htHasOSSupport);
        EXPECT_FALSE(cpuHyperThreadingEnabled());
    } else if (fs::exists(kSmtActive)) {
        // With the kernel's answer there is no guessing.
        const bool hardware = (cpuInfo.features_edx & HTT_FLAG) != 0 &&
                              cpuInfo.cpuidASICMaxLogicalProcIDs >
                                  cpuInfo.cpuidASICMaxLogicalProcIDsInPackage;
        EXPECT_EQ(cpuInfo.htHasOSSupport, hardware && siblings);
        // Even with support from the hardware and the kernel, hyper-threading stays off when the
        // system has a single processor.
        EXPECT_EQ(cpuHyperThreadingEnabled(),
                  cpuInfo.htHasOSSupport && osGetNumberOfProcessors() > 1);
    }
}

// An Intel processor with hyper-threading capability: 16 logical ids and 8
// cores per package, written into the record as any caller can.
void becomeHyperThreadingIntel()
{
    // Call this before cpuInit, which decides from the record. 16 ids against 8 cores leaves two
    // ids per core, so the outcome then depends on the mounted files and not on the real
    // processor.
    strcpy(cpuInfo.vendor_id, "GenuineIntel");
    cpuInfo.isGenuineIntel = true;
    cpuInfo.isAuthenticAMD = false;
    cpuInfo.features_edx |= HTT_FLAG;
    cpuInfo.cpuidASICMaxLogicalProcIDs = 16;
    cpuInfo.cpuidASICMaxLogicalProcIDsInPackage = 8;
}

class PrivateMounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        // The processor count is read before anything is mounted over /sys.
        processors = osGetNumberOfProcessors();
        // A new mount namespace needs privileges that an ordinary test run may not have, so a
        // refusal skips the test and does not fail it.
        if (unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace: " << strerror(errno);
        // The new namespace starts with the propagation settings of the old one. Without making
        // the whole tree private, the mounts below could spread back to the rest of the system.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make the mounts private: " << strerror(errno);
    }
    // The namespace ends with the process; a run of several tests in one
    // process still gets each test's mounts undone.
    void TearDown() override
    {
        // Undone in reverse order, because a target can be covered twice and the newest mount lies
        // on top. MNT_DETACH lets the unmount succeed even while a file is still open.
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }

    // Mounts a file with text over target.
    void cover(const std::string &target, const std::string &text)
    {
        // Each call takes a new file name. Writing an earlier file again would change the text
        // under a target it is still mounted over.
        const std::string file = scratch / std::to_string(files++);
        writeWholeFile(file, text);
        // A bind mount needs an existing target. The assertion leaves only this helper, so a
        // failed mount is not recorded and TearDown does not try to undo it.
        ASSERT_EQ(mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
            << target << ": " << strerror(errno);
        mounted.push_back(target);
    }

    // Mounts an empty directory over target when it exists.
    void empty(const std::string &target)
    {
        // A directory that does not exist already gives no answer, so there is nothing to hide.
        if (!fs::is_directory(target))
            return;
        ASSERT_EQ(mount("none", target.c_str(), "tmpfs", 0, nullptr), 0)
            << target << ": " << strerror(errno);
        mounted.push_back(target);
    }

    ScratchDir scratch;
    std::vector<std::string> mounted;
    int files = 0;
    s4 processors = 0;
};

// Only processors 0 and 7 are listed, yet 8 threads are expected, since the count is the highest
// number plus one. That makes 8 / 4 = 2 sockets and 2 * 2 = 4 cores.
constexpr char kEightThreads[] =
    "processor\t: 0\nsiblings\t: 4\ncpu cores\t: 2\n\n"
    "processor\t: 7\nsiblings\t: 4\ncpu cores\t: 2\n\n";

TEST_F(PrivateMounts, KernelSmtStateDecides)
{
    if (!fs::exists(kSmtActive))
        GTEST_SKIP() << kSmtActive << " is not on this kernel";
    cover("/proc/cpuinfo", kEightThreads);
    // The second round mounts "0" on top of "1", so the same process has to read the state again
    // and change its answer.
    for (const char *state : {"1\n", "0\n"}) {
        cover(kSmtActive, state);
        becomeHyperThreadingIntel();
        cpuInit(0);
        const bool active = state[0] == '1';
        EXPECT_EQ(cpuInfo.htHasOSSupport, active) << state;
        EXPECT_EQ(cpuHyperThreadingEnabled(), active && processors > 1) << state;
        EXPECT_EQ(cpuGetHWThreads(), 8);
        EXPECT_EQ(cpuGetSockets(), 2);
        EXPECT_EQ(cpuGetCores(), 4);
    }
}

TEST_F(PrivateMounts, WithoutAnyAnswerHyperThreadingIsGuessedOn)
{
    // Hides both sources that could answer, the kernel's SMT state and the cpuid devices, so that
    // only the guess remains.
    empty(kCpus / "smt");
    empty("/dev/cpu");
    // Two processors are needed here: with a single one listed, the answer would be no without any
    // guess.
    cover("/proc/stat", "cpu  1 2 3 4\ncpu0 1 2 3 4\ncpu1 1 2 3 4\nctxt 1\n");
    cover("/proc/cpuinfo", "processor\t: 0\n\nprocessor\t: 1\n\n");
    becomeHyperThreadingIntel();
    cpuInit(0);
    EXPECT_TRUE(cpuInfo.htHasOSSupport);
    EXPECT_EQ(cpuHyperThreadingEnabled(), processors > 1);
    EXPECT_EQ(cpuGetHWThreads(), 2);
    EXPECT_EQ(cpuGetSockets(), 2);
    // Without sibling lines each thread counts as a socket, and the cores are the threads divided
    // by the threads per core: 2 / 2 = 1 with hyper-threading, 2 / 1 = 2 without.
    EXPECT_EQ(cpuGetCores(), cpuHyperThreadingEnabled() ? 1 : 2);

    // Same files and record as before, so the change to 2 cores comes from the flag alone: the
    // layout is counted after the decision.
    cpuInit(CPU_FORCE_HT_DISABLED);
    EXPECT_FALSE(cpuHyperThreadingEnabled());
    EXPECT_EQ(cpuGetCores(), 2);
}

TEST(CpuReportsOnThisMachine, DescribeAndDetailsNameTheVendor)
{
    char line[128];
    cpuDescribe(line, sizeof line);
    const std::string describe = line;
    const char *vendor = cpuIsGenuineIntel() ? "Intel " : cpuIsAuthenticAMD() ? "AMD " : "Unknown x86 ";
    // rfind with position 0 matches only at the start of the text, so the description must begin
    // with the vendor.
    EXPECT_EQ(describe.rfind(vendor, 0), 0u) << describe;
    EXPECT_NE(describe.find(" SSE SSE2"), std::string::npos) << describe;

    char report[4096];
    cpuDetails(report, sizeof report);
    const std::string details = report;
    EXPECT_NE(details.find(std::string(", Vendor: ") + cpuGetVendor() + "\n"), std::string::npos)
        << details;
    // The newline in the search text ties the match to the start of a line.
    EXPECT_NE(details.find("\nSupports: On-Chip FPU"), std::string::npos) << details;
}

}  // namespace
