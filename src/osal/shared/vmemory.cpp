// SPDX-License-Identifier: Apache-2.0
// The platform-independent part of page-level memory: the process-wide
// measurements and their getters, page rounding, the flag mapping and the
// subsystem's error report.

#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>

#include "vmemory_internal.h"

extern "C" {

// Holds the process-wide memory measurements and hands them out through plain getters that check
// nothing. The measured values start at zero, the process size limit at all ones, and start-up
// must fill them in before page rounding or the getters give useful answers. The remaining
// functions turn the library's protection flags into mmap's and log a failed system call together
// with the last OS error.
VELMO_API size_t vmmPageSize = 0;
VELMO_API size_t vmmAllocationGranularity = 0;
VELMO_API bool started = false;
extern VELMO_API const bool vmmiUsesVariablePageSize = false;
extern VELMO_API const bool vmmiCanMapLow4GDynamic = true;
extern VELMO_API const bool vmmiCanCommitAsLargePages = false;

}  // extern "C"

VELMO_HIDDEN uintptr_t lowAddressable = 0;
VELMO_HIDDEN u8 vmmiProcessSizeLimit = ~u8{0};
VELMO_HIDDEN u8 vmmiMaxProcessSize = 0;
VELMO_HIDDEN u8 vmmiPhysicalRAM = 0;

namespace velmo::vmm {

// Adds the page size less one and clears the low bits, so the page size must already be set and be
// a power of two. With 4096-byte pages, 5000 becomes 9095 and then 8192, while 0 stays 0. On
// failure *rounded is not written.
bool roundToPages(size_t size, size_t *rounded)
{
    const size_t mask = vmmPageSize - 1;
    size_t sum;
    if (__builtin_add_overflow(size, mask, &sum)) {
        errno = ENOMEM;
        return false;
    }
    *rounded = sum & ~mask;
    return true;
}

}  // namespace velmo::vmm

extern "C" {

VELMO_API int flags2prot(pflags flags)
{
    // A guard flag wins over access flags given with it.
    if (flags == 0 || (flags & VMF_GUARD) != 0)
        return PROT_NONE;
    int prot = PROT_NONE;
    if (flags & VMF_READ)
        prot |= PROT_READ;
    if (flags & VMF_WRITE)
        prot |= PROT_WRITE;
    if (flags & VMF_EXECUTE)
        prot |= PROT_EXEC;
    return prot;
}

VELMO_API size_t vmmGetPageSize(void) { return vmmPageSize; }

VELMO_API size_t vmmGetAllocationGranularity(void) { return vmmAllocationGranularity; }

VELMO_API pages vmmGetLowestAccessibleAddress(void)
{
    return reinterpret_cast<pages>(lowAddressable);
}

VELMO_API pages vmmGetHighestAccessibleAddress(void)
{
    return reinterpret_cast<pages>(velmo::vmm::kHighestAccessibleAddress);
}

VELMO_API size_t vmmGetMaxPossiblePageSize(void) { return velmo::vmm::kMaxPossiblePageSize; }

VELMO_API u8 vmmGetTotalPhysicalMemory(void) { return vmmiPhysicalRAM; }

VELMO_API size_t vmmGetMaximumProcessSize(void) { return vmmiMaxProcessSize; }

VELMO_API void vmmFinalize(void) { started = true; }

VELMO_API void vmmiReportError(const char *func, const char *file, s4 line,
                               const char *fmt, ...)
{
    LOG_MSG(DBG_OSAL, MSG_INFO, "%s Failed at %s:%d", func, file, line);
    char reason[128];
    osGetLastErrorString(reason, sizeof reason);
    LOG_MSG(DBG_OSAL, MSG_INFO, "OS message: %s (%d)", reason, osGetLastError());
    // The arguments are read only when there is a message and its level is enabled; VMM_REPORT
    // passes a null format.
    if (fmt != nullptr && fmt[0] != '\0' && logEnabled(DBG_OSAL, MSG_ERROR)) {
        va_list args;
        va_start(args, fmt);
        _logforceprintv(&_loggers, DBG_OSAL, MSG_ERROR, fmt, args);
        va_end(args);
    }
}

}  // extern "C"
