// SPDX-License-Identifier: Apache-2.0
// The Linux half of page-level memory: the load-time measurements (page
// size, lowest mappable address, address-space limit, installed memory and
// swap) and the available-memory question answered from /proc/meminfo.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysinfo_internal.h"
#include "vmemory_internal.h"

// Sets the process-wide memory figures once at load and later answers how much memory is free.
// vmmiInit stores the page size first, since the lowest mappable address is worked out from it,
// and that address in turn bounds the largest process size. Both entry points reach the kernel's
// sysinfo through this replaceable pointer: vmmiInit fails without it, while the availability
// query needs it only when the meminfo text cannot be read or is incomplete.
VELMO_HIDDEN int (*vmmiSysinfo)(struct sysinfo *info) = sysinfo;

namespace {

constexpr const char *kUnit = "src/osal/os/linux/vmemory_linux";

// The lowest address the kernel lets the process map: the kernel's
// mmap_min_addr, but never below four pages.
uintptr_t lowestMappable(size_t pageSize)
{
    const uintptr_t floor = 4 * pageSize;
    char path[PATH_MAX];
    struct stat st;
    if (!velmo::sysinfo::systemPath(path, "/proc/sys/vm/mmap_min_addr") || stat(path, &st) != 0)
        return floor;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return floor;
    // One byte more than is read, so the terminator fits even after a full 64-byte read.
    char text[65];
    const ssize_t n = read(fd, text, 64);
    close(fd);
    if (n < 0)
        return 16 * pageSize;
    text[n] = '\0';
    const auto value = static_cast<uintptr_t>(strtoll(text, nullptr, 10));
    // Text without digits parses as 0, so the floor wins; with 4096-byte pages, 65536 stays and 0
    // becomes 16384.
    return std::max(value, floor);
}

// The seven /proc/meminfo figures, in kB, in the order they are looked for.
struct MemInfo {
    long total, free, buffers, cached, swapCached, swapTotal, swapFree;
};

// Fills info from the text of /proc/meminfo; true when all seven were found.
bool parseMemInfo(const char *text, MemInfo *info)
{
    struct Field {
        const char *format;
        long MemInfo::*value;
    };
    static constexpr Field kFields[] = {
        {"MemTotal: %ld kB", &MemInfo::total},
        {"MemFree: %ld kB", &MemInfo::free},
        {"Buffers: %ld kB", &MemInfo::buffers},
        {"Cached: %ld kB", &MemInfo::cached},
        {"SwapCached: %ld kB", &MemInfo::swapCached},
        {"SwapTotal: %ld kB", &MemInfo::swapTotal},
        {"SwapFree: %ld kB", &MemInfo::swapFree},
    };
    int hits = 0;
    for (const char *line = text; line != nullptr && hits < 7;) {
        for (const Field &field : kFields) {
            // A format must match from the start of the line, so "Cached:" does not pick up the
            // "SwapCached:" line.
            if (sscanf(line, field.format, &(info->*field.value)) == 1) {
                hits++;
                break;
            }
        }
        line = strchr(line, '\n');
        if (line != nullptr)
            line++;
    }
    return hits == 7;
}

}  // namespace

extern "C" {

VELMO_API osalError vmmiInit(void)
{
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    vmmPageSize = pageSize;
    lowAddressable = lowestMappable(pageSize);

    // All ones means no limit, so an unlimited or failed query drops out of the minimum taken
    // below.
    vmmiProcessSizeLimit = ~u8{0};
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        vmmiProcessSizeLimit = limit.rlim_cur;

    struct sysinfo info;
    const int rc = vmmiSysinfo(&info);
    if (rc != 0) {
        LOG_MSG(DBG_OSAL, MSG_ERROR, "vmmiInit: sysinfo failed with %d\n", rc);
        return OSAL_ERROR;
    }
    const u8 unit = info.mem_unit;
    // sysinfo counts in blocks of mem_unit bytes, so the sum is scaled to bytes before it is
    // compared with the other limits.
    const u8 ramAndSwap = (u8{info.totalram} + info.totalswap) * unit;
    const u8 addressSpace = velmo::vmm::kHighestAccessibleAddress - lowAddressable;
    vmmiMaxProcessSize = std::min({vmmiProcessSizeLimit, ramAndSwap, addressSpace});
    vmmAllocationGranularity = vmmPageSize;
    vmmiPhysicalRAM = u8{info.totalram} * unit;
    return OSAL_OK;
}

VELMO_API u8 vmmGetAvailablePhysicalMemory(void)
{
    char path[PATH_MAX];
    char sbuf[1024];
    char *text = velmo::sysinfo::systemPath(path, "/proc/meminfo")
                     ? read_procfile_fully(path, sbuf, sizeof sbuf, nullptr)
                     : nullptr;
    MemInfo m{};
    const bool complete = text != nullptr && parseMemInfo(text, &m);
    // The text is either the stack buffer, a heap block or null; only the heap block needs
    // freeing, and the figures are already copied into m.
    if (text != sbuf)
        free(text);
    if (complete) {
        const long avail = m.free + m.buffers + m.cached + m.swapCached;
        const long swapUsed = m.swapTotal - m.swapFree;
        // Swap in use counts against what is available: 4250 kB less 500 kB gives 3750 kB, or
        // 3840000 bytes. When swap use is the larger, the result is 0 rather than a wrapped huge
        // value.
        return avail > swapUsed ? static_cast<u8>(avail - swapUsed) * 1024 : 0;
    }
    struct sysinfo info;
    if (vmmiSysinfo(&info) != 0) {
        VMM_REPORT("vmmGetAvailablePhysicalMemory", kUnit);
        return 0;
    }
    // This fallback counts neither page cache nor swap.
    return (u8{info.freeram} + info.bufferram) * info.mem_unit;
}

}  // extern "C"
