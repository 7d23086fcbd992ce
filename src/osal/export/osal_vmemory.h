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

/* ---- The process memory map -------------------------------------------
 * A snapshot of the calling process's mappings, read from the kernel in
 * one piece when the iterator is made and walked line by line. Changes to
 * the address space after that are not seen. Names point into the
 * snapshot and live as long as the iterator. An iterator belongs to one
 * thread at a time; several may exist at once. */

/* The low-level cursor, kept on the caller's stack: the text is read into
 * buffer first and moves to a heap block only when it does not fit. */
#define MAPITER_BUFFER_SIZE 10240
typedef struct mapiter {
    char buffer[MAPITER_BUFFER_SIZE];
    char *data; /* the terminated text: buffer, or a heap block */
    char *tmp;  /* start of the next line; NULL after the last */
    char *end;  /* end of the text */
} mapiter;

/* The iterator handed to callers, with the mapping it stands on. */
typedef struct VMMapIter {
    mapiter base;
    pages start; /* first address */
    pages end;   /* address just past the mapping */
    s4 prot;     /* kernel protection bits: read 1, write 2, execute 4 */
    char *name;  /* path or bracketed name, NULL when the line has none */
} VMMapIter;
typedef VMMapIter *VMMapIterP;

/* A new iterator over a snapshot of the map, standing on no mapping yet;
 * NULL when the map cannot be read or memory runs out. */
VELMO_API VMMapIterP vmMapIterCreate(void);
/* Moves to the next mapping: OSAL_OK when the iterator stands on one,
 * OSAL_ERROR at the end or on a line that cannot be parsed (and on every
 * call after that). */
VELMO_API osalError vmMapIterNext(VMMapIterP iter);
VELMO_API pages vmMapIterGetStart(VMMapIterP iter);
VELMO_API pages vmMapIterGetEnd(VMMapIterP iter);
/* VMF_READ, VMF_WRITE and VMF_EXECUTE as the mapping allows; never
 * VMF_GUARD. */
VELMO_API pflags vmMapIterGetFlags(VMMapIterP iter);
/* The last blank-separated word of the line (so only the last word of a
 * path with blanks), or NULL. */
VELMO_API const char *vmMapIterGetName(VMMapIterP iter);
/* Stores each current value whose pointer is not NULL. */
VELMO_API void vmMapIterGet(VMMapIterP iter, pages *pstart, pages *pend, pflags *pprot,
                            const char **pname);
/* Releases the snapshot and the iterator. */
VELMO_API void vmMapIterDestroy(VMMapIterP iter);

/* The cursor itself: true when the map was read into iter. */
VELMO_API bool mapiter_init(mapiter *iter);
/* Parses the next line into *ps and *pe, and the protection bits and name
 * when pprot and pname are given. False at the end or on a line that
 * cannot be parsed. The name is terminated in place in the snapshot. */
VELMO_API bool mapiter_next2(mapiter *iter, pages *ps, pages *pe, s4 *pprot, char **pname);
VELMO_API bool mapiter_next(mapiter *iter, pages *ps, pages *pe);
/* Frees the text unless it is the record's own buffer. */
VELMO_API void mapiter_destroy(mapiter *iter);

/* The kernel protection bits of the mapping that holds all of
 * [p, p + size); 0 when p lies in no mapping; -1 when the range runs past
 * the end of its mapping (also into an adjacent one), wraps around the
 * address space, or the map cannot be read. */
VELMO_API s4 get_protection(pages p, size_t size);

/* ---- Large pages --------------------------------------------------------
 * 2 MiB pages of the huge-page file system mounted at /mnt/hugepages, for
 * the virtual memory spaces that want them. One unlinked file is made there
 * when large pages are first wanted; windows of it are mapped over ranges
 * a space has reserved. Such memory is committed by checking its
 * protection and zeroing it. */

/* Stored by vmmSetMaxLargePageSize; nothing in the libraries reads it. */
extern VELMO_API size_t vmmiMaxLargePageSizeSetting;

/* Makes the huge-page file (once; later calls after a success return
 * OSAL_OK at once) and asks the kernel to include shared huge-page memory
 * in core dumps. OSAL_ERROR, with the reason reported in module osal, when
 * no huge-page file system of 2 MiB pages is mounted at /mnt/hugepages or
 * the file cannot be made there (TMPDIR, when set to a directory, decides
 * where the file is made, and must lead there too). */
VELMO_API osalError vmmiInitLargePages(void);
/* Large pages for code: nothing to do here; OSAL_OK. */
VELMO_API osalError vmmiInitLargeCodePages(void);
/* The alignment of large-page memory, 2 MiB, whatever s. */
VELMO_API size_t vmmiGetLargePageAlignment(size_t s);
/* Maps size bytes of the huge-page file, at the next unused file offset,
 * at exactly p + offset with the protection of f, replacing what was
 * reserved there. p + offset and size must be multiples of 2 MiB. NULL
 * without a huge-page file; NULL also on any other failure, and then the
 * whole range [p, p + offset + size) has been given back and is the
 * caller's no longer. pageSizeHint is not used. */
VELMO_API pages vmmiConvertToAllocatedLarge(pages p, size_t offset, size_t size,
                                            size_t pageSizeHint, pflags f);
/* Commits large-page memory: gives the range the protection of f where it
 * lacks some of it (with a warning; refused when the range is neither
 * readable nor writable now) and fills it with zeros, without ever writing
 * memory that is not writable. pageSizeHint is not used. */
VELMO_API osalError vmmiCommitAsLarge(pages p, size_t size, size_t pageSizeHint, pflags f);
/* Stores maxLargePageSize in vmmiMaxLargePageSizeSetting. */
VELMO_API void vmmSetMaxLargePageSize(size_t maxLargePageSize);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_VMEMORY_H */
