// SPDX-License-Identifier: Apache-2.0
// Hypervisor detection: by the CPUID leaves from 0x40000000 when the
// processor announces a hypervisor, else by two probes whose instructions
// fault on real hardware (Xen's forced-emulation prefix, the VMware
// backdoor port). The faults are caught by temporary SIGILL and SIGSEGV
// handlers that jump back into the probe.

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "osal_baremetal.h"
#include "osal_cpu.h"
#include "sysinfo_internal.h"

extern "C" {
// Detection writes these four results and the getters at the end read them, with no lock on either
// side, so detection has to finish before other threads ask. Until a probe identifies something,
// they hold OSAL_HV_NOT_DETECTED, an empty string and zeros.
VELMO_API osalHypervisorType osalHypervisorDetectedType = OSAL_HV_NOT_DETECTED;
VELMO_API char osalHypervisorID[OSAL_HYPERVISOR_ID_SIZE];
VELMO_API s4 osalHypervisorMajorVersion;
VELMO_API s4 osalHypervisorMinorVersion;
}

namespace {

constexpr char kUnknownHypervisor[] = "Unknown (but probably running on a hypervisor)";
constexpr char kXenVendor[] = "XenVMMXenVMM";
constexpr u4 kVMwareMagic = 0x564D5868;
constexpr u4 kVMwarePort = 0x5658;
constexpr u4 kVMwareGetVersion = 10;


// Text too long for the buffer is cut, not refused. Fixed strings are passed through "%s" so they
// are never read as a format.
__attribute__((format(printf, 1, 2))) void setHypervisorID(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(osalHypervisorID, sizeof osalHypervisorID, fmt, args);
    va_end(args);
    osalHypervisorID[sizeof osalHypervisorID - 1] = '\0';
}

void setVersions(u4 major, u4 minor)
{
    osalHypervisorMajorVersion = static_cast<s4>(major);
    osalHypervisorMinorVersion = static_cast<s4>(minor);
}

// The 12 vendor characters of leaf 0x40000000: EBX, ECX, EDX.
struct Vendor {
    // The registers are joined in the order EBX, ECX, EDX: "XenV", "MMXe" and "nVMM" give
    // "XenVMMXenVMM". The 13th byte is the terminator that the comparison needs.
    char text[13];
    explicit Vendor(const CpuidRegs &regs)
    {
        memcpy(text, &regs.ebx, 4);
        memcpy(text + 4, &regs.ecx, 4);
        memcpy(text + 8, &regs.edx, 4);
        text[12] = '\0';
    }
    bool is(const char *name) const { return strcasecmp(text, name) == 0; }
};

// ---- The system library's own signal functions ---------------------------

using SigactionFn = int (*)(int, const struct sigaction *, struct sigaction *);
using SigprocmaskFn = int (*)(int, const sigset_t *, sigset_t *);
using SigemptysetFn = int (*)(sigset_t *);

// The pointers are null until lookupSignalFunctions fills them, and FaultHandlers calls them
// unchecked, so a successful lookup must come before install().
struct SignalFunctions {
    SigactionFn action;
    SigprocmaskFn procmask;
    SigemptysetFn emptyset;
};
SignalFunctions libc;
std::atomic<bool> sigaction_setup_completed{false};

// Looks the three functions up in libc.so.6 once per process (the default
// scope on the bare-metal runtime, which may have no such library). The
// library handle stays open.
osalError lookupSignalFunctions()
{
    // Pairs with the release store below: a thread that reads true also sees all three pointers
    // filled. A failed lookup leaves the flag false, so the next call tries again.
    if (sigaction_setup_completed.load(std::memory_order_acquire))
        return OSAL_OK;
    // Searching this handle finds the library's own functions, even if a preloaded library defines
    // the same names earlier in the default scope.
    void *handle = dlopen("libc.so.6", RTLD_LAZY);
    if (handle == nullptr) {
        if (!osalUsingBareMetal()) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "Failed looking up libc.so.6");
            return OSAL_ERROR;
        }
        handle = RTLD_DEFAULT;
    }
    const struct {
        const char *name;
        void **slot;
        const char *failure;
    } wanted[] = {
        {"sigaction", reinterpret_cast<void **>(&libc.action),
         "Failed looking up sigaction in libc"},
        {"sigprocmask", reinterpret_cast<void **>(&libc.procmask),
         "Failed looking up sigprocmask in libc"},
        {"sigemptyset", reinterpret_cast<void **>(&libc.emptyset),
         "Failed looking up sigemptyset in libc"},
    };
    for (const auto &w : wanted) {
        *w.slot = dlsym(handle, w.name);
        if (*w.slot == nullptr) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "%s", w.failure);
            return OSAL_ERROR;
        }
    }
    sigaction_setup_completed.store(true, std::memory_order_release);
    return OSAL_OK;
}

