// SPDX-License-Identifier: Apache-2.0
/*
 * osal_mspace.h - memory spaces: named, independent heaps that a component
 * creates for its own allocations, so that its memory use can be measured,
 * limited, traced and released as a whole.
 *
 * An mspace takes all its memory through a pair of mapping hooks chosen at
 * creation. A locking mspace may be used from any number of threads; any
 * other must be used by one thread at a time. Every live mspace is in a
 * process-wide list. The allocation calls are in osal_msmalloc.h; a NULL
 * mspace there stands for the system allocator.
 *
 * Heap corruption found by the allocator's checks (a double free, a pointer
 * that is not a block of the mspace) ends the process with abort().
 */
#ifndef VELMO_OSAL_MSPACE_H
#define VELMO_OSAL_MSPACE_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* Handle of a memory space. */
typedef void *mspace;

/* The call site recorded in a traced block. */
typedef void *CallSite;

/* Obtains memory for an mspace: called with the hooks' data and the wanted
 * size, which it may enlarge (the size it writes back is what the mspace
 * then owns). Returns the memory, 8-byte aligned, or NULL. */
typedef void *(*mmap_f)(void *data, size_t *size);
/* Returns memory obtained through the map hook, whole or a tail or head of
 * it. Returns 0 on success. */
typedef int (*munmap_f)(void *data, void *mem, size_t size);

typedef enum msPtrOwnership {
    MS_OUTSIDE_OF_MSPACE = 0,
    MS_INSIDE_OF_MSPACE = 1
} msPtrOwnership;

/* Statistics of one mspace, all in bytes except the count ordblks. */
typedef struct ms_mallinfo {
    u8 arena;    /* bytes in the mspace's chunks, top included */
    u8 ordblks;  /* free chunks, top included */
    u8 smblks;   /* always 0 */
    u8 hblks;    /* always 0 */
    u8 hblkhd;   /* footprint not covered by chunks */
    u8 usmblks;  /* highest footprint */
    u8 fsmblks;  /* always 0 */
    u8 uordblks; /* footprint less free bytes */
    u8 fordblks; /* free bytes */
    u8 keepcost; /* size of the top chunk */
} ms_mallinfo;

/* Creates a locking mspace of at least initial_size bytes (at least a
 * page, rounded up to pages) named name (cut to 127 characters), with the
 * given hooks and their data, tracing as the default tracing state says,
 * and puts it in the list of all mspaces. NULL when the map hook fails or
 * gives a mapping an mspace cannot be laid out in. */
VELMO_API mspace msCreateMSpace(mmap_f mmap_func, munmap_f munmap_func, void *data,
                                size_t initial_size, const char *name);
/* As msCreateMSpace, tracing from the start whatever the default. */
VELMO_API mspace msCreateMSpaceTraced(mmap_f mmap_func, munmap_f munmap_func,
                                      void *data, size_t initial_size,
                                      const char *name);
/* As msCreateMSpace, but the mspace locks only when it starts tracing (the
 * default tracing state is on): otherwise one thread at a time uses it. */
VELMO_API mspace msCreateMSpaceThreadUnsafe(mmap_f mmap_func, munmap_f munmap_func,
                                            void *data, size_t initial_size,
                                            const char *name);
/* As msCreateMSpace with the page layer as hooks (vmmAllocate, vmmFree). */
VELMO_API mspace msCreateStdMSpace(size_t initial_size, const char *name);
/* As msCreateMSpaceThreadUnsafe with the page layer as hooks. */
VELMO_API mspace msCreateStdMSpaceThreadUnsafe(size_t initial_size, const char *name);

/* Returns every mapping of m to its unmap hook. No other thread may use m.
 * An mspace that is not in the list is reported and left alone. */
VELMO_API void msDestroyMSpace(mspace m);

/* The mspace's name. */
VELMO_API const char *msName(mspace msp);
/* Replaces the data argument given to both hooks from now on. */
VELMO_API void msSetUnmapData(mspace m, void *data);
/* Bytes the mspace currently holds from its map hook. */
VELMO_API size_t msFootprint(mspace msp);
/* The most bytes the mspace has ever held at once. */
VELMO_API size_t msMaxFootprint(mspace msp);
/* The largest footprint growth may reach; 0 removes the limit. */
VELMO_API void msSetFootprintLimit(mspace msp, size_t footprint_limit);
/* 1 once growth has been refused by the limit; never cleared. */
VELMO_API s4 msFootprintLimitReached(mspace msp);
/* Whether p lies in one of the mspace's segments (any address counts). */
VELMO_API msPtrOwnership msCheckOwnership(mspace m, void *p);
/* The usable size of a block; with a NULL mspace, of a block of the system
 * allocator. 0 for a NULL block. */
