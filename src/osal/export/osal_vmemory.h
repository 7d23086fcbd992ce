// SPDX-License-Identifier: Apache-2.0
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

/* The system page size in bytes. Set by vmmiInit. */
extern VELMO_API size_t vmmPageSize;
/* The unit in which addresses are handed out: the page size here. Set by
 * vmmiInit. */
extern VELMO_API size_t vmmAllocationGranularity;
/* Set by vmmFinalize; nothing in the libraries reads it. */
extern VELMO_API bool started;

/* What this platform can do. False: the page size is fixed. */
extern VELMO_API const bool vmmiUsesVariablePageSize;
/* True: memory below 4 GB can be mapped at any time, so a low space need
 * not reserve in advance. */
extern VELMO_API const bool vmmiCanMapLow4GDynamic;
/* False: large pages cannot be had by committing ordinary reserved memory,
 * so a large-page space reserves in advance and converts its regions. */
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
/* Commits the reserved range in place with read and write. Any former
 * contents are discarded: the pages read as zero. */
VELMO_API osalError vmmCommit(pages p, size_t size);
/* As vmmCommit with the protection of f. */
VELMO_API osalError vmmCommit2(pages p, size_t size, pflags f);
/* Drops the pages of the range and leaves it reserved with no access. */
VELMO_API osalError vmmDecommit(pages p, size_t size);
/* Changes the protection of the range. */
VELMO_API osalError vmmProtect(pages p, size_t size, pflags f);
/* Gives the range back. A size of 0 succeeds and unmaps nothing. */
VELMO_API osalError vmmFree(pages p, size_t size);
/* Reserves and commits size bytes anywhere in one step, with read and
 * write. NULL on failure. */
VELMO_API pages vmmAllocate(size_t size);
/* As vmmAllocate with the protection of f. */
VELMO_API pages vmmAllocate2(size_t size, pflags f);
/* Reserves at exactly address, then commits with read and write. NULL,
 * with nothing left mapped, on failure. */
VELMO_API pages vmmxAllocateAt(void *address, size_t size);
/* As vmmxAllocateAt with the given protection. */
VELMO_API pages vmmxAllocateAt2(void *address, size_t size, pflags protection);

/* The facts measured by vmmiInit. The system page size (vmmPageSize). */
VELMO_API size_t vmmGetPageSize(void);
/* The unit of addresses handed out (vmmAllocationGranularity). */
VELMO_API size_t vmmGetAllocationGranularity(void);
/* The lowest address the process may map: the kernel's mmap_min_addr, at
 * least four pages. */
VELMO_API pages vmmGetLowestAccessibleAddress(void);
/* The highest address of the user address space: 0xFFFFFFFFFF600000. */
VELMO_API pages vmmGetHighestAccessibleAddress(void);
/* The largest page size there is: 2 MiB. */
VELMO_API size_t vmmGetMaxPossiblePageSize(void);
/* The installed memory in bytes. */
VELMO_API u8 vmmGetTotalPhysicalMemory(void);
/* The most the process could map: the smallest of its address-space limit
 * (RLIMIT_AS), memory and swap together, and the accessible address
 * range. */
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
 * A snapshot of the calling process's mappings, read from the kernel whole
 * when the iterator is made and walked line by line. Changes to the
 * address space after that are not seen. Names point into the snapshot and
 * live as long as the iterator. An iterator belongs to one thread at a
 * time; several may exist at once.
 *
 * The kernel writes the map a page of text at a time, and the address
 * space may change between two pages. While other threads map and unmap,
 * a snapshot is therefore no picture of one instant: each entry is a
 * mapping as it was at some moment of the read, and a mapping made, moved
 * or removed meanwhile may be there or not. A text whose entries do not
 * ascend without overlap is read again, up to four times in all; the last
 * one is walked as it is, so ascending order without overlap is what a
 * walk under such changes nearly always gives, but not a promise. */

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
/* The first address of the current mapping. */
VELMO_API pages vmMapIterGetStart(VMMapIterP iter);
/* The address just past the current mapping. */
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
/* mapiter_next2 without protection and name. */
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

/* ---- Virtual memory spaces ----------------------------------------------
 * A virtual memory space is a policy for large reservations: at most max
 * bytes in all (its footprint), an alignment, the protection to commit
 * with, and placement aspects (below 4 GB, in a window above 4 GB, large
 * pages, the whole footprint reserved in advance). The space finds address
 * ranges that satisfy it by walking the memory map for free gaps, keeps a
 * blacklist of addresses where the kernel would not place a reservation,
 * and hands out pieces of what it found.
 *
 * Calling order: vmsCreate; the setters; vmsFindRegions, which applies the
 * defaults and, where the options ask for it, reserves the regions (it must
 * run before the first reservation of a space that wants large pages or
 * advance reservation); then vmsReserve or vmsAllocate, vmsCommit,
 * vmsDecommit and vmsFree; finally vmsDestroy. Options can be changed only
 * while nothing is handed out.
 *
 * Not promised: any locking. A space is used by one thread at a time. */

