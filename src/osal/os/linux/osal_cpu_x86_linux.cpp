// SPDX-License-Identifier: Apache-2.0
// What Linux tells about the processor layout: whether sibling hardware
// threads run (the kernel's SMT state, else leaf 1 of every online
// processor through the cpuid devices), and the socket, core and thread
// counts of /proc/cpuinfo.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osal_cpu_x86_internal.h"
#include "sysinfo_internal.h"

using velmo::sysinfo::openSystemFile;
using velmo::sysinfo::systemPath;

namespace {

constexpr char kSmtActive[] = "/sys/devices/system/cpu/smt/active";

// Whole lines of a file, however long: a long line is never taken for
// several line starts.
class Lines {
public:
    explicit Lines(FILE *file) : file_(file) {}
    ~Lines()
    {
        free(line_);
        if (file_ != nullptr)
            fclose(file_);
    }
    Lines(const Lines &) = delete;
    Lines &operator=(const Lines &) = delete;

    bool open() const { return file_ != nullptr; }
    // The next line, or NULL at the end of the file or on an error.
    const char *next() { return getline(&line_, &capacity_, file_) >= 0 ? line_ : nullptr; }
    // After next() gave NULL: true when it was the end of the file, false
    // when a read or the line's memory failed, so that the file was only
    // read in part.
    bool wholeFileRead() const { return feof(file_) && !ferror(file_); }

private:
    FILE *file_;
    char *line_ = nullptr;
    size_t capacity_ = 0;
};

bool startsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A decimal number as strtol reads it; -1 for a negative one or one beyond
// the 32-bit range, which no count or processor number can be.
s4 countValue(const char *text)
{
    const long value = strtol(text, nullptr, 10);
    return value >= 0 && value < INT_MAX ? static_cast<s4>(value) : -1;
}

// The integer after the first ':' of line, or -1 without one.
s4 lineValue(const char *line)
{
    const char *colon = strchr(line, ':');
    return colon == nullptr ? -1 : countValue(colon + 1);
}

// The kernel's own answer (since Linux 4.19, readable by everyone): "1"
// when some core runs more than one hardware thread. False when the file
// is missing or says something else.
bool smtActive(bool *active)
{
    FILE *file = openSystemFile(kSmtActive);
    if (file == nullptr)
        return false;
    char text[4] = "";
    const bool read = fgets(text, sizeof text, file) != nullptr;
    fclose(file);
    if (!read || (text[0] != '0' && text[0] != '1') || (text[1] != '\n' && text[1] != '\0'))
        return false;
    *active = text[0] == '1';
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "Read %s: %c", kSmtActive, text[0]);
    return true;
}

// The processor numbers of the "cpuN" lines of /proc/stat: one line per
// online processor, and the numbers may have gaps.
class OnlineProcessors {
public:
    ~OnlineProcessors() { free(numbers_); }

    // False when /proc/stat cannot be read whole or memory runs out: a
    // count of part of the file would be taken for the machine's.
    bool read()
    {
        Lines lines(openSystemFile("/proc/stat"));
        if (!lines.open()) {
            LOG_MSG(DBG_CPUINFO, MSG_WARN, "Could not open /proc/stat for reading.");
            return false;
        }
        while (const char *line = lines.next()) {
            if (!startsWith(line, "cpu") || !isdigit(static_cast<unsigned char>(line[3])))
                continue;
            const s4 number = countValue(line + 3);
            if (number >= 0 && !add(number))
                return false;
        }
        return lines.wholeFileRead();
    }

    size_t count() const { return count_; }
    s4 operator[](size_t i) const { return numbers_[i]; }

private:
    bool add(s4 number)
    {
        if (count_ == capacity_) {
            const size_t capacity = capacity_ == 0 ? 64 : 2 * capacity_;
            void *grown = realloc(numbers_, capacity * sizeof *numbers_);
            if (grown == nullptr)
                return false;
            numbers_ = static_cast<s4 *>(grown);
            capacity_ = capacity;
        }
        numbers_[count_++] = number;
        return true;
    }

