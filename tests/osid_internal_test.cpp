// SPDX-License-Identifier: Apache-2.0
// OS identification and hypervisor identification on fake machines: a
// scratch directory stands in for /etc, /proc and /sys, and CPUID sources
// of our own stand in for the processor under each hypervisor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "osal.h"
#include "support/scratch_dir.h"
#include "sysinfo_internal.h"

namespace {

namespace fs = std::filesystem;

// The version string drops the final newline of this text and puts the machine name after it.
constexpr char kProcVersion[] = "Linux version 6.1.0-test (gcc 12) #1 SMP\n";

// The expected end of a version string, such as " (x86_64)". It is asked of the real machine,
// because uname is not redirected to the scratch directory; a failing uname gives no suffix.
std::string machineSuffix()
{
    struct utsname names;
    return uname(&names) == 0 ? std::string(" (") + names.machine + ")" : "";
}

class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        // The root is a global of the library, so it applies to each system file opened from here
        // on and has to be reset in TearDown, or later tests would look in a directory that is
        // gone.
        velmo::sysinfo::systemRoot = root.path().c_str();
    }
    void TearDown() override { velmo::sysinfo::systemRoot = ""; }

    void put(const std::string &path, const std::string &text)
    {
        fs::create_directories(fs::path(root / path).parent_path());
        writeWholeFile(root / path, text);
    }

    std::string versionString(size_t len = 1024)
    {
        // Eight extra bytes follow the size announced to the library. They must still hold '#'
        // afterwards, which catches a terminator written one byte too far.
        std::vector<char> buf(len + 8, '#');
        EXPECT_EQ(osGetVersionString(buf.data(), len), OSAL_OK);
        for (size_t i = len; i < buf.size(); i++)
            EXPECT_EQ(buf[i], '#') << "wrote past the buffer at " << i;
        // With a length of 0 the library writes no terminator, so the buffer must not be read as a
        // string.
        return len > 0 ? std::string(buf.data()) : std::string();
    }

    ScratchDir root;
};

using VersionString = FakeMachine;

TEST_F(VersionString, EachDistributionFileIsRead)
{
    const char *files[] = {"/etc/redflag-release", "/etc/redhat-release",
                           "/etc/SuSE-release", "/etc/debian_version",
                           "/etc/UnitedLinux-release"};
    for (const char *file : files) {
        // Removes the file of the previous round, which might otherwise be found before the one
        // under test.
        fs::remove_all(root / "etc");
        put(file, std::string("release of ") + file + "\n");
        put("/proc/version", kProcVersion);
        // The release line keeps its newline, and that is what separates it from the kernel text.
        // The kernel line loses its own, so the machine name follows directly.
        EXPECT_EQ(versionString(), std::string("release of ") + file + "\n" +
                                       "Linux version 6.1.0-test (gcc 12) #1 SMP" +
                                       machineSuffix());
    }
}

TEST_F(VersionString, FirstReleaseFileInOrderWins)
{
    put("/etc/debian_version", "12.4\n");
    put("/etc/redhat-release", "Red Hat Enterprise Linux release 9.3\n");
    put("/etc/UnitedLinux-release", "UnitedLinux 1.0\n");
    put("/proc/version", kProcVersion);
    // The first 37 characters are the 36 of the Red Hat line and its newline. The Debian file was
    // written earlier and still loses, so the order of the search decides and not that of
    // creation.
    EXPECT_EQ(versionString().substr(0, 37), "Red Hat Enterprise Linux release 9.3\n");
}

TEST_F(VersionString, MissingFilesGiveFixedTexts)
{
    EXPECT_EQ(versionString(), "Unknown linux release\nUnknown kernel version" + machineSuffix());
    // It adds nothing to the text, not even a newline, so the result starts with the kernel part.
    put("/etc/SuSE-release", "");  // an empty release file still counts
    EXPECT_EQ(versionString(), "Unknown kernel version" + machineSuffix());
}

TEST_F(VersionString, IsCutToAnyBufferAndStaysTerminated)
{
    put("/etc/redhat-release", "Red Hat Enterprise Linux release 9.3\n");
    put("/proc/version", kProcVersion);
    const std::string whole = versionString();
    // The sizes include the terminator: 1 leaves only that, 16 leaves 15 characters, and 60 cuts
    // inside the kernel part, after the 37 characters of the release line. whole.size() loses
    // exactly the last character, and one byte more is the first size that holds everything.
    for (size_t len : {size_t{1}, size_t{2}, size_t{16}, size_t{60}, whole.size(),
                       whole.size() + 1}) {
        EXPECT_EQ(versionString(len), whole.substr(0, len - 1)) << len;
    }
    EXPECT_EQ(versionString(0), "");  // nothing written at all
}