/* The placement aspects. */
typedef enum PMAspect {
    VMS_LOW4GB = 0,          /* every reservation wholly below 4 GB */
    VMS_WANT_LARGEPAGES = 1, /* backed by 2 MiB pages */
    VMS_RESERVE = 2,         /* the whole footprint reserved in advance */
    VMS_ALLOCAT4GB = 3       /* from 4 GB up to 2^(32 + shifted amount) */
} PMAspect;

/* One address range. */
typedef struct region {
    pages p;  /* start */
    size_t s; /* size in bytes */
} region;

struct DynArray;

typedef struct VMSpace {
    struct DynArray *regions;   /* ranges reserved in advance, not handed out,
                                   by descending start; NULL until a region
                                   search makes it */
    struct DynArray *blacklist; /* addresses (pages) the kernel would not
                                   place a reservation at; NULL until needed */
    size_t reserved;            /* bytes handed out and not given back */
    size_t committed;           /* not used */
    size_t max;                 /* the footprint, 0 for none; after a region
                                   search what was reserved */
    size_t range;               /* span of the regions, 0 when unknown */
    size_t alignment;           /* of fresh reservations; below a page: a page */
    size_t page_size;           /* large page size once computed, else 0 */
    size_t page_hint;           /* passed on to the large-page operations */
    size_t min_chunk_size;      /* arguments of the last region search */
    size_t max_num_chunks;
    u4 ok : 1;          /* not used */
    u4 low4g : 1;       /* VMS_LOW4GB */
    u4 allocat4g : 1;   /* VMS_ALLOCAT4GB */
    u4 want_large : 1;  /* VMS_WANT_LARGEPAGES */
    u4 large_ok : 1;    /* large pages checked and usable */
    u4 do_reserve : 1;  /* VMS_RESERVE */
    u4 contigous : 1;   /* not used */
    u4 initialized : 1; /* the regions are converted to large pages, or
                           nothing is to be converted */
    u4 calculated : 1;  /* the region search has run for these options */
    u4 shifted_amount;  /* exponent offset of the VMS_ALLOCAT4GB window */
    pflags protection;  /* to commit with; 0 until set or defaulted */
    pages highest;      /* highest address a search may reach, 0: no limit */
    pages base;         /* not used */
} VMSpace;
typedef VMSpace *VMSpaceP;

/* A walk over the regions of a space, from the highest down. */
typedef struct VMSRegionIter {
    size_t i;
    s4 valid; /* 0 before the first step */
    struct DynArray *regions;
} VMSRegionIter;
typedef VMSRegionIter *VMSRegionIterP;

/* A new space with every option unset, or NULL. */
VELMO_API VMSpaceP vmsCreate(void);
/* Gives back every region still listed, then the space. Pieces handed out
 * from a space without regions are the caller's to free before. NULL does
 * nothing. */
VELMO_API void vmsDestroy(VMSpaceP ps);

/* The setters do nothing once something is handed out; a changed value
 * makes the next vmsFindRegions search again. */
VELMO_API void vmsSetMaxFootprint(VMSpaceP ps, size_t s);
/* The footprint: as set, or after a region search what was reserved. */
VELMO_API size_t vmsGetMaxFootprint(VMSpaceP ps);
/* Below 4 GB only: a search never reaches past highest. */
VELMO_API void vmsSetHighestAllowedAddress(VMSpaceP ps, u4 highest);
/* Sets or clears an aspect; an unknown one is ignored. */
VELMO_API void vmsSetAspect(VMSpaceP ps, PMAspect pma, bool flag);
/* Whether the aspect is set; for VMS_RESERVE whether the space needs its
 * footprint reserved in advance (asked for, or wanted large pages). */
VELMO_API bool vmsCheckAspect(VMSpaceP ps, PMAspect pma);
/* The alignment of fresh reservations, used rounded up to a power of two
 * and to at least the space's unit (a page, or 2 MiB for large pages). */
VELMO_API void vmsSetAlignment(VMSpaceP ps, size_t a);
/* The alignment as set (0 when never set). */
VELMO_API size_t vmsGetAlignment(VMSpaceP ps);
/* With VMS_ALLOCAT4GB: the search window runs from 4 GB up to
 * 2^(32 + shiftamount) (the top of the user address space from a shift of
 * 15 on). */
VELMO_API void vmsSetShiftedAmount(VMSpaceP ps, u4 shiftamount);
/* A page size hint, handed unchanged to the large-page operations (which
 * do not use it on this platform). */
