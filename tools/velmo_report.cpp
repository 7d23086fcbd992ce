// SPDX-License-Identifier: Apache-2.0
// velmo-report: loads libvelosal and libvelutil and prints what they know
// about this machine and this process: processor, hypervisor, operating
// system, memory, load, clock source and counter frequency, and the log
// modules of every library. Options: --help.

#include <cpuid.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <velmo/logging_funcs.h>
#include <velmo/osal.h>
#include <velmo/osal_cpu.h>
#include <velmo/osal_thread.h>
#include <velmo/osal_timing.h>
#include <velmo/osal_vmemory.h>
#include <velmo/stringutil.h>

// The report's own log module: the generated front end registers its table
// at load time as any library's is, so it is listed with the others.
#define LOG_MODULES(X) X(DBG_REPORT, "report", NULL, MSG_WARN, SANITY_NONE, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include <velmo/logging_static_gen.h>

namespace {

void heading(const char *title) { std::printf("\n%s\n", title); }

__attribute__((format(printf, 2, 3))) void row(const char *name, const char *fmt, ...)
{
    char value[512];
    va_list args;
    va_start(args, fmt);
    velmo_util_vsnprintf(value, sizeof value, fmt, args);
    va_end(args);
    std::printf("  %-26s %s\n", name, value);
}

// A byte count in the largest binary unit that keeps it at least 1.
const char *bytes(u8 n, char *buf, size_t len)
{
    static constexpr const char *kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(n);
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        unit++;
    }
    velmo_util_snprintf(buf, len, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return buf;
}

const char *yesNo(bool b) { return b ? "yes" : "no"; }

// The hyper-threading decision of cpuInit and what it was made from.
void hyperThreading()
{
    if (!cpuIsGenuineIntel()) {
        row("hyper-threading", "%s (decided on Intel processors only)",
            cpuHyperThreadingEnabled() ? "used" : "not used");
        return;
    }
    const bool capable = (cpuInfo.features_edx & HTT_FLAG) != 0 &&
                         cpuInfo.cpuidASICMaxLogicalProcIDs >
                             cpuInfo.cpuidASICMaxLogicalProcIDsInPackage;
    row("hyper-threading", "%s (processor %s, operating system %s)",
        cpuHyperThreadingEnabled() ? "used" : "not used", capable ? "capable" : "not capable",
        cpuInfo.htHasOSSupport ? "runs sibling threads" : "runs one thread per core");
}

void processor()
{
    heading("Processor");
    // What the virtual machine does once after load: decide on
    // hyper-threading and count the layout.
    cpuInit(0);
    char description[128];
    cpuDescribe(description, sizeof description);
    row("description", "%s", description);
    row("vendor", "%s", cpuGetVendor());
    row("family / model / step", "%d / %d / %d", cpuInfo.family, cpuInfo.model, cpuInfo.stepping);
    row("online processors", "%d", osGetNumberOfProcessors());
    row("sockets / cores / threads", "%d / %d / %d", cpuGetSockets(), cpuGetCores(),
        cpuGetHWThreads());
    hyperThreading();
    row("cache line", "%zu bytes (clflush %zu bytes)", cpuGetL1DCacheLineSize(),
        8 * cpuGetClflushSize());
    char features[128] = "";
    const struct {
        bool has;
        const char *name;
    } flags[] = {{cpuHasSSE2(), "sse2"},     {cpuHasSSE3(), "sse3"},
                 {cpuHasSSSE3(), "ssse3"},   {cpuHasSSE4_1(), "sse4.1"},
                 {cpuHasSSE4_2(), "sse4.2"}, {cpuHasSSE4A(), "sse4a"},
                 {cpuHasPopCount(), "popcnt"}, {cpuHasInvariantTSC(), "invariant-tsc"}};
    for (const auto &f : flags) {
        if (!f.has)
            continue;
        const size_t used = strlen(features);
        velmo_util_snprintf(features + used, sizeof features - used, "%s%s", used ? " " : "",
                            f.name);
    }
    row("features", "%s", features[0] ? features : "none of the tested ones");
}

void hypervisor()
{
    heading("Hypervisor");
    if (osDetectHypervisor() != OSAL_OK)
        row("detection", "failed (signal set-up)");
    if (!osIsHypervisorDetected()) {
        row("running on", "real hardware (no hypervisor found)");
    } else {
        static constexpr const char *kTypes[] = {"none", "unknown", "Xen", "VMware",
                                                 "Microsoft Hyper-V"};
        const unsigned type = osGetHypervisorType();
        if (type == OSAL_HV_UNKNOWN && cpuIsRunningHypervisor()) {
            // The library names only the hypervisors it knows; the vendor
            // signature tells a person which one this is.
            unsigned eax, sig[3];
            __cpuid(0x40000000, eax, sig[0], sig[1], sig[2]);
            char vendor[13] = {};
            memcpy(vendor, sig, 12);
            row("type", "unknown to the library (CPUID signature \"%s\")", vendor);
        } else {
            row("type", "%s", type < 5 ? kTypes[type] : "?");
            row("description", "%s", osGetHypervisorVersionString());
        }
        s4 major = 0, minor = 0;
        osGetHypervisorVersion(&major, &minor);
        if (major != 0 || minor != 0)
            row("version", "%d.%d", major, minor);
    }
    char id[128];
    size_t len = sizeof id;
    if (osGetPhysicalMachineID(id, &len) == OSAL_OK && len <= sizeof id)
        row("physical host", "%s", id);
    else
        row("physical host", "not published");
    row("bare-metal runtime", "%s", yesNo(osalUsingBareMetal()));
}

void operatingSystem()
{
    heading("Operating system");
    char version[1024];
    osGetVersionString(version, sizeof version);
    // The release and the kernel arrive on separate lines.
    char *line = version;
    const char *names[] = {"release", "kernel"};
    for (size_t i = 0; line != nullptr && *line; i++) {
        char *next = strchr(line, '\n');
        if (next != nullptr)
            *next++ = '\0';
        row(i < 2 ? names[i] : "", "%s", line);
        line = next;
    }
    u8 boot = 0;
    if (perfiGetBootTime(&boot) >= 0) {
        const time_t t = static_cast<time_t>(boot);
        char when[64];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %Z", localtime(&t));
        row("booted", "%s", when);
    }
}

void memory()
{
    heading("Memory");
    char a[32], b[32];
    row("installed", "%s", bytes(vmmGetTotalPhysicalMemory(), a, sizeof a));
    row("available now", "%s", bytes(vmmGetAvailablePhysicalMemory(), a, sizeof a));
    row("page size", "%s", bytes(vmmGetPageSize(), a, sizeof a));
    u8 virt = 0, resident = 0, faults = 0;
    if (perfGetMemInfo(&virt, &resident, &faults) == OSAL_OK) {
        row("this process", "%s virtual, %s resident", bytes(virt, a, sizeof a),
            bytes(resident, b, sizeof b));
        row("major page faults", "%llu", static_cast<unsigned long long>(faults));
    }
    // The library's usable figure runs up to the vsyscall page at the top of
    // the 64-bit range; mappings of a process live in the lower half of the
    // 48-bit address space, which is what a person wants to see.
    constexpr uintptr_t kUserTop = uintptr_t{1} << 47;
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress());
    row("user address space", "%s (0x%zx to 0x%zx)", bytes(kUserTop - lowest, a, sizeof a),
        static_cast<size_t>(lowest), static_cast<size_t>(kUserTop - 1));
}