// ---- The fault window -----------------------------------------------------

sigjmp_buf sigill_jmp;

// Returning normally would run the faulting instruction again, so the handler jumps out. The
// buffer and the handlers are shared by the whole process: the probe that filled the buffer must
// still be running, and two fault windows must not overlap.
void sigill_handler(int) { siglongjmp(sigill_jmp, 1); }

// Installs the probe handler for SIGILL and SIGSEGV with an empty signal
// mask, and puts everything back afterwards. Each failure is reported in
// module osal and makes the result OSAL_ERROR.
class FaultHandlers {
public:
    // Every failure undoes the steps already taken, so restore() belongs only after an install()
    // that returned OSAL_OK.
    osalError install()
    {
        struct sigaction probe;
        memset(&probe, 0, sizeof probe);
        probe.sa_handler = sigill_handler;
        probe.sa_flags = 0;
        libc.emptyset(&probe.sa_mask);
        sigset_t empty;
        libc.emptyset(&empty);

        // The mask is emptied because a fault whose signal is blocked kills the process instead of
        // reaching the handler.
        if (libc.procmask(SIG_SETMASK, &empty, &oldMask_) != 0) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "Failed to set sigprocmask to detect hypervisor support");
            return OSAL_ERROR;
        }
        if (libc.action(SIGILL, &probe, &oldIll_) != 0) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "Failed to set sigaction (ill) to detect hypervisor support");
            libc.procmask(SIG_SETMASK, &oldMask_, nullptr);
            return OSAL_ERROR;
        }
        if (libc.action(SIGSEGV, &probe, &oldSegv_) != 0) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "Failed to set sigaction (segv) to detect hypervisor support");
            libc.action(SIGILL, &oldIll_, nullptr);
            libc.procmask(SIG_SETMASK, &oldMask_, nullptr);
            return OSAL_ERROR;
        }
        return OSAL_OK;
    }

    // Carries on after a failure, so that one setting that cannot be put back does not keep the
    // others from being restored.
    osalError restore()
    {
        osalError result = OSAL_OK;
        if (libc.action(SIGSEGV, &oldSegv_, nullptr) != 0) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "Failed to reset sigaction (segv) to detect hypervisor support");
            result = OSAL_ERROR;
        }
        if (libc.action(SIGILL, &oldIll_, nullptr) != 0) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "Failed to reset sigaction (ill) to detect hypervisor support");
            result = OSAL_ERROR;
        }
        if (libc.procmask(SIG_SETMASK, &oldMask_, nullptr) != 0) {
            LOG_MSG(DBG_OSAL, MSG_WARN, "Failed to reset sigaction to sigprocmask hypervisor support");
            result = OSAL_ERROR;
        }
        return result;
    }

private:
    sigset_t oldMask_;
    struct sigaction oldIll_;
    struct sigaction oldSegv_;
};

// ---- The probes (fault handlers installed) -------------------------------

// CPUID behind Xen's forced-emulation prefix: ud2 and the characters "xen".
// A para-virtualised Xen guest has it emulated; anywhere else it is SIGILL.
CpuidRegs xenCpuid(u4 leaf)
{
    CpuidRegs r;
    // The prefix and cpuid share one asm statement so that nothing can come between them. Where
    // the prefix faults, cpuid is not reached and r is never returned, because control leaves
    // through the handler.
    asm volatile(".byte 0x0f, 0x0b, 0x78, 0x65, 0x6e\n\tcpuid"
                 : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                 : "a"(leaf), "c"(0u));
    return r;
}