VELMO_API void vmsSetPageSizeHint(VMSpaceP ps, size_t h);
/* The page size hint as set. */
VELMO_API size_t vmsGetPageSizeHint(VMSpaceP ps);
/* The protection to commit with; read and write when none is set. */
VELMO_API void vmsSetProtection(VMSpaceP ps, pflags f);
/* The protection as set; 0 until it is set or vmsCheckOptions defaulted
 * it. */
VELMO_API pflags vmsGetProtection(VMSpaceP ps);

/* The page size of the space: 2 MiB for large pages, else the system's. */
VELMO_API size_t vmsGetPageSize(VMSpaceP ps);
/* The page size at p: 2 MiB once the regions of a large-page space are
 * converted, else the system's. */
VELMO_API size_t vmsGetPageSizeForPage(VMSpaceP ps, pages p);
/* Bytes handed out and not given back. */
VELMO_API size_t vmsGetReserved(VMSpaceP ps);
/* The span of the regions, or the footprint when it is not known. */
VELMO_API size_t vmsGetMaxAddressRange(VMSpaceP ps);
/* The span of addresses that use bytes cover when the regions still listed
 * are filled from the lowest up. */
VELMO_API size_t vmsCalculateMaxAddressRange(VMSpaceP ps, size_t use);

/* Applies the defaults (read and write protection) and checks, once per
 * process, that large pages can be had; a space whose large pages cannot be
 * had falls back to ordinary pages. OSAL_OK. */
VELMO_API osalError vmsCheckOptions(VMSpaceP ps);
/* vmsFindRegions2 with the arguments of the last search. */
VELMO_API osalError vmsFindRegions(VMSpaceP ps);
/* Checks the options and, when the space needs advance reservation,
 * reserves up to its footprint in at most max_num_chunks regions (0: no
 * limit) of at least min_chunk_size bytes each; the footprint becomes what
 * was reserved. OSAL_REFUSED once something is handed out; OSAL_ERROR when
 * there is no footprint, nothing at all could be reserved or memory runs
 * out (nothing stays reserved then). */
VELMO_API osalError vmsFindRegions2(VMSpaceP ps, size_t min_chunk_size, size_t max_num_chunks);

/* Hands out *psize bytes (0: all that remains of the footprint), rounded up
 * to the space's page size and cut to what remains, from the lowest region
 * that holds them, or from a fresh reservation. Stores the size obtained
 * (a fresh reservation may be smaller, never below the request cut to what
 * remains). NULL when nothing suitable is found. */
VELMO_API pages vmsReserve(VMSpaceP ps, size_t *psize);
/* The address search: a fresh reservation of *psize bytes, or less but at
 * least min, placed as the options say. Stores the size obtained. */
VELMO_API pages vmsiReserve(VMSpaceP ps, size_t *psize, size_t min);
/* Commits a range handed out by the space with its protection. */
VELMO_API osalError vmsCommit(VMSpaceP ps, pages p, size_t size);
/* vmsReserve, then vmsCommit; nothing stays handed out when the commit
 * fails. */
VELMO_API pages vmsAllocate(VMSpaceP ps, size_t *psize);
/* Drops the pages of a range handed out by the space; the range stays
 * reserved and the caller's. Large pages stay committed. */
VELMO_API osalError vmsDecommit(VMSpaceP ps, pages p, size_t size);
/* Takes back a range handed out by the space (size rounded up to the
 * space's unit): into the region list, merged with its neighbours, where
 * the space has one, else to the kernel. OSAL_ERROR, with nothing changed,
 * for a size above what is handed out, for a range that overlaps a listed
 * region, or when the list cannot take it. A size of 0 does nothing. */
VELMO_API osalError vmsFree(VMSpaceP ps, pages p, size_t size);

/* A walk over the space's live region list; NULL when it has no regions. */
VELMO_API VMSRegionIterP vmsRegionIterCreate(VMSpaceP ps);
/* Steps to the next region (the first call to the highest): OSAL_OK while
 * the walk stands on one, OSAL_ERROR past the last. */
VELMO_API osalError vmsRegionIterNext(VMSRegionIterP iter);
/* Start and end of the current region. */
VELMO_API void vmsRegionIterGet(VMSRegionIterP iter, pages *pstart, pages *pend);
/* Ends the walk and frees it. */
VELMO_API void vmsRegionIterDestroy(VMSRegionIterP iter);
/* The total size of the regions still listed. */
VELMO_API size_t mark_regions(VMSpaceP ps);

/* The large page size, 2 MiB, which it also stores as the space's
 * page_size. */
VELMO_API size_t vmsiGetLargePageSize(VMSpaceP ps);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_VMEMORY_H */