TEST_F(VersionString, LongFilesAreCutWithoutOverrun)
{
    put("/etc/debian_version", std::string(5000, 'd') + "\n");
    put("/proc/version", std::string(3000, 'k') + "\n");
    const std::string text = versionString(700);
    // The 700 bytes hold 699 characters and the terminator. The release line fills them all, so
    // nothing of the kernel text appears.
    EXPECT_EQ(text, std::string(699, 'd'));
}

TEST_F(VersionString, SystemFilesAreNotInheritedAcrossExec)
{
    put("/proc/version", kProcVersion);
    FILE *file = velmo::sysinfo::openSystemFile("/proc/version");
    ASSERT_NE(file, nullptr);
    // The flags are read while the file is open, as the descriptor means nothing after fclose.
    const int flags = fcntl(fileno(file), F_GETFD);
    fclose(file);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

using MachineId = FakeMachine;

TEST_F(MachineId, ReadsTheHostIdAndReportsItsSize)
{
    put("/sys/hypervisor/host_uuid", "4f2b7a1c-0000-4c5d-9e8f-0123456789ab\n");
    // 36 characters of id and a newline. The same 37 bytes are enough for the id with a terminator
    // in place of the newline.
    const size_t fileSize = 37;

    char buf[64];
    size_t len = sizeof buf;
    ASSERT_EQ(osGetPhysicalMachineID(buf, &len), OSAL_OK);
    EXPECT_STREQ(buf, "4f2b7a1c-0000-4c5d-9e8f-0123456789ab");
    EXPECT_EQ(len, fileSize);

    // A null buffer with length 0 is a question for the size and not an error.
    len = 0;
    EXPECT_EQ(osGetPhysicalMachineID(nullptr, &len), OSAL_OK);
    EXPECT_EQ(len, fileSize);

    char small[8];
    memset(small, 'x', sizeof small);
    // Too small a buffer still gives OSAL_OK. A caller can tell only by comparing the returned
    // length, 37, with the 8 it passed in.
    len = sizeof small;
    EXPECT_EQ(osGetPhysicalMachineID(small, &len), OSAL_OK);
    EXPECT_EQ(len, fileSize);
    EXPECT_EQ(small[0], 'x') << "a buffer that is too small is left alone";
}

TEST_F(MachineId, IdWithoutFinalNewlineIsNeverCut)
{
    put("/sys/hypervisor/host_uuid", "host-0123");  // 9 bytes, no newline
    // Here the file size is not enough: there is no newline for the terminator to replace, so 9
    // bytes of file need 10 bytes of buffer.
    size_t len = 0;
    ASSERT_EQ(osGetPhysicalMachineID(nullptr, &len), OSAL_OK);
    ASSERT_EQ(len, 10u) << "the id and its terminator";

    char buf[16];
    memset(buf, 'x', sizeof buf);
    len = 9;
    EXPECT_EQ(osGetPhysicalMachineID(buf, &len), OSAL_OK);
    EXPECT_EQ(buf[0], 'x') << "9 bytes hold no 9-character id: left alone";
    EXPECT_EQ(len, 10u);

    len = 10;
    EXPECT_EQ(osGetPhysicalMachineID(buf, &len), OSAL_OK);
    EXPECT_STREQ(buf, "host-0123");
}

TEST_F(MachineId, RefusesMissingBuffers)
{
    put("/sys/hypervisor/host_uuid", "id\n");
    // A length above 0 promises a buffer, so null is refused here, whereas with length 0 it would
    // be a size query.
    size_t len = 16;
    EXPECT_EQ(osGetPhysicalMachineID(nullptr, &len), OSAL_BAD_ARGUMENT);
    char buf[16];
    EXPECT_EQ(osGetPhysicalMachineID(buf, nullptr), OSAL_BAD_ARGUMENT);
    // An empty buffer is never read into, even for an empty id file.
    put("/sys/hypervisor/host_uuid", "");
    char untouched = 'x';
    len = 0;
    EXPECT_EQ(osGetPhysicalMachineID(&untouched, &len), OSAL_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST_F(MachineId, HostWithoutIdIsAnError)
{
    // No id file was put into the scratch directory, which has to be told apart from an empty
    // file: that one succeeds with length 0.
    char buf[64];
    size_t len = sizeof buf;
    EXPECT_EQ(osGetPhysicalMachineID(buf, &len), OSAL_ERROR);
}

// ---- Identification by CPUID ----------------------------------------------

struct FakeCpu {
    // The vendor's 12 characters as three words, in the order in which CPUID returns them: ebx,
    // ecx, edx.
    u4 vendor[3];
    CpuidRegs leaf1;
    CpuidRegs leaf2;
};

CpuidRegs fakeCpuid(const void *context, u4 leaf, u4)
{
    // The context is the FakeCpu that identify() passed in, which lets one plain function serve
    // different processors.
    const FakeCpu &cpu = *static_cast<const FakeCpu *>(context);
    switch (leaf) {
    // The first word announces 0x40000002 as the highest hypervisor leaf, so that both leaves
    // below may be asked for.
    case 0x40000000: return {0x40000002, cpu.vendor[0], cpu.vendor[1], cpu.vendor[2]};
    case 0x40000001: return cpu.leaf1;
    case 0x40000002: return cpu.leaf2;
    default: return {0, 0, 0, 0};
    }
}

// The array reference accepts only literals of exactly 12 characters and their terminator, and the
// copy leaves the terminator out.
FakeCpu cpuWithVendor(const char (&vendor)[13])
{
    FakeCpu cpu{};
    memcpy(cpu.vendor, vendor, 12);
    return cpu;
}

class CpuidIdentification : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Values that no hypervisor reports, so that a test can see whether the identification
        // wrote the versions or left them alone.
        osalHypervisorMajorVersion = -7;
        osalHypervisorMinorVersion = -8;
    }
    osalHypervisorType identify(const FakeCpu &cpu)
    {
        return velmo::sysinfo::identifyByCpuid(CpuidSource{fakeCpuid, &cpu});
    }
    void expectVersion(s4 major, s4 minor)
    {
        s4 gotMajor = 0, gotMinor = 0;
        osGetHypervisorVersion(&gotMajor, &gotMinor);
        EXPECT_EQ(gotMajor, major);
        EXPECT_EQ(gotMinor, minor);
    }
};

TEST_F(CpuidIdentification, HyperV)
{
    FakeCpu cpu = cpuWithVendor("Microsoft Hv");
    cpu.leaf2 = {19041,                  // build
                 (10u << 16) | 3u,       // major.minor
                 2,                      // service pack
                 (5u << 24) | 1234u};    // branch, number
    EXPECT_EQ(identify(cpu), OSAL_HV_HYPERV);
    // The register fields in the order of the text: 10.3 from the halves of the second word, 19041
    // from the first, then 1234 from the low 24 bits of the fourth, 5 from its top byte and 2 from
    // the third.
    EXPECT_STREQ(osGetHypervisorVersionString(), "Microsoft Hyper-V 10.3.build-19041 (1234.5.2)");
    expectVersion(10, 3);
}

TEST_F(CpuidIdentification, VendorIsComparedWithoutCase)
{
    FakeCpu cpu = cpuWithVendor("MICROSOFT HV");
    EXPECT_EQ(identify(cpu), OSAL_HV_HYPERV);
    cpu = cpuWithVendor("xenvmmxenvmm");
    EXPECT_EQ(identify(cpu), OSAL_HV_XEN);
}

TEST_F(CpuidIdentification, XenWithHardwareVirtualisation)
{
    FakeCpu cpu = cpuWithVendor("XenVMMXenVMM");
    // The major version is in the upper half and the minor in the lower, so this is 4.17. The
    // "(HVM)" in the text marks a guest recognised by ordinary CPUID; the forced probe further
    // down gives the version without it.
    cpu.leaf1.eax = (4u << 16) | 17u;
    EXPECT_EQ(identify(cpu), OSAL_HV_XEN);
    EXPECT_STREQ(osGetHypervisorVersionString(), "Xen v4.17 (HVM)");
    expectVersion(4, 17);
}

TEST_F(CpuidIdentification, AnyOtherVendorIsUnknownAndKeepsTheVersions)
{
    for (const char *vendor : {"KVMKVMKVM\0\0\0", "VMwareVMware", "\0\0\0\0\0\0\0\0\0\0\0\0"}) {
        FakeCpu cpu{};
        // Copied by size because a vendor may contain zero bytes, at which a string copy would
        // stop.
        memcpy(cpu.vendor, vendor, 12);
        EXPECT_EQ(identify(cpu), OSAL_HV_UNKNOWN);
        EXPECT_STREQ(osGetHypervisorVersionString(),
                     "Unknown (but probably running on a hypervisor)");
        expectVersion(-7, -8);
    }
}

TEST(HypervisorVersion, NullPointersAreSkipped)
{
    osalHypervisorMajorVersion = 3;
    osalHypervisorMinorVersion = 4;
    s4 minor = 0;
    osGetHypervisorVersion(nullptr, nullptr);
    // Each pointer is checked by itself: a null major must not keep the minor from being written.
    osGetHypervisorVersion(nullptr, &minor);
    EXPECT_EQ(minor, 4);
}

}  // namespace