// Loads are differences of tick counters, so they need an interval.
constexpr u4 kLoadIntervalMillis = 250;
// Up to this many processors get a row each; more are summed up.
constexpr s4 kProcessorRows = 8;

void processorLoads(const double *loads, s4 n)
{
    if (n <= kProcessorRows) {
        for (s4 cpu = 0; cpu < n; cpu++) {
            char name[32];
            velmo_util_snprintf(name, sizeof name, "processor %d", cpu);
            row(name, "%.1f %%", loads[cpu]);
        }
        return;
    }
    s4 low = 0, high = 0, busy = 0;
    double sum = 0;
    for (s4 cpu = 0; cpu < n; cpu++) {
        low = loads[cpu] < loads[low] ? cpu : low;
        high = loads[cpu] > loads[high] ? cpu : high;
        busy += loads[cpu] >= 90.0;
        sum += loads[cpu];
    }
    char name[32];
    velmo_util_snprintf(name, sizeof name, "%d processors", n);
    row(name, "min %.1f %% (#%d), mean %.1f %%, max %.1f %% (#%d), %d at 90 %% or more",
        loads[low], low, sum / n, loads[high], high, busy);
}

// The loads since the baselines that perfInit took, over the interval.
void tickLoads(double sinceBoot, bool haveRate)
{
    row("machine", "%.1f %%", 100.0 * perfGetCPULoad(-1));
    std::vector<double> loads(static_cast<size_t>(osGetNumberOfProcessors()));
    for (size_t cpu = 0; cpu < loads.size(); cpu++)
        loads[cpu] = 100.0 * perfGetCPULoad(static_cast<s4>(cpu));
    processorLoads(loads.data(), static_cast<s4>(loads.size()));
    row("this process", "%.1f %% (this report, while it slept)", 100.0 * perfGetProcessLoad());
    double rate = 0;
    if (haveRate && perfGetContextSwitchRate(&rate) == OSAL_OK)
        row("context switches", "%.0f per second (%.0f since boot)", rate, sinceBoot);
}