// The get-version command of the VMware backdoor: a read from its I/O
// port, which faults (SIGSEGV) in user mode outside VMware. EBX comes back
// holding the magic inside VMware.
CpuidRegs vmwareGetVersion()
{
    // EBX starts at 0, so the magic found there afterwards must have been put there by the
    // hypervisor.
    CpuidRegs r{kVMwareMagic, 0, kVMwareGetVersion, kVMwarePort};
    asm volatile("inl %%dx, %%eax" : "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx));
    return r;
}

osalHypervisorType probeXen()
{
    // Returns 0 when first called and 1 after a fault. The second argument saves the signal mask:
    // the caught signal is blocked while its handler runs, and the jump has to unblock it or a
    // later fault of that kind would be fatal.
    if (sigsetjmp(sigill_jmp, 1) != 0)
        return OSAL_HV_NOT_DETECTED;
    // An answer without a fault already proves emulation, so a foreign vendor gives
    // OSAL_HV_UNKNOWN and osDetectHypervisor does not go on to VMware.
    if (!Vendor(velmo::sysinfo::xenForcedCpuid(0x40000000)).is(kXenVendor)) {
        setHypervisorID("%s", kUnknownHypervisor);
        return OSAL_HV_UNKNOWN;
    }
    const u4 version = velmo::sysinfo::xenForcedCpuid(0x40000001).eax;
    // For example, 0x0004000B splits into major 4 and minor 11, giving "Xen v4.11".
    const u4 major = version >> 16, minor = version & 0xFFFF;
    setVersions(major, minor);
    setHypervisorID("Xen v%u.%u", major, minor);
    return OSAL_HV_XEN;
}

osalHypervisorType probeVMware()
{
    if (sigsetjmp(sigill_jmp, 1) != 0)
        return OSAL_HV_NOT_DETECTED;
    const CpuidRegs r = velmo::sysinfo::vmwareBackdoor();
    const u4 eax = r.eax, ecx = r.ecx;
    // The port read went through without a fault but the magic is absent, so something other than
    // VMware let it pass.
    if (r.ebx != kVMwareMagic) {
        setHypervisorID("%s", kUnknownHypervisor);
        return OSAL_HV_UNKNOWN;
    }
    static constexpr const char *kProducts[] = {" ", "Express ", "ESX ", "GSX ",
                                                "Workstation/Player "};
    // The bound keeps the index inside the table. With ecx 2 and eax 6 the text is "VMWare ESX
    // v6"; the product names carry their own trailing space.
    const char *product = ecx < 5 ? kProducts[ecx] : kProducts[0];
    setVersions(eax, 0);
    setHypervisorID("VMWare %sv%u", product, eax);
    return OSAL_HV_VMWARE;
}

// A probe called on its own installs the handlers around itself.
osalHypervisorType armedProbe(osalHypervisorType (*probe)())
{
    FaultHandlers handlers;
    // The order matters: install() runs only once the lookup has succeeded. A failure of either is
    // returned as OSAL_HV_NOT_DETECTED, which callers cannot tell from a probe that found nothing.
    if (lookupSignalFunctions() != OSAL_OK || handlers.install() != OSAL_OK)
        return OSAL_HV_NOT_DETECTED;
    const osalHypervisorType type = probe();
    handlers.restore();
    return type;
}

}  // namespace

