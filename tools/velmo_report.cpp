// SPDX-License-Identifier: Apache-2.0
// velmo-report: loads libvelosal and libvelutil and prints what they know
// about this machine and this process: processor, hypervisor, operating
// system, memory, load, clock source and counter frequency, and the log
// modules of every library. Options: --json (the same facts as one JSON
// object, for scripts), --help.

#include <cpuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <velmo/logging_funcs.h>
#include <velmo/osal.h>
#include <velmo/osal_cpu.h>
#include <velmo/osal_thread.h>
#include <velmo/osal_timing.h>
#include <velmo/osal_vmemory.h>
#include <velmo/velmo_version.h>

#include "report/os_release.h"
#include "report/report_output.h"

// The report's own log module: the generated front end registers its table
// at load time as any library's is, so it is listed with the others.
#define LOG_MODULES(X) X(DBG_REPORT, "report", NULL, MSG_WARN, SANITY_NONE, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include <velmo/logging_static_gen.h>

namespace {

using velmo::report::Field;
using velmo::report::format;
using velmo::report::Output;
using velmo::report::Value;

// A byte count in the largest binary unit that keeps it at least 1.
std::string bytes(u8 n)
{
    static constexpr const char *kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(n);
    size_t unit = 0;
    // Each turn divides by 1024 and moves one unit up, so 1536 becomes 1.5 and prints as "1.5
    // KiB". The second condition stops at the last unit, whatever is left of the value.
    while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        unit++;
    }
    // Plain bytes are whole, so they get no decimal: 512 prints as "512 B".
    return format(unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
}

const char *yesNo(bool b) { return b ? "yes" : "no"; }

// The processor's own name, from CPUID leaves 0x80000002 to 0x80000004,
// without its padding; empty when the processor has none.
std::string brandString()
{
    unsigned regs[4];
    // Leaf 0x80000000 returns the highest extended leaf in its first register. Below 0x80000004 at
    // least one of the three brand leaves is absent, and its output would not be text.
    __cpuid(0x80000000, regs[0], regs[1], regs[2], regs[3]);
    if (regs[0] < 0x80000004)
        return "";
    // Three leaves of 16 bytes make 48; the zeroed 49th byte ends the string even when the
    // processor fills all 48.
    char text[49] = {};
    for (unsigned leaf = 0; leaf < 3; leaf++) {
        __cpuid(0x80000002 + leaf, regs[0], regs[1], regs[2], regs[3]);
        memcpy(text + 16 * leaf, regs, 16);
    }
    std::string brand(text);
    const size_t first = brand.find_first_not_of(' ');
    const size_t last = brand.find_last_not_of(' ');
    // An empty or all-blank text has no first character to cut from, so it gives the empty string,
    // which processor() takes as no brand.
    return first == std::string::npos ? "" : brand.substr(first, last - first + 1);
}

// The hyper-threading decision of cpuInit and what it was made from.
void hyperThreading(Output &out)
{
    // Reads what cpuInit decided, so processor() calls this only after cpuInit.
    const bool used = cpuHyperThreadingEnabled();
    // On this branch a script gets hyper_threading_used alone; the capable and sibling keys are
    // absent, not false.
    if (!cpuIsGenuineIntel()) {
        out.row("hyper-threading",
                format("%s (decided on Intel processors only)", used ? "used" : "not used"),
                {{"hyper_threading_used", Value::boolean(used)}});
        return;
    }
    // The feature flag alone is not enough: the first count must also exceed the second, so equal
    // counts read as "not capable".
    const bool capable = (cpuInfo.features_edx & HTT_FLAG) != 0 &&
                         cpuInfo.cpuidASICMaxLogicalProcIDs >
                             cpuInfo.cpuidASICMaxLogicalProcIDsInPackage;
    const bool siblings = cpuInfo.htHasOSSupport;
    out.row("hyper-threading",
            format("%s (processor %s, operating system %s)", used ? "used" : "not used",
                   capable ? "capable" : "not capable",
                   siblings ? "runs sibling threads" : "runs one thread per core"),
            {{"hyper_threading_used", Value::boolean(used)},
             {"hyper_threading_capable", Value::boolean(capable)},
             {"os_runs_sibling_threads", Value::boolean(siblings)}});
}

std::string features()
{
    // The table's order is the order of the names in the output. A new feature needs only a new
    // entry here.
    const struct {
        bool has;
        const char *name;
    } flags[] = {{cpuHasSSE2(), "sse2"},     {cpuHasSSE3(), "sse3"},
                 {cpuHasSSSE3(), "ssse3"},   {cpuHasSSE4_1(), "sse4.1"},
                 {cpuHasSSE4_2(), "sse4.2"}, {cpuHasSSE4A(), "sse4a"},
                 {cpuHasPopCount(), "popcnt"}, {cpuHasInvariantTSC(), "invariant-tsc"}};
    // The blank goes in front of each name but the first, so sse2 and popcnt alone give "sse2
    // popcnt" with no blank at either end.
    std::string list;
    for (const auto &f : flags)
        if (f.has)
            list += (list.empty() ? "" : " ") + std::string(f.name);
    return list;
}

void processor(Output &out)
{
    out.section("Processor", "processor");
    // What the virtual machine does once after load: decide on
    // hyper-threading and count the layout.
    cpuInit(0);
    char description[128];
    cpuDescribe(description, sizeof description);
    out.row("description", description, {{"description", Value::text(description)}});
    // The library's name tables stop at the processors they know; the
    // processor's own brand string tells a person which one this is.
    const std::string brand = brandString();
    // The brand is an extra for processors the library cannot name: with a fully known
    // description, neither the row nor the brand_name key appears.
    if (strstr(description, "<unknown>") != nullptr && !brand.empty())
        out.row("brand name", brand, {{"brand_name", Value::text(brand)}});
    out.row("vendor", cpuGetVendor(), {{"vendor", Value::text(cpuGetVendor())}});
    out.row("family / model / step",
            format("%d / %d / %d", cpuInfo.family, cpuInfo.model, cpuInfo.stepping),
            {{"family", Value::integer(cpuInfo.family)},
             {"model", Value::integer(cpuInfo.model)},
             {"stepping", Value::integer(cpuInfo.stepping)}});
    out.row("online processors", format("%d", osGetNumberOfProcessors()),
            {{"online_processors", Value::integer(osGetNumberOfProcessors())}});
    out.row("sockets / cores / threads",
            format("%d / %d / %d", cpuGetSockets(), cpuGetCores(), cpuGetHWThreads()),
            {{"sockets", Value::integer(cpuGetSockets())},
             {"cores", Value::integer(cpuGetCores())},
             {"hardware_threads", Value::integer(cpuGetHWThreads())}});
    hyperThreading(out);
    // The clflush figure comes in units of 8 bytes, as CPUID gives it, and is scaled to match the
    // cache line: 8 becomes 64 bytes.
    const size_t line = cpuGetL1DCacheLineSize(), clflush = 8 * cpuGetClflushSize();
    out.row("cache line", format("%zu bytes (clflush %zu bytes)", line, clflush),
            {{"cache_line_bytes", Value::natural(line)},
             {"clflush_bytes", Value::natural(clflush)}});
    // With no feature found, people read a phrase while scripts get an empty text, so the key is
    // there in either case.
    const std::string list = features();
    out.row("features", list.empty() ? "none of the tested ones" : list,
            {{"features", Value::text(list)}});
}

void hypervisorType(Output &out)
{
    // Indexed by the library's type number, so the order of the names must follow those numbers.
    // The bound of 5 further down is the length of this table and has to grow with it; a number
    // beyond it shows as "?".
    static constexpr const char *kTypes[] = {"none", "unknown", "Xen", "VMware",
                                             "Microsoft Hyper-V"};
    const unsigned type = osGetHypervisorType();
    // Leaf 0x40000000 carries a vendor signature only under a hypervisor, so the processor must
    // report one before the leaf is read. Otherwise an unknown type falls through to the table's
    // plain "unknown".
    if (type == OSAL_HV_UNKNOWN && cpuIsRunningHypervisor()) {
        // The library names only the hypervisors it knows; the vendor
        // signature tells a person which one this is.
        unsigned eax, sig[3];
        __cpuid(0x40000000, eax, sig[0], sig[1], sig[2]);
        // The signature is 12 bytes, spread over the last three registers in order; the 13th byte
        // stays zero and ends the string.
        char vendor[13] = {};
        memcpy(vendor, sig, 12);
        out.row("type", format("unknown to the library (CPUID signature \"%s\")", vendor),
                {{"type", Value::text("unknown")}, {"cpuid_signature", Value::text(vendor)}});
        // Leaves before the description row, so a signature and a library description do not
        // appear together.
        return;
    }
    const char *name = type < 5 ? kTypes[type] : "?";
    out.row("type", name, {{"type", Value::text(name)}});
    out.row("description", osGetHypervisorVersionString(),
            {{"description", Value::text(osGetHypervisorVersionString())}});
}

void hypervisor(Output &out)
{
    out.section("Hypervisor", "hypervisor");
    // Detection has to run before the queries below ask for its result. A failure adds a row but
    // does not end the section, so the "detected" field is written either way.
    if (osDetectHypervisor() != OSAL_OK)
        out.row("detection", "failed (signal set-up)", {{"detection_failed", Value::boolean(true)}});
    const bool detected = osIsHypervisorDetected();
    // A null label makes the text output print nothing, so people see this row only on real
    // hardware, while scripts get the boolean in both cases. Under a hypervisor the type row tells
    // people instead.
    out.row(detected ? nullptr : "running on", "real hardware (no hypervisor found)",
            {{"detected", Value::boolean(detected)}});
    if (detected) {
        hypervisorType(out);
        s4 major = 0, minor = 0;
        osGetHypervisorVersion(&major, &minor);
        // Version 0.0 stands for "not known" and gives no row, since both numbers start at zero.
        if (major != 0 || minor != 0)
            out.row("version", format("%d.%d", major, minor),
                    {{"version_major", Value::integer(major)},
                     {"version_minor", Value::integer(minor)}});
    }
    char id[128];
    size_t len = sizeof id;
    // The length is checked as well as the status, because len is also an output and might exceed
    // the 128 bytes offered. The buffer starts uninitialised and is read only when both tests
    // hold; otherwise scripts get null.
    const bool published = osGetPhysicalMachineID(id, &len) == OSAL_OK && len <= sizeof id;
    out.row("physical host", published ? id : "not published",
            {{"physical_host", published ? Value::text(id) : Value::none()}});
    out.row("bare-metal runtime", yesNo(osalUsingBareMetal()),
            {{"bare_metal_runtime", Value::boolean(osalUsingBareMetal())}});
}

void operatingSystem(Output &out)
{
    out.section("Operating system", "operating_system");
    // An empty name means either that no file was found or that it names nothing; scripts get null
    // for both.
    const std::string name = velmo::report::distributionName(velmo::report::readOsRelease());
    out.row("distribution", name.empty() ? "not named (no os-release file)" : name,
            {{"distribution", name.empty() ? Value::none() : Value::text(name)}});
    // The library's text: the release file's line, then the kernel's.
    char version[1024];
    osGetVersionString(version, sizeof version);
    const std::string text = version;
    // Splits at the first newline: "A\nB" gives release "A" and kernel "B". Without a newline the
    // whole text is the release. The kernel needs its own test then, because npos + 1 wraps to 0
    // and substr would return the whole text again.
    const size_t newline = text.find('\n');
    const std::string release = text.substr(0, newline);
    const std::string kernel = newline == std::string::npos ? "" : text.substr(newline + 1);
    out.row("release", release, {{"release", Value::text(release)}});
    out.row("kernel", kernel, {{"kernel", Value::text(kernel)}});
    u8 boot = 0;
    // Negative means failure, and then the booted row and both its fields are left out.
    if (perfiGetBootTime(&boot) >= 0) {
        const time_t t = static_cast<time_t>(boot);
        char when[64];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %Z", localtime(&t));
        out.row("booted", when,
                {{"booted", Value::text(when)}, {"boot_time_seconds", Value::natural(boot)}});
    }
}

void memory(Output &out)
{
    out.section("Memory", "memory");
    const u8 total = vmmGetTotalPhysicalMemory(), available = vmmGetAvailablePhysicalMemory();
    out.row("installed", bytes(total), {{"installed_bytes", Value::natural(total)}});
    out.row("available now", bytes(available), {{"available_bytes", Value::natural(available)}});
    out.row("page size", bytes(vmmGetPageSize()),
            {{"page_size_bytes", Value::natural(vmmGetPageSize())}});
    u8 virt = 0, resident = 0, faults = 0;
    // If the process figures cannot be read, both rows below are left out rather than shown as
    // zeros.
    if (perfGetMemInfo(&virt, &resident, &faults) == OSAL_OK) {
        out.row("this process",
                format("%s virtual, %s resident", bytes(virt).c_str(), bytes(resident).c_str()),
                {{"process_virtual_bytes", Value::natural(virt)},
                 {"process_resident_bytes", Value::natural(resident)}});
        out.row("major page faults", format("%llu", static_cast<unsigned long long>(faults)),
                {{"process_major_page_faults", Value::natural(faults)}});
    }
    // The library's usable figure runs up to the vsyscall page at the top of
    // the 64-bit range; mappings of a process live in the lower half of the
    // 48-bit address space, which is what a person wants to see.
    constexpr uintptr_t kUserTop = uintptr_t{1} << 47;
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress());
    // kUserTop is the first address past the range, so the size is top minus lowest and the
    // highest address is top minus one, 0x7fffffffffff. With a lowest address of 0x10000 the size
    // prints as "128.0 TiB".
    out.row("user address space",
            format("%s (0x%zx to 0x%zx)", bytes(kUserTop - lowest).c_str(),
                   static_cast<size_t>(lowest), static_cast<size_t>(kUserTop - 1)),
            {{"user_address_space_bytes", Value::natural(kUserTop - lowest)},
             {"lowest_user_address", Value::natural(lowest)},
             {"highest_user_address", Value::natural(kUserTop - 1)}});
}

