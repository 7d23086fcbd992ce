// SPDX-License-Identifier: Apache-2.0
// The kernel's figures for the performance counters: /proc/stat for the
// machine, /proc/self/stat and the per-thread stat files for the process,
// /proc/self/task to recognise the thread system.

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "osal_thread.h"
#include "osal_vmemory.h"
#include "perf_internal.h"

using velmo::sysinfo::openSystemFile;

namespace velmo::perf {

namespace {

// Set by the first failed open and never cleared, so later failures in the process stay silent.
std::atomic<bool> haveWarned{false};

// /proc/stat, with a warning the first time in the process that it cannot
// be opened.
FILE *open_statfile()
{
    FILE *file = openSystemFile("/proc/stat");
    // The exchange returns the old value, so of several threads that fail together exactly one
    // sees false and logs.
    if (file == nullptr && !haveWarned.exchange(true))
        LOG_MSG(DBG_OSAL, MSG_WARN, "could not open /proc/stat for reading\n");
    return file;
}

// Consumes the rest of the current line, newline included. False means the file ended first; c is
// an int so that EOF stays distinct from every byte value.
bool skipLine(FILE *file)
{
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') {
    }
    return c == '\n';
}

// opendir takes the path as it stands, so the system root is put in front by hand here.
bool haveTaskDirectory()
{
    char path[4096];
    snprintf(path, sizeof path, "%s/proc/self/task", velmo::sysinfo::systemRoot);
    DIR *dir = opendir(path);
    if (dir == nullptr)
        return false;
    closedir(dir);
    return true;
}

// The cached answer of get_systemtype(). UNDETECTED means not looked yet; UNDETECTABLE is stored
// like any other result, so a failed detection is not repeated.
std::atomic<SystemType> procEntriesType{UNDETECTED};

SystemType detectSystemType()
{
    if (osalUsingBareMetal()) {
        bool all = true;
        // The table ends at the entry whose fptr is null. The loop goes on after a failed lookup,
        // so every listed pointer is stored, null where the name was not found; a single miss
        // rules out BAREMETAL and leaves the decision to /proc.
        for (baremetal_function_pair *p = baremetal_functions; p->fptr != nullptr; p++) {
            void *fn = baremetal::lookup(p->name);
            __atomic_store_n(p->fptr, fn, __ATOMIC_RELAXED);
            all = all && fn != nullptr;
        }
        if (all)
            return BAREMETAL;
    }
    if (haveTaskDirectory())
        return LINUX26_NPTL;
    LOG_MSG(DBG_OSAL, MSG_ERROR,
            "The /proc/self/task directory does not exist. Make sure you are "
            "running on a supported Linux distribution.");
    return UNDETECTABLE;
}

}  // namespace

VELMO_HIDDEN SystemType get_systemtype()
{
    // Pairs with the release store below: a thread that reads BAREMETAL here also sees the
    // function pointers that detection stored with relaxed order. Threads that arrive before the
    // store may each run the detection.
    SystemType kind = procEntriesType.load(std::memory_order_acquire);
    if (kind == UNDETECTED) {
        kind = detectSystemType();
        procEntriesType.store(kind, std::memory_order_release);
    }
    return kind;
}

// Fills t from the summary line when which is -1, else from the processor line at that position,
// counted from 0, whatever number the line carries. Returns -1 when the file cannot be opened and
// -2 when the wanted line does not yield four numbers; t is then untouched.
VELMO_HIDDEN int getTotalTicks(int which, ticks *t)
{
    FILE *file = open_statfile();
    if (file == nullptr)
        return -1;
    u8 user = 0, nice = 0, system = 0, idle = 0;
    int read = fscanf(file, "cpu %lu %lu %lu %lu", &user, &nice, &system, &idle);
    skipLine(file);
    // Steps over the processor lines before the wanted one. For which = 2 the loop reads the first
    // two and the scan after it takes the third. Past the last processor the literal "cpu" no
    // longer matches, read drops below 4 and the loop stops.
    for (int i = 0; which != -1 && i < which && read == 4; i++) {
        read = fscanf(file, "cpu%*d %lu %lu %lu %lu", &user, &nice, &system, &idle);
        skipLine(file);
    }
    if (which != -1 && read == 4)
        read = fscanf(file, "cpu%*d %lu %lu %lu %lu\n", &user, &nice, &system, &idle);
    fclose(file);
    if (read != 4)
        return -2;
    *t = ticks{user + nice, system, user + nice + system + idle};
    return 0;
}

// Scans the fields after the command name, so the first conversion in fmt meets the state letter.
// Returns the number of values stored, which callers compare with the count they expect, or -1 on
// failure. The arguments must be pointers that fit fmt.
VELMO_HIDDEN int vread_statdata(const char *path, const char *fmt, ...)
{
    FILE *file = openSystemFile(path);
    if (file == nullptr)
        return -1;
    char buf[2048];
    const size_t n = fread(buf, 1, sizeof buf, file);
    fclose(file);
    if (n == 0)
        return -1;
    buf[n - 1] = '\0';  // the newline, or the last byte of a longer file

    // The command name may itself hold blanks and parentheses: the fields
    // start after the last ')'.
    const char *close = strrchr(buf, ')');
    // Guarantees that close + 2, which skips the parenthesis and the blank, lies no further than
    // the terminator. For "42 (a) b) S 1" the scan starts at "S".
    if (close == nullptr || close[1] == '\0')
        return -1;
    va_list args;
    va_start(args, fmt);
    const int converted = vsscanf(close + 2, fmt, args);
    va_end(args);
    return converted;
}

