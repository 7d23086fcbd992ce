// SPDX-License-Identifier: Apache-2.0
// Processor topology and fast time from the kernel's files, after load,
// under failing system calls and allocations: the layout count of cpuInit
// from /proc/cpuinfo, the operating system's hyper-threading answer (the
// SMT state in /sys, else /proc/stat and leaf 1 of every processor through
// /dev/cpu/N/cpuid), the processor frequency from /proc/cpuinfo, and the
// frequency update.
//
// Where it may (as root), the scenario runs in a mount namespace of its
// own in which the SMT state is missing, /proc/stat lists four processors
// and /dev/cpu holds a cpuid file for each, so that the path through the
// devices is taken; elsewhere it reads the machine as it is.
//
// A layout file that cannot be read whole counts as none: one thread,
// socket and core, with the message of a missing siblings value. A
// hyper-threading question that a file failed cannot be answered (false).
// A frequency that cannot be read is OSAL_ERROR. The update never fails
// for want of a kernel file.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "osal_cpu.h"
#include "osal_timing.h"
#include "scenario.h"

namespace {

using fault::Outcome;

// ---- A machine of its own ------------------------------------------------------

constexpr int kFakeProcessors = 4;
constexpr const char *kScratch = "/mnt";  // covered by a tmpfs of the namespace

bool writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

bool bind(const std::string &from, const char *onto)
{
    return mount(from.c_str(), onto, nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// The cpuid file of one processor: leaf 1 at offset 1 (EAX to EDX), with an
// initial APIC id in EBX whose low bits, the thread bits, are clear.
std::string cpuidFile(int processor)
{
    std::string bytes(1 + 16, '\0');
    const uint32_t ebx = static_cast<uint32_t>(processor) << 28;
    memcpy(&bytes[1 + 4], &ebx, sizeof ebx);
    return bytes;
}

// /dev as the process sees it: the nodes it may need, bound from the real
// /dev, and the cpuid files.
bool fakeDev(const std::string &dev)
{
    if (mkdir(dev.c_str(), 0755) != 0 || mkdir((dev + "/cpu").c_str(), 0755) != 0)
        return false;
    for (const char *node : {"null", "zero", "full", "random", "urandom"}) {
        const std::string at = dev + "/" + node;
        if (!writeFile(at, "") || !bind(std::string("/dev/") + node, at.c_str()))
            return false;
    }
    for (int i = 0; i < kFakeProcessors; i++) {
        const std::string dir = dev + "/cpu/" + std::to_string(i);
        if (mkdir(dir.c_str(), 0755) != 0 || !writeFile(dir + "/cpuid", cpuidFile(i)))
            return false;
    }
    return true;
}

std::string fakeStat()
{
    std::string text = "cpu  10 0 10 1000 0 0 0 0 0 0\n";
    for (int i = 0; i < kFakeProcessors; i++)
        text += "cpu" + std::to_string(i) + " 10 0 10 1000 0 0 0 0 0 0\n";
    return text + "intr 0\nctxt 0\n";
}

// True when the process now sees the machine above.
bool fakeMachine()
{
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("velmo-fault", kScratch, "tmpfs", 0, "size=1m") != 0)
        return false;
    const std::string root = kScratch;
    return mkdir((root + "/smt").c_str(), 0755) == 0 &&
           bind(root + "/smt", "/sys/devices/system/cpu/smt") &&
           writeFile(root + "/stat", fakeStat()) && bind(root + "/stat", "/proc/stat") &&
           fakeDev(root + "/dev") && bind(root + "/dev", "/dev");
}

// ---- Steps ---------------------------------------------------------------------

struct Layout {
    s4 threads, sockets, cores;
    bool operator==(const Layout &) const = default;
};

Layout layout() { return {cpuInfo.noOfHWThreads, cpuInfo.noOfSockets, cpuInfo.noOfCores}; }

void countLayout(const Layout &machine)
{
    fault::attempt("cpuInit",
        [] {
            cpuInit(static_cast<CpuInitFlags>(0));
            return layout();
        },
        [&](const Layout &l) { return l == machine; },
        [&](const Layout &l, const Outcome &o) {
            o.expect(l == Layout{1, 1, 1}, "a layout file that failed gave %d threads, %d sockets, "
                     "%d cores", l.threads, l.sockets, l.cores);
            o.expectLogged("Couln't find siblings value in /proc/cpuinfo. Assuming one core and "
                           "thread per socket.");
        });
}

struct Answer {
    bool answered, hasHT;
    bool operator==(const Answer &) const = default;
};

// The devices' leaf cannot be read in parts (its offset names the leaf):
// a short read is a failed one, but an interrupted one is read again.
void askAboutHT(const Answer &machine)
{
    fault::attemptCall("cpuiOSDepSetIfHTIsEnabledFromOS",
        [] {
            Answer a{false, true};
            a.answered = cpuiOSDepSetIfHTIsEnabledFromOS(&a.hasHT);
            return a;
        },
        [&](const Answer &a) { return a == machine; },
        [&](const Answer &a, const Outcome &o) {
            o.expect(fault::faultMode() != "EINTR", "an interrupted read was not read again");
            o.expect(!a.answered && !a.hasHT, "a failed file gave the answer %d, %d", a.answered,
                     a.hasHT);
        });
}

void readFrequency(osalError known, ProcessorTime machine)
{
    fault::attempt("timingReadFrequencyFromOS",
        [] {
            ProcessorTime hz = 0;
            return std::make_pair(timingReadFrequencyFromOS(&hz), hz);
        },
        [&](const std::pair<osalError, ProcessorTime> &r) {
            return r.first == known && r.second == machine;
        },
        [&](const std::pair<osalError, ProcessorTime> &r, const Outcome &o) {
            o.expect(r.first == OSAL_ERROR && r.second == 0, "a failed read gave %d, %llu",
                     r.first, static_cast<unsigned long long>(r.second));
            o.expectInjectedError();
        });
}

void updateFrequency()
{
    fault::attempt("timingUpdateFrequency",
        [] { return timingUpdateFrequency(true, false, 1000000000); },
        [](osalError e) { return e == OSAL_OK && timingGetFrequencyUpdated(); },
        [](osalError e, const Outcome &o) { o.expect(false, "the update failed (%d)", e); });
    if (counterFrequency == 0 || timingUpdateFrequency(true, false, 1000000000) != OSAL_ERROR)
        fault::fail("timingUpdateFrequency", "a second update did not refuse");
}

void setLevel(const char *setting)
{
    char errbuf[128];
    if (logParseMsgLevelsEx(setting, errbuf, sizeof errbuf, nullptr) != 0)
        fault::fail("setup", "cannot set %s (%s)", setting, errbuf);
}

}  // namespace

int main(int, char **argv)
{
    const bool faked = fakeMachine();
    fault::begin(argv[0]);
    if (!faked)
        fprintf(stderr, "%s: no mount namespace of its own (%s): the machine's own files\n",
                argv[0], strerror(errno));

    // What each question answers without a fault.
    cpuInit(static_cast<CpuInitFlags>(0));
    const Layout machine = layout();
    Answer answer{false, false};
    answer.answered = cpuiOSDepSetIfHTIsEnabledFromOS(&answer.hasHT);
    if (faked && !answer.answered)
        fault::fail("setup", "the fake processors gave no answer");
    ProcessorTime hz = 0;
    const osalError known = timingReadFrequencyFromOS(&hz);

    // The fallback's message is at the info level; only this step prints
    // at it, so that the sweep does not go through every line of the
    // processor reports as well.
    setLevel("cpuinfo=info");
    countLayout(machine);
    setLevel("cpuinfo=warn");
    askAboutHT(answer);
    readFrequency(known, hz);
    updateFrequency();
    return fault::finish();
}