// Loads are differences of tick counters, so they need an interval.
constexpr u4 kLoadIntervalMillis = 250;
// Up to this many processors get a row each; more are summed up.
constexpr size_t kProcessorRows = 8;

void processorLoads(Output &out, const std::vector<double> &loads)
{
    // Scripts get the full list here once, whatever its length. The rows for people below
    // therefore pass no fields, which would only repeat it.
    out.row(nullptr, "", {{"processor_percent", Value::reals(loads)}});
    const size_t n = loads.size();
    if (n <= kProcessorRows) {
        for (size_t cpu = 0; cpu < n; cpu++)
            out.row(format("processor %zu", cpu).c_str(), format("%.1f %%", loads[cpu]), {});
        return;
    }
    // low and high are indices, both starting at processor 0. The strict comparisons keep the
    // lowest index on a tie. With nine processors, number 3 at 95 and the rest at 5, the row reads
    // min 5.0 (#0), mean 15.0, max 95.0 (#3), 1 at 90 % or more. More than kProcessorRows loads
    // are present here, so the division by n cannot meet zero.
    size_t low = 0, high = 0, busy = 0;
    double sum = 0;
    for (size_t cpu = 0; cpu < n; cpu++) {
        low = loads[cpu] < loads[low] ? cpu : low;
        high = loads[cpu] > loads[high] ? cpu : high;
        busy += loads[cpu] >= 90.0;
        sum += loads[cpu];
    }
    out.row(format("%zu processors", n).c_str(),
            format("min %.1f %% (#%zu), mean %.1f %%, max %.1f %% (#%zu), %zu at 90 %% or more",
                   loads[low], low, sum / static_cast<double>(n), loads[high], high, busy),
            {});
}

