// SPDX-License-Identifier: Apache-2.0
/*
 * mspace_internal.h - the chunk allocator behind every memory space: the
 * layout of chunks, bins, segments and the state of one mspace, and the
 * operations the public families call.
 *
 * The heap of an mspace is a list of segments (mappings obtained through
 * its hooks). Each segment is cut into boundary-tagged chunks: a chunk's
 * head holds its size and two in-use bits (its own and its predecessor's),
 * and a free chunk repeats its size at its end, so neighbours merge in
 * constant time. Free chunks below 256 bytes sit in 32 exact-size lists;
 * larger ones in 32 bitwise tries keyed by size. Two chunks are kept out of
 * the bins: the top chunk (the free end of the newest segment, where the
 * heap grows) and the designated victim (the remainder of the last split,
 * preferred for small requests for locality).
 *
 * It promises: 8-byte aligned blocks; no system call outside growth and
 * trimming; constant-time small requests; best fit for large ones. It does
 * not promise to detect every misuse: the checks on free and realloc catch
 * a double free and pointers below the heap and then abort().
 *
 * The state of an mspace lives in the first chunk of its initial mapping;
 * the handle is the address of the state.
 */
#ifndef VELMO_MSPACE_INTERNAL_H
#define VELMO_MSPACE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "mutex_internal.h"
#include "osal_internal.h"
#include "osal_msmalloc.h"
#include "osal_mspace.h"