void load()
{
    char title[64];
    velmo_util_snprintf(title, sizeof title, "Load (over %u ms)", kLoadIntervalMillis);
    heading(title);
    // The baselines, and the context-switch stamp (the first rate counts
    // from boot), then the interval.
    const bool baselines = perfInit() == 0;
    double sinceBoot = 0;
    const bool haveRate = perfGetContextSwitchRate(&sinceBoot) == OSAL_OK;
    threadSleep(kLoadIntervalMillis);
    if (baselines)
        tickLoads(sinceBoot, haveRate);
    else
        row("processors", "not measurable (the counters have no baselines)");
    double averages[3];
    if (perfGetLoadAverage(averages, 3) == 3)
        row("load average", "%.2f %.2f %.2f (1, 5, 15 minutes)", averages[0], averages[1],
            averages[2]);
}

void clocks()
{
    heading("Clocks");
    const counterfreq platform = timingGetCounterFreqPlatform();
    row("platform clock", "%s", platform == 1000000000 ? "clock_gettime (monotonic)"
                                                       : "gettimeofday");
    row("counter frequency", "%llu Hz%s", static_cast<unsigned long long>(counterFrequency),
        counterFrequency != platform ? " (processor time-stamp counter)" : "");
    row("nanoseconds per tick", "%.6f", counterToNanoMultiplier);
    char now[TIMING_FORMAT_BUFFER_SIZE];
    if (timingFormatCurrentTime(now))
        row("now", "%s", now);
}

void logModules()
{
    heading("Log modules");
    std::fflush(stdout);
    _log_do_print_moduleinfo(nullptr, LOG_ALL_MODULES, stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        std::fprintf(argc == 2 && strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                     "usage: %s\nPrints what libvelosal and libvelutil know about this "
                     "machine and process.\n",
                     argv[0]);
        return argc == 2 && strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    std::printf("Machine report of process %d\n", osGetProcessID());
    processor();
    hypervisor();
    operatingSystem();
    memory();
    load();
    clocks();
    logModules();
    return 0;
}
