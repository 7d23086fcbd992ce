// SPDX-License-Identifier: Apache-2.0
// OS and hypervisor identification on the real machine, as a user of
// libvelosal.so sees it: the probes fault and recover, the detection agrees
// with /proc/cpuinfo and puts the signal state back, and the version text
// agrees with /proc/version and uname.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <string>

#include "osal.h"
#include "support/scratch_dir.h"

namespace {

bool cpuinfoHasFlag(const std::string &flag)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
            return (line + " ").find(" " + flag + " ") != std::string::npos;
    return false;
}

void markerHandler(int) {}

// The signal state that the detection must leave as it found it.
struct SignalState {
    struct sigaction ill, segv;
    sigset_t mask;

    static SignalState now()
    {
        SignalState s;
        sigaction(SIGILL, nullptr, &s.ill);
        sigaction(SIGSEGV, nullptr, &s.segv);
        sigprocmask(SIG_SETMASK, nullptr, &s.mask);
        return s;
    }
};

class SignalStateKept : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction marker;
        memset(&marker, 0, sizeof marker);
        marker.sa_handler = markerHandler;
        sigaction(SIGILL, &marker, nullptr);
        sigaction(SIGSEGV, &marker, nullptr);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        before = SignalState::now();
    }
    void expectUnchanged()
    {
        const SignalState after = SignalState::now();
        EXPECT_EQ(after.ill.sa_handler, before.ill.sa_handler);
        EXPECT_EQ(after.segv.sa_handler, before.segv.sa_handler);
        EXPECT_EQ(sigismember(&after.mask, SIGUSR2), 1);
    }
    SignalState before;
};

TEST_F(SignalStateKept, ProbesCalledAloneRecoverFromTheirFaults)
{
    // On this machine (not a para-virtualised Xen guest, not VMware) both
    // instructions fault; the probes catch that themselves.
    EXPECT_EQ(try_detect_xen(), OSAL_HV_NOT_DETECTED);
    EXPECT_EQ(try_detect_vmware(), OSAL_HV_NOT_DETECTED);
    expectUnchanged();
}

TEST_F(SignalStateKept, DetectionAgreesWithCpuinfo)
{
    ASSERT_EQ(osDetectHypervisor(), OSAL_OK);
    if (cpuinfoHasFlag("hypervisor")) {
        EXPECT_TRUE(osIsHypervisorDetected());
        EXPECT_NE(osGetHypervisorType(), OSAL_HV_NOT_DETECTED);
        EXPECT_STRNE(osGetHypervisorVersionString(), "");
    } else {
        EXPECT_FALSE(osIsHypervisorDetected());
        EXPECT_EQ(osGetHypervisorType(), OSAL_HV_NOT_DETECTED);
    }
    EXPECT_EQ(osGetHypervisorType(), osalHypervisorDetectedType);
    expectUnchanged();
}

TEST(Hypervisor, NothingDetectedBeforeTheFirstDetection)
{
    EXPECT_FALSE(osIsHypervisorDetected());
    EXPECT_STREQ(osGetHypervisorVersionString(), "");
    s4 major = -1, minor = -1;
    osGetHypervisorVersion(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
}

TEST(VersionString, HoldsTheKernelLineAndTheMachine)
{
    char buf[2048];
    ASSERT_EQ(osGetVersionString(buf, sizeof buf), OSAL_OK);
    std::string kernel = readWholeFile("/proc/version");
    if (!kernel.empty() && kernel.back() == '\n')
        kernel.pop_back();
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    const std::string text(buf);
    EXPECT_NE(text.find(kernel), std::string::npos) << text;
    const std::string suffix = std::string(" (") + names.machine + ")";
    ASSERT_GE(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
}

TEST(BareMetal, NotUnderneathAPlainProcess)
{
    EXPECT_FALSE(osalUsingBareMetal());
    EXPECT_FALSE(osalUsingBareMetal());
}

}  // namespace