namespace velmo::ms {

struct ThreadCache;

// ---- Chunks ---------------------------------------------------------------

// A chunk. The block handed out starts at fd (16 bytes in); an in-use
// chunk's block also owns the prev_foot word of the chunk after it.
struct malloc_chunk {
    size_t prev_foot;  // size of the previous chunk when that one is free
    size_t head;       // size | TRACED | CINUSE | PINUSE
    malloc_chunk *fd;  // free chunks: bin list links
    malloc_chunk *bk;
};

// A free chunk of 256 bytes or more, a node of its bin's trie. Chunks of
// one size form a ring through fd/bk; only one of them is in the trie, the
// others have a null parent.
struct malloc_tree_chunk {
    size_t prev_foot;
    size_t head;
    malloc_tree_chunk *fd;
    malloc_tree_chunk *bk;
    malloc_tree_chunk *child[2];
    malloc_tree_chunk *parent;
    u4 index;
};

inline constexpr size_t PINUSE = 1;   // previous chunk in use
inline constexpr size_t CINUSE = 2;   // this chunk in use
inline constexpr size_t TRACED = 4;   // the block ends in a call-site word
inline constexpr size_t INUSE_BITS = PINUSE | CINUSE;
inline constexpr size_t FLAG_BITS = 7;
inline constexpr size_t FENCEPOST_HEAD = 8 | INUSE_BITS;

inline constexpr size_t kAlignment = 8;
inline constexpr size_t kChunkOverhead = 8;
inline constexpr size_t kMinChunk = 32;
inline constexpr size_t kMaxRequest = ~size_t{0} - 127;  // 2^64 - 128, exclusive
inline constexpr size_t kMaxSmallRequest = 240;
inline constexpr size_t kMinLargeChunk = 256;
inline constexpr size_t kSegmentChunk = 40;  // a chunk holding a segment record
// Kept free after the top chunk of every segment: room for a segment record
// chunk and fence-posts when the next segment is added.
inline constexpr size_t kTopFoot = kSegmentChunk + kMinChunk;
inline constexpr size_t kCallSiteWord = sizeof(CallSite);

inline constexpr u4 kNumSmallBins = 32;
inline constexpr u4 kNumTreeBins = 32;
// Freed small chunks kept whole per chunk size before they go to the bins.
inline constexpr u1 kCacheDepth = 64;

// The chunk size for a request: room for the head word, 8-aligned, never
// below the smallest chunk. The caller has checked bytes < kMaxRequest.
constexpr size_t requestToChunk(size_t bytes)
{
    return bytes < kMinChunk - kChunkOverhead - 1
               ? kMinChunk
               : (bytes + kChunkOverhead + kAlignment - 1) & ~(kAlignment - 1);
}

// A chunk's head word is read without the lock in one place: the usable
// size of a live block (msBlockSize), while a thread holding the lock may
// be rewriting the previous-in-use bit of that word because the chunk
// before it changed. The size bits of a live block's head never change, so
// the answer is exact; the word is written with relaxed atomic stores
// (plain moves, still only under the lock) and read there with a relaxed
// atomic load, so that the two are not a data race.
inline void setHead(malloc_chunk *p, size_t head) { __atomic_store_n(&p->head, head, __ATOMIC_RELAXED); }
inline void setHeadBits(malloc_chunk *p, size_t bits) { setHead(p, p->head | bits); }
inline void clearHeadBits(malloc_chunk *p, size_t bits) { setHead(p, p->head & ~bits); }
inline size_t loadHead(const malloc_chunk *p) { return __atomic_load_n(&p->head, __ATOMIC_RELAXED); }

inline size_t chunkSize(const malloc_chunk *p) { return p->head & ~FLAG_BITS; }
inline bool inUse(const malloc_chunk *p) { return (p->head & CINUSE) != 0; }
inline bool prevInUse(const malloc_chunk *p) { return (p->head & PINUSE) != 0; }
inline bool isTraced(const malloc_chunk *p) { return (p->head & TRACED) != 0; }
// A chunk of a freed block kept whole in its mspace's cache: not in use,
// yet marked (bit 4, which no free chunk carries) so that its neighbours do
// not merge with it and a second free of its block is caught.
inline bool isCached(const malloc_chunk *p) { return (p->head & (CINUSE | TRACED)) == TRACED; }
// In use or cached: a chunk its neighbours must not merge with.
inline bool heldWhole(const malloc_chunk *p) { return (p->head & (CINUSE | TRACED)) != 0; }
inline malloc_chunk *chunkAt(const void *p, size_t offset)
{
    return reinterpret_cast<malloc_chunk *>(const_cast<char *>(static_cast<const char *>(p)) + offset);
}
inline malloc_chunk *chunkBefore(const void *p, size_t offset)
{
    return reinterpret_cast<malloc_chunk *>(const_cast<char *>(static_cast<const char *>(p)) - offset);
}
inline malloc_chunk *nextChunk(const malloc_chunk *p) { return chunkAt(p, chunkSize(p)); }
inline void *chunkToMem(const malloc_chunk *p) { return chunkAt(p, 16); }
inline malloc_chunk *memToChunk(const void *mem) { return chunkBefore(mem, 16); }
// The call-site word of a traced in-use chunk: its last usable word.
inline CallSite *callSiteWord(const malloc_chunk *p)
{
    return reinterpret_cast<CallSite *>(nextChunk(p));
}
// Usable bytes of an in-use chunk's block; safe without the lock.
inline size_t usableSize(const malloc_chunk *p)
{
    const size_t head = loadHead(p);
    return (head & ~FLAG_BITS) - kChunkOverhead - ((head & TRACED) != 0 ? kCallSiteWord : 0);
}

// Tree bin of a chunk size of 256 or more: two bins per power of two.
inline u4 treeIndex(size_t size)
{
    const size_t x = size >> 8;
    if (x == 0)
        return 0;
    if (x > 0xFFFF)
        return kNumTreeBins - 1;
    const u4 k = 63 - static_cast<u4>(__builtin_clzl(x));
    return (k << 1) + static_cast<u4>((size >> (k + 7)) & 1);
}
// The smallest chunk size of a tree bin.
constexpr size_t treeBinMinSize(u4 i)
{
    return (size_t{1} << ((i >> 1) + 8)) | (size_t{i & 1} << ((i >> 1) + 7));
}
// How far a size of bin i is shifted left so that its first trie bit (the
// bit below the two that choose the bin) is the top bit.
constexpr u4 treeShift(u4 i) { return i == kNumTreeBins - 1 ? 0 : 57 - (i >> 1); }

// ---- Segments, hooks, state -----------------------------------------------

inline constexpr u4 SEG_GROWN = 1;    // obtained through the map hook while growing
inline constexpr u4 SEG_INITIAL = 8;  // the mspace's first mapping

struct malloc_segment {
    char *base;
    size_t size;
    malloc_segment *next;
    u4 sflags;
};
using msegment = malloc_segment;

inline bool holds(const malloc_segment *s, const void *p)
{
    const char *c = static_cast<const char *>(p);
    return s->base <= c && c < s->base + s->size;
}
inline bool mayMerge(const malloc_segment *s)
{
    return (s->sflags & (SEG_GROWN | SEG_INITIAL)) == SEG_GROWN;
}

struct vmaccess {
    mmap_f vmmap_f;
    munmap_f vmunmap_f;
    size_t mapped_size;  // held through vmmap_f after creation
    void *data;
};

inline constexpr u4 MF_MMAP = 1;            // direct mapping of large requests (never set)
inline constexpr u4 MF_LOCK = 2;            // every call takes the mutex
inline constexpr u4 MF_NONCONTIGUOUS = 4;   // always set

inline constexpr size_t kNameSize = 128;

struct malloc_state {
    u4 smallmap;
    u4 treemap;
    size_t dvsize;
    size_t topsize;
    char *least_addr;
    malloc_chunk *dv;
    malloc_chunk *top;
    size_t trim_check;
    size_t magic;
    malloc_chunk *smallbins[(kNumSmallBins + 1) * 2];
    malloc_tree_chunk *treebins[kNumTreeBins];
    size_t footprint;      // read without the lock: accessed atomically
    size_t max_footprint;  // likewise
    u4 mflags;
    internal::Mutex mutex;
    malloc_segment seg;
    vmaccess vm_access;
    char name[kNameSize];
    // Blocks handed out; the chunks that threads hold cached count as
    // handed out until they come back.
    size_t num_chunks;     // read by usage reports without the lock: accessed atomically
    size_t chunk_sum;      // likewise
    size_t num_chunks_int;
    size_t chunk_sum_int;
    size_t footprint_limit;  // set without the lock: accessed atomically
    malloc_state *next;      // list of all mspaces
    bool is_tracing;         // read without the lock: accessed atomically
    bool always_traced;      // likewise
    bool footprint_limit_reached;  // sticky; accessed atomically
    // Recently freed small chunks, kept whole and out of the bins: one
    // list (through fd) per chunk size / 8, at most kCacheDepth long, and
    // the number of chunks in all of them. The blocks are uncounted; the
    // chunks go back to the heap (flushCache) before anything that looks at
    // free space: growth, a free that reaches the top chunk (and so may
    // trim), in-place growth next to one, statistics and usage walks.
    malloc_chunk *cache[kNumSmallBins];
    u1 cache_count[kNumSmallBins];
    u4 cached;
    // The per-thread caches of a locking mspace (mspace_thread_cache.h),
    // under the mutex: their list, how many serve without the lock, and the
    // bytes those may hold in all.
    ThreadCache *thread_caches;
    u4 armed_caches;
    size_t cache_credit;
    // A chunk of the cache above may lie right before the top chunk: a
    // free reached the top without emptying that cache, which it may do
    // only while no trim could give memory back (see mspace_alloc.cpp).
    bool cache_by_top;
};

// The process-wide parameters: fixed for this platform.
struct malloc_params {
    size_t magic;
    size_t page_size;
    size_t granularity;
    size_t mmap_threshold;
    size_t trim_threshold;
    u4 default_mflags;
};
inline constexpr malloc_params mparams = {0x58585858, 4096, 262144, 262144, 2097152,
                                          MF_MMAP | MF_LOCK | MF_NONCONTIGUOUS};

inline constexpr size_t kStateChunk = requestToChunk(sizeof(malloc_state));

inline malloc_state *toState(mspace msp) { return static_cast<malloc_state *>(msp); }
inline bool locks(const malloc_state *m) { return (m->mflags & MF_LOCK) != 0; }
// Whether a trim could give anything back: only segments added by growth
// ever go, so not while the initial mapping is the only segment.
inline bool mayTrim(const malloc_state *m)
{
    return m->seg.next != nullptr || (m->seg.sflags & SEG_INITIAL) == 0;
}
inline malloc_chunk *stateChunk(const malloc_state *m) { return memToChunk(m); }

template <class T>
inline T loadRelaxed(const T &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <class T>
inline void storeRelaxed(T &field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// The block counters. Only the thread that may use the mspace (the mutex
// holder of a locking one, the owner of any other) writes them; a usage
// report may read them from another thread.
inline void countBlocks(malloc_state *m, size_t blocks, size_t sum)
{
    storeRelaxed(m->num_chunks, m->num_chunks + blocks);
    storeRelaxed(m->chunk_sum, m->chunk_sum + sum);
}
inline void uncountBlock(malloc_state *m, size_t size)
{
    storeRelaxed(m->num_chunks, m->num_chunks - 1);
    storeRelaxed(m->chunk_sum, m->chunk_sum - size);
}
inline void adjustChunkSum(malloc_state *m, size_t delta)  // modulo 2^64
{
    storeRelaxed(m->chunk_sum, m->chunk_sum + delta);
}

// Calls visit(chunk) for every chunk of segment s from its first chunk up
// to the top chunk, a fence-post or the segment end.
template <class Visit>
void forEachChunk(const malloc_state *m, const malloc_segment *s, Visit visit)
{
    for (malloc_chunk *q = reinterpret_cast<malloc_chunk *>(s->base);
         holds(s, q) && q != m->top && q->head != FENCEPOST_HEAD; q = nextChunk(q))
        visit(q);
}

// ---- Operations -------------------------------------------------------------

// Lays out a new mspace in [base, base + size): state chunk, top chunk, top
// foot, the whole mapping as the only segment. The caller has checked that
// the size fits (mappingFits).
malloc_state *initState(char *base, size_t size, bool locking, bool tracing);
bool mappingFits(size_t size, size_t pageSize);
// Calls map for at least *size bytes. A hook may enlarge the size: *size
// becomes what it wrote back, rounded down to kAlignment. A hook that
// writes back less than it was asked for has failed: what it returned goes
// back through unmap (with the size it wrote) and the result is null.
char *mapThroughHook(mmap_f map, munmap_f unmap, void *data, size_t *size);

void *allocate(malloc_state *m, size_t bytes, CallSite site);
void release(malloc_state *m, void *mem);
void *reallocate(malloc_state *m, void *oldmem, size_t bytes, CallSite site);
void *allocateAligned(malloc_state *m, size_t alignment, size_t bytes, CallSite site);
void *allocateZeroed(malloc_state *m, size_t n, size_t size, CallSite site);
ms_mallinfo statistics(malloc_state *m);
// Frees every cached chunk into the heap proper (merged with its free
// neighbours and binned), so that the heap holds all its free space as free
// chunks. The caller holds the locking frame.
void flushCache(malloc_state *m);

// The heap under the locking frame, for the thread caches: allocate and
// free as the locked paths do; a chunk of size nb from free space only
// (never growing), in use and not counted; and give back a counted chunk
// held in use (uncounted, merged and binned).
void *heapAllocate(malloc_state *m, size_t bytes, bool tracing, CallSite site);
void heapRelease(malloc_state *m, void *mem);
// A chunk of size nb from those the mspace keeps whole in its own cache,
// in use and counted, or null.
malloc_chunk *heapTakeKept(malloc_state *m, size_t nb);
malloc_chunk *heapTakeRun(malloc_state *m, size_t nb);
void heapReturnChunk(malloc_state *m, malloc_chunk *p);

// The mapping hooks of the page layer. vmm_mmap rounds the size up to a
// multiple of data (a power of two) when data is not null; mmap_global also
// raises it to the global chunk size. vmm_munmap returns 0 on success.
void *vmm_mmap(void *data, size_t *size);
void *mmap_global(void *data, size_t *size);
int vmm_munmap(void *data, void *mem, size_t size);

// The list of all live mspaces, newest first, and its mutex.
extern malloc_state *mspaces;
extern internal::Mutex mspace_list_mutex;

// The source named in the registry's assertion reports.
inline constexpr const char *kRegistryUnit = "src/osal/shared/osal_mspace";

}  // namespace velmo::ms

// The global mspace and the tracing state new mspaces start with (owned by
// the registry).
extern VELMO_HIDDEN mspace global_mspace;
extern VELMO_HIDDEN bool default_is_tracing_state;

#endif /* VELMO_MSPACE_INTERNAL_H */