// ---- The fault probes, with their instructions replaced ----------------

namespace probes {

CpuidRegs xenGuest(u4 leaf)
{
    if (leaf == 0x40000000) {
        CpuidRegs r{0x40000002, 0, 0, 0};
        // Writes across ebx, ecx and edx in one go, which relies on the three lying next to each
        // other in that order.
        memcpy(&r.ebx, "XenVMMXenVMM", 12);
        return r;
    }
    return {(4u << 16) | 2u, 0, 0, 0};
}
// Gives the same answer for any leaf: a hypervisor that responds, but with a vendor other than
// Xen's.
CpuidRegs otherGuest(u4) { return {0x40000001, 0x4b4d564b, 0x564b4d56, 0x4d}; }
CpuidRegs illegal(u4)
{
    // raise delivers the signal to the calling thread before it returns, much as the faulting
    // instruction would.
    raise(SIGILL);
    return {};
}
// Differs from vmwareOther in the first and third words. The first is the version in the text, 6
// or 3; the third selects the product name, which 4 has and 9 has not.
CpuidRegs vmwareWorkstation() { return {6, 0x564D5868, 4, 0x5658}; }
CpuidRegs vmwareOther() { return {3, 0x564D5868, 9, 0x5658}; }
CpuidRegs noMagic() { return {0, 0, 0, 0}; }
CpuidRegs segfault()
{
    raise(SIGSEGV);
    return {};
}

}  // namespace probes