    s4 *numbers_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

// EBX of CPUID leaf 1 as the processor of the cpuid device at path answers
// it: the device reads the leaf given by the file offset, 16 bytes of EAX,
// EBX, ECX and EDX. False when it cannot be opened or gives fewer bytes.
bool readLeaf1Ebx(const char *path, u4 *ebx)
{
    char rooted[PATH_MAX];
    if (!systemPath(rooted, path))
        return false;
    const int fd = open(rooted, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    u4 regs[4];
    ssize_t n;
    do
        n = pread(fd, regs, sizeof regs, 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof regs))
        return false;
    *ebx = regs[1];
    return true;
}

// Reads leaf 1 on every online processor until one has an initial APIC id
// with thread bits set. True when it found one, or read every processor.
bool probeCpuidDevices(const OnlineProcessors &cpus, bool *hasHT)
{
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "Detected SMP with %d CPUs that support HT.",
            static_cast<int>(cpus.count()));
    LOG_MSG(DBG_CPUINFO, MSG_INFO, "Trying to determine if HT is enabled.");
    const u1 threadBits = cpuiThreadIdMask();
    bool failed = false;
    for (size_t i = 0; i < cpus.count(); i++) {
        char path[64];
        snprintf(path, sizeof path, "/dev/cpu/%d/cpuid", cpus[i]);
        LOG_MSG(DBG_CPUINFO, MSG_INFO, "Trying to read from %s", path);
        u4 ebx = 0;
        if (!readLeaf1Ebx(path, &ebx)) {
            failed = true;
            LOG_MSG(DBG_CPUINFO, MSG_INFO, "Warning: Failed to read from %s", path);
            continue;
        }
        u1 phyId = 0, logId = 0;
        cpuiDecodeCPUId(&phyId, &logId, ebx);
        LOG_MSG(DBG_CPUINFO, MSG_INFO, "Read 0x%.8X Phy: %d Log: %d", ebx, phyId, logId);
        // The logical number also holds the core within the package; only
        // its thread bits tell a sibling thread.
        if ((logId & threadBits) != 0) {
            *hasHT = true;
            return true;
        }
    }
    return !failed;
}

// The values of /proc/cpuinfo that the layout is counted from.
struct CpuinfoValues {
    s4 siblings = 0;       // hardware threads per socket
    s4 coresPerSocket = 0;
    s4 largestThreadId = 0;
    s4 largestProcessor = 0;
};

// False when /proc/cpuinfo cannot be read whole: the layout of part of the
// file would be taken for the machine's.
bool readCpuinfo(CpuinfoValues *v)
{
    Lines lines(openSystemFile("/proc/cpuinfo"));
    if (!lines.open())
        return false;
    while (const char *line = lines.next()) {
        if (startsWith(line, "siblings")) {
            v->siblings = lineValue(line);
        } else if (startsWith(line, "cpu cores")) {
            v->coresPerSocket = lineValue(line);
        } else if (startsWith(line, "thread id")) {
            const s4 id = lineValue(line);
            v->largestThreadId = id > v->largestThreadId ? id : v->largestThreadId;
        } else if (startsWith(line, "processor")) {
            const s4 n = lineValue(line);
            v->largestProcessor = n > v->largestProcessor ? n : v->largestProcessor;
        }
    }
    return lines.wholeFileRead();
}

s4 clamp(s8 value, s4 low, s4 high)
{
    return value < low ? low : value > high ? high : static_cast<s4>(value);
}

}  // namespace

bool cpuiHTFromOSLocked(bool *hasHT)
{
    *hasHT = false;
    bool active = false;
    if (smtActive(&active)) {
        *hasHT = active;
        return true;
    }
    OnlineProcessors cpus;
    if (!cpus.read())
        return false;
    if (cpus.count() <= 1)
        return true;
    return probeCpuidDevices(cpus, hasHT);
}

void cpuiResolveSystemLayoutLocked()
{
    CpuinfoValues v;
    // A file that could not be read whole counts as none: one thread, and
    // no cores or thread ids.
    if (!readCpuinfo(&v))
        v = CpuinfoValues{};
    const s4 threads = v.largestProcessor + 1;
    if (v.siblings <= 0) {
        LOG_MSG(DBG_CPUINFO, MSG_INFO,
                "Couln't find siblings value in /proc/cpuinfo. Assuming one core and "
                "thread per socket.");
        v.siblings = 1;
    }
    const s4 sockets = clamp(threads / v.siblings, 1, threads);
    s8 cores;
    if (v.coresPerSocket > 0)
        cores = s8{sockets} * v.coresPerSocket;
    else if (v.largestThreadId > 0)
        cores = threads / (s8{v.largestThreadId} + 1);
    else
        cores = cpuHyperThreadingEnabled() ? threads / 2 : threads;
    cpuInfo.noOfHWThreads = threads;
    cpuInfo.noOfSockets = sockets;
    cpuInfo.noOfCores = clamp(cores, 1, threads);
}

extern "C" {

VELMO_API bool cpuiOSDepSetIfHTIsEnabledFromOS(bool *hasHT)
{
    if (hasHT == nullptr)
        return false;
    CpuInitGuard serialised;
    return cpuiHTFromOSLocked(hasHT);
}

VELMO_API bool cpuiOSDepSetIfHTIsEnabledBySwitchingCPU(bool *hasHT)
{
    if (hasHT != nullptr)
        *hasHT = false;
    return false;
}

VELMO_API void cpuiResolveSystemLayout(void)
{
    CpuInitGuard serialised;
    cpuiResolveSystemLayoutLocked();
}

}  // extern "C"
