/*
 * osal_vmemory.h - page-level virtual memory: reserve, commit, decommit,
 * protect and free ranges of private anonymous memory in whole pages, and
 * the facts about the process's memory measured once at load time.
 *
 * Reserving takes addresses without access and without a charge against
 * memory; committing makes a range accessible with fresh zero-filled pages;
 * decommitting drops the pages and keeps the range reserved; freeing gives
 * the addresses back. Every size is rounded up to whole pages, and a size
 * whose rounding would pass the end of the address space is an error.
 *
 * The layer keeps no record of ranges: the caller remembers each range and
 * its size. Nothing here may be used before vmmiInit has succeeded.
 */
#ifndef VELMO_OSAL_VMEMORY_H
#define VELMO_OSAL_VMEMORY_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* The first byte of a page-aligned range. */
typedef void *pages;

/* Access flags, combined with bitwise or. VMF_GUARD means no access at all,
 * whatever else is set. */
typedef u4 pflags;
enum {
    VMF_READ = 1,
    VMF_WRITE = 2,
    VMF_EXECUTE = 4,
    VMF_GUARD = 8
};

/* The system page size and the unit in which addresses are handed out
 * (the same value here). Set by vmmiInit. */
extern VELMO_API size_t vmmPageSize;
extern VELMO_API size_t vmmAllocationGranularity;
/* Set by vmmFinalize; nothing in the libraries reads it. */
extern VELMO_API bool started;

/* What this platform can do: page size is fixed; memory below 4 GB can be
 * mapped at any time; large pages cannot be had by committing ordinary
 * reserved memory. */
extern VELMO_API const bool vmmiUsesVariablePageSize;
extern VELMO_API const bool vmmiCanMapLow4GDynamic;
extern VELMO_API const bool vmmiCanCommitAsLargePages;

/* The kernel protection for a set of flags: none for an empty set or one
 * holding VMF_GUARD, else read, write and execute as flagged. */
VELMO_API int flags2prot(pflags flags);

/* The one place where mappings are made: a private anonymous mapping of
 * size (rounded up to pages) with kernel protection prot and the extra
 * mapping flags. p is a hint unless flags hold MAP_FIXED. Returns the
 * mapping or NULL (last error set). */
VELMO_API pages mmap_anon(void *p, size_t size, int prot, int flags);
/* The last-resort search for platforms where a plain request can fail
 * although address space remains; here it always returns NULL. */
VELMO_API pages mmap_anon_aggresive_search(size_t size, int prot, int flags);

/* Reserves size bytes anywhere, without access. NULL on failure. */
VELMO_API pages vmmReserve(size_t size);
/* Reserves at exactly address (NULL: anywhere). A misplaced reservation is
 * given back at once and NULL returned. */
VELMO_API pages vmmxReserveAt(void *address, size_t size);
/* Commits the reserved range in place with read and write (vmmCommit) or
 * with the protection of f. Any former contents are discarded. */
VELMO_API osalError vmmCommit(pages p, size_t size);
VELMO_API osalError vmmCommit2(pages p, size_t size, pflags f);
/* Drops the pages of the range and leaves it reserved with no access. */
VELMO_API osalError vmmDecommit(pages p, size_t size);
/* Changes the protection of the range. */
VELMO_API osalError vmmProtect(pages p, size_t size, pflags f);
/* Gives the range back. A size of 0 succeeds and unmaps nothing. */
VELMO_API osalError vmmFree(pages p, size_t size);
/* Reserves and commits anywhere in one step, with read and write
 * (vmmAllocate) or the protection of f. NULL on failure. */
VELMO_API pages vmmAllocate(size_t size);
VELMO_API pages vmmAllocate2(size_t size, pflags f);
/* Reserves at exactly address, then commits (read and write, or
 * protection). NULL, with nothing left mapped, on failure. */
VELMO_API pages vmmxAllocateAt(void *address, size_t size);
VELMO_API pages vmmxAllocateAt2(void *address, size_t size, pflags protection);

/* The facts measured by vmmiInit. */
VELMO_API size_t vmmGetPageSize(void);
VELMO_API size_t vmmGetAllocationGranularity(void);
VELMO_API pages vmmGetLowestAccessibleAddress(void);
VELMO_API pages vmmGetHighestAccessibleAddress(void);
VELMO_API size_t vmmGetMaxPossiblePageSize(void);
VELMO_API u8 vmmGetTotalPhysicalMemory(void);
VELMO_API size_t vmmGetMaximumProcessSize(void);
/* Memory that could be had now without paging, in bytes; 0 when it cannot
 * be found out. Asks the system on every call. */
VELMO_API u8 vmmGetAvailablePhysicalMemory(void);

/* The process's virtual size now, from the performance counters; 0 when it
 * cannot be read. */
VELMO_API size_t vmmGetUsedVirtualMemory(void);
/* The address space still usable: the accessible range less what the
 * process uses now. */
VELMO_API size_t vmmGetUsableVirtualMemory(void);

/* Sets started. */
VELMO_API void vmmFinalize(void);

/* Measures page size, lowest mappable address, address-space limit and
 * installed memory. Fails only when the kernel gives no memory figures.
 * Called once by the library's start-up; calling it again measures again. */
VELMO_API osalError vmmiInit(void);

/* The error report of the virtual memory subsystem: at MSG_INFO in module
 * osal the failing function with its place and the system's reason for the
 * last error; then, if fmt is given and not empty, fmt at MSG_ERROR. */
VELMO_API void vmmiReportError(const char *func, const char *file, s4 line,
                               const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_VMEMORY_H */