// The loads since the baselines that perfInit took, over the interval.
void tickLoads(Output &out, double sinceBoot, bool haveRate)
{
    // The argument -1 asks for the whole machine, an index from 0 for one processor. The library's
    // loads are fractions, so 0.25 becomes 25 %.
    const double machine = 100.0 * perfGetCPULoad(-1);
    out.row("machine", format("%.1f %%", machine), {{"machine_percent", Value::real(machine)}});
    std::vector<double> loads(static_cast<size_t>(osGetNumberOfProcessors()));
    for (size_t cpu = 0; cpu < loads.size(); cpu++)
        loads[cpu] = 100.0 * perfGetCPULoad(static_cast<s4>(cpu));
    processorLoads(out, loads);
    const double process = 100.0 * perfGetProcessLoad();
    out.row("this process", format("%.1f %% (this report, while it slept)", process),
            {{"process_percent", Value::real(process)}});
    double rate = 0;
    // This is the second call for the rate: the first, in load(), set the stamp, so this one
    // covers the interval only. Without haveRate there is no stamp to count from and sinceBoot is
    // still its initial 0, so the row is dropped.
    if (haveRate && perfGetContextSwitchRate(&rate) == OSAL_OK)
        out.row("context switches",
                format("%.0f/s over %u ms, %.0f/s since boot", rate, kLoadIntervalMillis,
                       sinceBoot),
                {{"context_switches_per_second", Value::real(rate)},
                 {"context_switches_per_second_since_boot", Value::real(sinceBoot)}});
}