namespace velmo::sysinfo {

// The probes call through these pointers, so a replacement function runs inside the fault window
// and may fault like the original.
VELMO_HIDDEN CpuidRegs (*xenForcedCpuid)(u4 leaf) = xenCpuid;
VELMO_HIDDEN CpuidRegs (*vmwareBackdoor)() = vmwareGetVersion;

// Needs no fault handlers, since it uses plain CPUID leaves. It presumes a hypervisor was
// announced, so an unrecognised vendor gives OSAL_HV_UNKNOWN, never OSAL_HV_NOT_DETECTED.
VELMO_HIDDEN osalHypervisorType identifyByCpuid(const CpuidSource &cpuid)
{
    const Vendor vendor(cpuid(0x40000000));
    if (vendor.is("Microsoft Hv")) {
        const CpuidRegs r = cpuid(0x40000002);
        const u4 build = r.eax;
        // For example, EAX 17763, EBX 0x000A0000, ECX 0 and EDX 0x01000005 give "Microsoft Hyper-V
        // 10.0.build-17763 (5.1.0)".
        const u4 major = r.ebx >> 16, minor = r.ebx & 0xFFFF;
        const u4 servicePack = r.ecx;
        const u4 serviceBranch = r.edx >> 24, serviceNumber = r.edx & 0xFFFFFF;
        setHypervisorID("Microsoft Hyper-V %u.%u.build-%u (%u.%u.%u)", major, minor,
                        build, serviceNumber, serviceBranch, servicePack);
        setVersions(major, minor);
        return OSAL_HV_HYPERV;
    }
    if (vendor.is(kXenVendor)) {
        const u4 version = cpuid(0x40000001).eax;
        const u4 major = version >> 16, minor = version & 0xFFFF;
        setVersions(major, minor);
        setHypervisorID("Xen v%u.%u (HVM)", major, minor);
        return OSAL_HV_XEN;
    }
    setHypervisorID("%s", kUnknownHypervisor);
    return OSAL_HV_UNKNOWN;
}

}  // namespace velmo::sysinfo

extern "C" {

VELMO_API osalError osDetectHypervisor(void)
{
    if (lookupSignalFunctions() != OSAL_OK)
        return OSAL_ERROR;
    if (cpuIsRunningHypervisor()) {
        osalHypervisorDetectedType = velmo::sysinfo::identifyByCpuid(cpuiHardwareSource());
        return OSAL_OK;
    }
    // Both probes share one window, and VMware is tried only when Xen's instruction faulted.
    FaultHandlers handlers;
    if (handlers.install() != OSAL_OK)
        return OSAL_ERROR;
    LOG_MSG(DBG_OSAL, MSG_TRACE, "Trying to detect xen");
    osalHypervisorType type = probeXen();
    if (type == OSAL_HV_NOT_DETECTED) {
        LOG_MSG(DBG_OSAL, MSG_TRACE, "Trying to detect vmware");
        type = probeVMware();
    }
    LOG_MSG(DBG_OSAL, MSG_TRACE, "Done detecting");
    // Stored before the handlers are restored, so the type found stays available even when
    // restore() makes the call return OSAL_ERROR.
    osalHypervisorDetectedType = type;
    return handlers.restore();
}

// Returns the type without storing it in osalHypervisorDetectedType, though a probe that gets an
// answer does overwrite the ID string.
VELMO_API osalHypervisorType try_detect_xen(void) { return armedProbe(probeXen); }

VELMO_API osalHypervisorType try_detect_vmware(void) { return armedProbe(probeVMware); }

VELMO_API osalHypervisorType osGetHypervisorType(void) { return osalHypervisorDetectedType; }

VELMO_API bool osIsHypervisorDetected(void)
{
    // OSAL_HV_UNKNOWN counts as detected.
    return osalHypervisorDetectedType != OSAL_HV_NOT_DETECTED;
}

// Points at the shared buffer itself: the caller must not free it, and a later detection changes
// the text in place.
VELMO_API const char *osGetHypervisorVersionString(void) { return osalHypervisorID; }

// Either pointer may be null when the caller wants only the other number.
VELMO_API void osGetHypervisorVersion(s4 *major, s4 *minor)
{
    if (major != nullptr)
        *major = osalHypervisorMajorVersion;
    if (minor != nullptr)
        *minor = osalHypervisorMinorVersion;
}

// The presence of the runtime's version-string entry is the whole test; the function it names is
// not called here.
VELMO_API bool osalUsingBareMetal(void)
{
    static baremetal::Entry<baremetal::GetVersionStringFn> versionString{
        baremetal::kGetVersionString};
    return versionString.get() != nullptr;
}

}  // extern "C"