VELMO_API size_t msBlockSize(mspace msp, void *mem);
/* The statistics of an mspace; all zero for NULL. */
VELMO_API ms_mallinfo msMallinfo(mspace msp);
/* The total chunk size and the number of the blocks handed out. */
VELMO_API void msMSpaceStats(mspace msp, u8 *amount, u8 *count);

/* ---- Allocation tracing ------------------------------------------------
 * A tracing mspace stores in every new or resized block the call site that
 * asked for it. always_traced tells that every live block carries one: it
 * is set only when tracing is turned on while no block is live. */

/* The tracing state that mspaces created from now on start with. */
VELMO_API void msSetDefaultTracing(bool onoff);
/* Whether m stores call sites in new blocks. */
VELMO_API bool msIsTracingAllocSites(mspace m);
/* Turns tracing of m on or off; off forgets always_traced. */
VELMO_API void msSetTracing(mspace m, bool onoff);
/* Sets the default and turns tracing of every locking mspace on or off;
 * mspaces that do not lock are left as they are. */
VELMO_API void msSetTracingForAll(bool onoff);

/* ---- Usage databases ------------------------------------------------------
 * A report on the memory of one mspace or of all of them. Its arrays come
 * from an allocator mspace named by the caller (NULL: the system
 * allocator), so that making the report does not disturb the mspaces it
 * describes. Sizes are chunk sizes, which include the allocator's
 * overhead, not the sizes asked for. */

/* One call site and the blocks counted for it; address 0 stands for the
 * blocks that carry no call site. */
typedef struct CallSiteRecord {
    CallSite address;
    u8 size;
    u8 count;
} CallSiteRecord;

/* One segment (mapping) of an mspace. */
typedef struct SegmentRecord {
    void *address;
    u8 size;
} SegmentRecord;

typedef struct MSpaceDatabase {
    mspace msp;
    CallSiteRecord *records;  /* sorted by address, no duplicates */
    u8 num_records;
    u8 max_num_records;
    SegmentRecord *segments;  /* newest first */
    u8 num_segments;
    u8 max_num_segments;
    char name[128];
    u8 mmapped;      /* all segments */
    u8 malloced;     /* in the blocks counted */
    u8 available;    /* free, top included; 0 when the chunks were not walked */
    u8 overhead;     /* mmapped - malloced - available */
    u8 num_mallocs;  /* blocks counted in malloced */
    bool is_tracing;
    bool always_traced;
    bool thread_safe; /* the mspace locks */
} MSpaceDatabase;

typedef struct MSpacesUsageDatabase {
    MSpaceDatabase *mspaces; /* one per live mspace, newest first */
    u8 num_mspaces;
    mspace alloc;            /* where all of the report's memory comes from */
} MSpacesUsageDatabase;

/* Fills db for mst, walking its chunks (an mspace that does not lock must
 * be left alone by its owner meanwhile). db's arrays grow from alloc, or
 * not at all when alloc is mst; call sites add to the records db already
 * holds, segments refill its segment array. */
VELMO_API void msGetMSpaceDatabase(mspace alloc, mspace mst, MSpaceDatabase *db);
/* A snapshot of every live mspace, allocated from alloc. Locking mspaces
 * are walked chunk by chunk, the others reported from their counters.
 * With allow_hard_locks the call waits for every mutex; without it, it
 * returns NULL at the first busy one, holding nothing. NULL also when the
 * report cannot be allocated. */
VELMO_API MSpacesUsageDatabase *msGatherMSpacesUsageDatabase(mspace alloc,
                                                             bool allow_hard_locks);
/* Gives db's arrays back to alloc and leaves db empty (no arrays, counts
 * and capacities 0). NULL does nothing. */
VELMO_API void msFreeMSpaceDatabase(mspace alloc, MSpaceDatabase *db);
/* Frees a snapshot and everything in it. NULL does nothing. */
VELMO_API void msFreeMSpacesUsageDatabase(MSpacesUsageDatabase *mu);

/* The global mspace "Velmo malloc"; NULL while the gs... calls use the
 * system allocator. */
VELMO_API mspace globalMSpace(void);
/* Does nothing: the global mspace lives as long as the process. */
VELMO_API void msShutdown(void);
/* Start-up: reads TRACE_ALLOC_SITES, USE_OS_MALLOC and
 * MSMALLOC_GLOBAL_CHUNK_SIZE and creates the global mspace unless the
 * system allocator is chosen. Returns OSAL_OK, or -1 when the global mspace
 * cannot be created. MSMALLOC_GLOBAL_CHUNK_SIZE (decimal bytes, rounded up
 * to whole pages) is the least the global mspace grows by; a value that is
 * not positive or exceeds the user address space (128 TiB less a page) is
 * a failed assertion, "Bad value for MSMALLOC_GLOBAL_CHUNK_SIZE"; when the
 * assertion hook lets it return, growth asks for what it needs. */
VELMO_API s4 msInit(void);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_MSPACE_H */