void load(Output &out)
{
    out.section(format("Load (over %u ms)", kLoadIntervalMillis).c_str(), "load");
    out.row(nullptr, "", {{"interval_ms", Value::natural(kLoadIntervalMillis)}});
    // The baselines, and the context-switch stamp (the first rate counts
    // from boot), then the interval.
    const bool baselines = perfInit() == 0;
    double sinceBoot = 0;
    const bool haveRate = perfGetContextSwitchRate(&sinceBoot) == OSAL_OK;
    threadSleep(kLoadIntervalMillis);
    // Only the tick-based figures depend on the baselines; the load average below is reported even
    // when they are missing.
    if (baselines)
        tickLoads(out, sinceBoot, haveRate);
    else
        out.row("processors", "not measurable (the counters have no baselines)",
                {{"measurable", Value::boolean(false)}});
    double averages[3];
    // The call returns how many averages it filled in. Fewer than three would leave part of the
    // array unset, so the row needs all of them.
    if (perfGetLoadAverage(averages, 3) == 3)
        out.row("load average",
                format("%.2f %.2f %.2f (1, 5, 15 minutes)", averages[0], averages[1],
                       averages[2]),
                {{"load_average", Value::reals({averages[0], averages[1], averages[2]})}});
}

void clocks(Output &out)
{
    out.section("Clocks", "clocks");
    const counterfreq platform = timingGetCounterFreqPlatform();
    // A platform clock of 1000000000 counts per second ticks in nanoseconds, as clock_gettime
    // does; any other frequency is reported as gettimeofday.
    const char *source = platform == 1000000000 ? "clock_gettime (monotonic)" : "gettimeofday";
    out.row("platform clock", source, {{"platform_clock", Value::text(source)}});
    // The source is inferred, not asked for: a counter that runs at the platform clock's frequency
    // is taken to be that clock, any other to be the time-stamp counter.
    const bool tsc = counterFrequency != platform;
    out.row("counter frequency",
            format("%llu Hz%s", static_cast<unsigned long long>(counterFrequency),
                   tsc ? " (processor time-stamp counter)" : ""),
            {{"counter_frequency_hz", Value::natural(counterFrequency)},
             {"counter_is_time_stamp_counter", Value::boolean(tsc)}});
    // The multiplier is the inverse of the frequency in GHz: 2.5 GHz gives 0.400000.
    out.row("nanoseconds per tick", format("%.6f", counterToNanoMultiplier),
            {{"nanoseconds_per_tick", Value::real(counterToNanoMultiplier)}});
    char now[TIMING_FORMAT_BUFFER_SIZE];
    if (timingFormatCurrentTime(now))
        out.row("now", now, {{"now", Value::text(now)}});
}