class FaultProbes : public ::testing::Test {
protected:
    void TearDown() override
    {
        velmo::sysinfo::xenForcedCpuid = savedXen;
        velmo::sysinfo::vmwareBackdoor = savedVMware;
    }
    // Initialised when the fixture is constructed, before a test body can replace the probes, so
    // these hold the real ones for TearDown to put back.
    CpuidRegs (*savedXen)(u4) = velmo::sysinfo::xenForcedCpuid;
    CpuidRegs (*savedVMware)() = velmo::sysinfo::vmwareBackdoor;
};

TEST_F(FaultProbes, ParaVirtualisedXenGuest)
{
    velmo::sysinfo::xenForcedCpuid = probes::xenGuest;
    EXPECT_EQ(try_detect_xen(), OSAL_HV_XEN);
    EXPECT_STREQ(osGetHypervisorVersionString(), "Xen v4.2");
    s4 major = 0, minor = 0;
    osGetHypervisorVersion(&major, &minor);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 2);

    velmo::sysinfo::xenForcedCpuid = probes::otherGuest;
    // An answer from someone else means some hypervisor is there, so the type is unknown. Not
    // detected is kept for a probe that faults.
    EXPECT_EQ(try_detect_xen(), OSAL_HV_UNKNOWN);
    EXPECT_STREQ(osGetHypervisorVersionString(), "Unknown (but probably running on a hypervisor)");
}

TEST_F(FaultProbes, VMwareBackdoor)
{
    velmo::sysinfo::vmwareBackdoor = probes::vmwareWorkstation;
    EXPECT_EQ(try_detect_vmware(), OSAL_HV_VMWARE);
    EXPECT_STREQ(osGetHypervisorVersionString(), "VMWare Workstation/Player v6");
    s4 major = 0, minor = -1;
    // Starts at -1 so that the 0 expected below must have been written by the probe.
    osGetHypervisorVersion(&major, &minor);
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 0);

    velmo::sysinfo::vmwareBackdoor = probes::vmwareOther;
    EXPECT_EQ(try_detect_vmware(), OSAL_HV_VMWARE);
    // The two spaces are right: the product name between them is empty.
    EXPECT_STREQ(osGetHypervisorVersionString(), "VMWare  v3");

    velmo::sysinfo::vmwareBackdoor = probes::noMagic;
    EXPECT_EQ(try_detect_vmware(), OSAL_HV_UNKNOWN);
}