// Stores the number from the first match of fmt, which must hold one u8 conversion. Lines over 79
// characters arrive in pieces, and each piece is tried. Without a match value keeps its content
// and the result is -1.
VELMO_HIDDEN int parse_stat(const char *fmt, u8 *value)
{
    FILE *file = open_statfile();
    if (file == nullptr)
        return -1;
    char line[80];
    int result = -1;
    while (fgets(line, sizeof line, file) != nullptr) {
        if (sscanf(line, fmt, value) == 1) {
            result = 0;
            break;
        }
    }
    fclose(file);
    return result;
}

// Combines the process's own user and system ticks with the machine's total, taken from two files
// read one after the other. t is written only when both reads succeed.
VELMO_HIDDEN int get_jvmticks(ticks *t)
{
    if (get_systemtype() != LINUX26_NPTL) {
        LOG_MSG(DBG_OSAL, MSG_INFO, "Unknown thread system flavour");
        return -1;
    }
    u8 user = 0, system = 0;
    if (vread_statdata("/proc/self/stat", kUserSystemFormat, &user, &system) != 2)
        return -1;
    ticks machine;
    if (getTotalTicks(-1, &machine) != 0)
        return -1;
    *t = ticks{user, system, machine.total};
    return 0;
}

}  // namespace velmo::perf

using namespace velmo::perf;

extern "C" {

VELMO_API osalError perfGetOSThreadCPUTime(OSTID tid, u8 *userNanos, u8 *systemNanos)
{
    // The kernel counts thread times in clock ticks of 10 ms.
    constexpr u8 kNanosPerTick = 10000000;
    if (tid == 0)
        tid = threadGetCurrentID();
    const SystemType kind = get_systemtype();
    if (kind == BAREMETAL)
        return bm_get_os_thread_cpu_time(tid, userNanos, systemNanos) < 0 ? OSAL_ERROR : OSAL_OK;
    if (kind != LINUX26_NPTL) {
        LOG_MSG(DBG_OSAL, MSG_INFO, "Unknown thread system flavour");
        return OSAL_ERROR;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/stat", static_cast<unsigned>(tid));
    u8 user = 0, system = 0;
    // Both fields are required, so the outputs stay unwritten on failure. A count of 250 ticks
    // becomes 2,500,000,000 ns.
    if (vread_statdata(path, kUserSystemFormat, &user, &system) != 2)
        return OSAL_ERROR;
    *userNanos = user * kNanosPerTick;
    *systemNanos = system * kNanosPerTick;
    return OSAL_OK;
}

// Skips the 25 fields from the state letter on and stores the next one, the stack start address.
// Suppressed conversions do not count, so success is 1 here, not 0.
VELMO_API s4 read_stack_start(uintptr_t *psp)
{
    return vread_statdata("/proc/self/stat",
                          "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d "
                          "%*d %*d %*d %*d %*u %*u %*d %*u %*u %*u %lu",
                          psp);
}

VELMO_API s4 perfiGetBootTime(u8 *time)
{
    if (get_systemtype() == BAREMETAL)
        return bm_get_boot_time(time);
    // %lu skips the blank after the keyword, so "btime 1700000000" matches.
    return parse_stat("btime%lu\n", time);
}

VELMO_API s4 perfiGetNoofContextSwitches(u8 *switches)
{
    if (get_systemtype() == BAREMETAL)
        return bm_get_num_context_switches(switches);
    return parse_stat("ctxt%lu\n", switches);
}

}  // extern "C"

extern "C" {

// Any output may be null and is then skipped. A failure of getrusage comes after the memory sizes
// have been stored, so OSAL_ERROR does not mean that nothing was written.
VELMO_API osalError perfGetMemInfo(u8 *virtualBytes, u8 *physicalBytes, u8 *pageFaults)
{
    if (get_systemtype() == BAREMETAL) {
        s8 v = 0, r = 0, f = 0;
        if (bm_get_mem_info(virtualBytes ? &v : nullptr, physicalBytes ? &r : nullptr,
                            pageFaults ? &f : nullptr) < 0)
            return OSAL_ERROR;
        if (virtualBytes)
            *virtualBytes = static_cast<u8>(v);
        if (physicalBytes)
            *physicalBytes = static_cast<u8>(r);
        if (pageFaults)
            *pageFaults = static_cast<u8>(f);
        return OSAL_OK;
    }
    if (virtualBytes != nullptr || physicalBytes != nullptr) {
        FILE *file = openSystemFile("/proc/self/statm");
        if (file == nullptr) {
            char reason[128];
            osGetLastErrorString(reason, sizeof reason);
            LOG_MSG(DBG_OSAL, MSG_WARN, "Could not open /proc/self/statm (%s)", reason);
            return OSAL_ERROR;
        }
        u8 size = 0, resident = 0;
        const int read = fscanf(file, "%lu %lu", &size, &resident);
        fclose(file);
        if (read < 2)
            return OSAL_ERROR;
        // statm counts pages: 1000 pages of 4096 bytes give 4,096,000 bytes.
        const u8 pageSize = vmmGetPageSize();
        if (virtualBytes)
            *virtualBytes = size * pageSize;
        if (physicalBytes)
            *physicalBytes = resident * pageSize;
    }
    if (pageFaults != nullptr) {
        struct rusage usage;
        // Only major faults, those that needed input or output, are reported.
        if (getrusage(RUSAGE_SELF, &usage) != 0)
            return OSAL_ERROR;
        *pageFaults = static_cast<u8>(usage.ru_majflt);
    }
    return OSAL_OK;
}

}  // extern "C"