// The library's listing of every module of every table.
std::string logModuleListing()
{
    char *text = nullptr;
    size_t size = 0;
    // The stream grows a heap buffer and stores its address and length in text and size. If it
    // cannot be opened the listing is empty, and the rest of the report is unaffected.
    FILE *listing = open_memstream(&text, &size);
    if (listing == nullptr)
        return "";
    _log_do_print_moduleinfo(nullptr, LOG_ALL_MODULES, listing);
    // The close must come before the copy: text and size are valid only after a flush or close.
    // Closing does not release the buffer, so it is freed here once copied.
    std::fclose(listing);
    std::string copy(text, size);
    free(text);
    return copy;
}

// Hands status back unchanged so that main can print and return in one statement.
int usage(FILE *to, const char *program, int status)
{
    std::fprintf(to,
                 "usage: %s [--json]\nPrints what libvelosal and libvelutil know about this "
                 "machine and process;\n--json prints the same as one JSON object.\n",
                 program);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    bool json = false;
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        return usage(stdout, argv[0], 0);
    // Exactly one known option is accepted. Anything else, even "--json --help" together, prints
    // the usage to stderr and returns 2, so a script's stdout stays empty; --help prints to stdout
    // and returns 0.
    if (argc == 2 && strcmp(argv[1], "--json") == 0)
        json = true;
    else if (argc > 1)
        return usage(stderr, argv[0], 2);
    const auto out = json ? velmo::report::makeJsonOutput(stdout)
                          : velmo::report::makeTextOutput(stdout);
    // Output fixes the frame: header first, log modules after the last section, finish at the end.
    // Among the sections, processor comes first and runs cpuInit, so the later ones start with
    // that done.
    out->header(VELMO_VERSION_STRING, osGetProcessID());
    processor(*out);
    hypervisor(*out);
    operatingSystem(*out);
    memory(*out);
    load(*out);
    clocks(*out);
    out->logModules(logModuleListing());
    out->finish();
    return 0;
}