TEST_F(FaultProbes, FaultsAreCaughtAndTheHandlersPutBack)
{
    struct sigaction illBefore, segvBefore, ill, segv;
    sigaction(SIGILL, nullptr, &illBefore);
    sigaction(SIGSEGV, nullptr, &segvBefore);
    velmo::sysinfo::xenForcedCpuid = probes::illegal;
    velmo::sysinfo::vmwareBackdoor = probes::segfault;
    // Repeated because a fault can leave its signal blocked. A blocked signal would not reach the
    // handler in the next round, and the probe would then no longer report a fault.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(try_detect_xen(), OSAL_HV_NOT_DETECTED);
        EXPECT_EQ(try_detect_vmware(), OSAL_HV_NOT_DETECTED);
    }
    sigaction(SIGILL, nullptr, &ill);
    sigaction(SIGSEGV, nullptr, &segv);
    EXPECT_EQ(ill.sa_handler, illBefore.sa_handler);
    EXPECT_EQ(segv.sa_handler, segvBefore.sa_handler);
    // Back to what it was: an illegal instruction now ends the process.
    EXPECT_DEATH(raise(SIGILL), "");
}

// The detection on a processor that announces no hypervisor: the two
// probes in order, behind handlers that are put back afterwards.
TEST_F(FaultProbes, DetectionWithoutTheHypervisorBitProbesInOrder)
{
    // Without the hypervisor bit, detection takes the fault probes and not CPUID. Clearing it
    // makes the test behave alike on real hardware and inside a virtual machine.
    cpuInfo.features_ecx &= ~VM_FLAG;
    ASSERT_FALSE(cpuIsRunningHypervisor());
    // Static because the probe is a plain function pointer: only a lambda without captures
    // converts to one, so it can reach nothing that is local to the test.
    static bool vmwareAsked;
    // VMware is asked only when the Xen probe faults. Any answer to that probe ends the search,
    // even one that leaves the hypervisor unknown, as the third case shows.
    struct Case {
        CpuidRegs (*xen)(u4);
        CpuidRegs (*vmware)();
        osalHypervisorType type;
        const char *text;
        bool vmwareProbed;
    } cases[] = {
        {probes::illegal, probes::segfault, OSAL_HV_NOT_DETECTED, "", true},
        {probes::xenGuest, probes::segfault, OSAL_HV_XEN, "Xen v4.2", false},
        {probes::otherGuest, probes::segfault, OSAL_HV_UNKNOWN,
         "Unknown (but probably running on a hypervisor)", false},
        {probes::illegal, probes::vmwareWorkstation, OSAL_HV_VMWARE,
         "VMWare Workstation/Player v6", true},
    };
    for (const Case &c : cases) {
        // Clears the text left by the previous case or test, since a detection that finds nothing
        // is expected to show an empty one.
        osalHypervisorID[0] = '\0';
        vmwareAsked = false;
        velmo::sysinfo::xenForcedCpuid = c.xen;
        static CpuidRegs (*vmware)();
        vmware = c.vmware;
        velmo::sysinfo::vmwareBackdoor = [] {
            vmwareAsked = true;
            return vmware();
        };
        sigset_t blocked, mask;
        // SIGUSR2 has no part in the detection. Blocking it marks the caller's mask, so that a
        // mask restored wrongly shows up in the last check.
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        struct sigaction illBefore, segvBefore, ill, segv;
        sigaction(SIGILL, nullptr, &illBefore);
        sigaction(SIGSEGV, nullptr, &segvBefore);

        EXPECT_EQ(osDetectHypervisor(), OSAL_OK);
        EXPECT_EQ(osGetHypervisorType(), c.type);
        EXPECT_EQ(osIsHypervisorDetected(), c.type != OSAL_HV_NOT_DETECTED);
        EXPECT_STREQ(osGetHypervisorVersionString(), c.text);
        EXPECT_EQ(vmwareAsked, c.vmwareProbed);

        sigaction(SIGILL, nullptr, &ill);
        sigaction(SIGSEGV, nullptr, &segv);
        // With a null set this only reads the current mask.
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        EXPECT_EQ(ill.sa_handler, illBefore.sa_handler);
        EXPECT_EQ(segv.sa_handler, segvBefore.sa_handler);
        EXPECT_EQ(sigismember(&mask, SIGUSR2), 1) << "the caller's signal mask is back";
    }
}
