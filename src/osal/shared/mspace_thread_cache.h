// SPDX-License-Identifier: Apache-2.0
/*
 * mspace_thread_cache.h - per-thread caches of freed small chunks in front
 * of every locking mspace.
 *
 * A thread that frees a small block of a locking mspace keeps its chunk in
 * a cache of its own for that mspace, and a later request of the same chunk
 * size from that thread takes it back; neither call takes the mspace's
 * lock or runs a locked instruction. When a list is empty, the thread takes
 * the lock once and carves a run of neighbouring chunks of that size out of
 * one free chunk of the heap, so that the chunks a thread works with lie
 * next to each other and their boundary tags are not written by others.
 *
 * To the heap a cached chunk is a block in use (its head is never written
 * without the lock) and it stays counted as handed out; the block's second
 * word holds a key derived from its address, which lets a second free of it
 * be caught. Anything that looks at the heap as a whole first brings the
 * caches back (mspace_thread_cache.cpp states how), so statistics, reports,
 * growth, trimming and tracing see the heap as if no cache existed.
 *
 * It promises: the fast paths touch only the calling thread's cache and the
 * heads of the freed chunk and of the chunk after it. It does not promise
 * that a request is served by the chunk the heap would have chosen, nor
 * that realloc grows a block in place over a neighbour that some thread
 * holds cached. The caches hold no more than the heap can spare of its
 * free space, and stay off while the heap has grown and holds so much free
 * space that a cached chunk could decide a trim. Without the kernel's
 * private expedited memory barrier no cache is made and every call takes
 * the lock, as before.
 */
#ifndef VELMO_MSPACE_THREAD_CACHE_H
#define VELMO_MSPACE_THREAD_CACHE_H

#include "mspace_internal.h"

namespace velmo::ms {

// The state of a thread's cache for one mspace, as its owner sees it.
inline constexpr u1 kCacheArmed = 0;    // serves without the lock
inline constexpr u1 kCacheRevoked = 1;  // empty (or being read); the owner must take the lock
inline constexpr u1 kCacheDead = 2;     // its mspace was destroyed: the slot is free

// Chunks carved per refill of the list of chunk size nb: about 8 KiB,
// between 16 and 100 chunks. A list holds up to 96 KiB of chunks (and at
// least two refills), so that a thread that frees a batch of a thousand
// small blocks and then builds the batch again stays off the lock; a free
// that finds its list full gives the older half back. (Every chunk that
// passes between a cache and the heap costs time under the mspace's one
// lock, shared by all its threads.)
//
// The bytes a cache may hold are granted by the heap: kFirstGrant when the
// cache is armed, then doubling as it fills, up to kThreadCacheBytes, each
// grant at most half the spare space left, so that the spare space is
// spread over the threads that use it. The sum of the grants bounds what
// the caches hide from the heap, which lets every trim be decided as if
// they were empty (see the .cpp).
inline constexpr size_t kListBytes = 96u << 10;
constexpr u4 refillCount(size_t nb)
{
    return nb == 0 ? 0 : 8192 / nb < 16 ? 16 : 8192 / nb > 100 ? 100 : static_cast<u4>(8192 / nb);
}
constexpr u4 listDepth(size_t nb)
{
    const u4 refills = 2 * refillCount(nb);
    const u4 bytes = nb == 0 ? 0 : static_cast<u4>(kListBytes / nb);
    return bytes > refills ? bytes : refills;
}
inline constexpr struct CacheDepths {
    uint16_t of[32];
    constexpr CacheDepths() : of()
    {
        for (u4 i = 0; i < 32; i++)
            of[i] = static_cast<uint16_t>(listDepth(size_t{i} << 3));
    }
} kThreadCacheDepth;
inline constexpr size_t kThreadCacheBytes = 512u << 10;
inline constexpr size_t kFirstGrant = 32u << 10;
inline constexpr u4 kCacheSlots = 8;

struct ThreadCache {
    // Written by the owner; by a flusher only after it has revoked the
    // cache and seen busy clear (or while the owner holds the lock).
    u1 busy;     // the owner is inside a lockless operation
    u1 state;    // kCacheArmed, kCacheRevoked or kCacheDead
    u1 resume;   // a revoker's note: armed before it revoked the cache
    uint16_t counts[kNumSmallBins];
    u4 chunks;                       // chunks held, in all lists
    size_t bytes;                    // their total size
    size_t limit;                    // bytes it may hold, granted by the heap
    const char *least;               // least_addr when the cache was armed
    malloc_chunk *lists[kNumSmallBins];  // through fd, newest first
    malloc_state *space;             // the mspace, or null for a free slot
    ThreadCache *next;               // in the mspace's list of caches
};

// One thread's caches: keys[i] is the mspace of slots[i] (the owner's own
// copy, compared without touching the slot).
struct ThreadCaches {
    malloc_state *keys[kCacheSlots];
    u4 evict;  // the slot given up next when all are taken
    ThreadCache slots[kCacheSlots];
};

// The calling thread's caches, null until it first needs one: the only
// static thread-local storage of the library.
extern __thread ThreadCaches *tls_thread_caches __attribute__((tls_model("initial-exec")));
// Mixed into every cached block's key word; fixed before any cache exists.
extern uintptr_t cache_key_secret;

inline uintptr_t cacheKey(const malloc_chunk *p) { return cache_key_secret ^ reinterpret_cast<uintptr_t>(p); }
inline bool holdsCacheKey(const malloc_chunk *p)
{
    return reinterpret_cast<uintptr_t>(p->bk) == cacheKey(p);
}

inline ThreadCache *findCache(ThreadCaches *t, const malloc_state *m)
{
    for (u4 i = 0; i < kCacheSlots; i++)
        if (t->keys[i] == m)
            return &t->slots[i];
    return nullptr;
}

// Marks the owner busy, then checks that the cache may be used. A flusher
// stores the state before a process-wide memory barrier and reads busy
// after it, so either it sees the owner busy or the owner sees its state.
inline bool enterCache(ThreadCache *c)
{
    __atomic_store_n(&c->busy, u1{1}, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    // Acquire: a revoker that read the cache and armed it again (a release)
    // has read it before the owner changes it.
    if (__builtin_expect(__atomic_load_n(&c->state, __ATOMIC_ACQUIRE) == kCacheArmed, 1))
        return true;
    __atomic_store_n(&c->busy, u1{0}, __ATOMIC_RELEASE);
    return false;
}
inline void leaveCache(ThreadCache *c) { __atomic_store_n(&c->busy, u1{0}, __ATOMIC_RELEASE); }

// The newest chunk of list i (chunks of nb bytes) of c, taken off the
// list, or null when the list is empty. Its bk still holds the key.
inline malloc_chunk *popCached(ThreadCache *c, u4 i, size_t nb)
{
    malloc_chunk *p = c->lists[i];
    if (p == nullptr)
        return nullptr;
    c->lists[i] = p->fd;
    c->counts[i]--;
    c->chunks--;
    c->bytes -= nb;
    return p;
}
// Puts chunk p of `size` bytes at the head of list i of c, keyed.
inline void pushCached(ThreadCache *c, malloc_chunk *p, u4 i, size_t size)
{
    p->fd = c->lists[i];
    p->bk = reinterpret_cast<malloc_chunk *>(cacheKey(p));
    c->lists[i] = p;
    c->counts[i]++;
    c->chunks++;
    c->bytes += size;
}

// A block for a request from the calling thread's cache for m, or null when
// the cache cannot serve it without the lock.
inline void *cachedAllocate(malloc_state *m, size_t bytes)
{
    ThreadCaches *t = tls_thread_caches;
    if (t == nullptr || bytes > kMaxSmallRequest)
        return nullptr;
    ThreadCache *c = findCache(t, m);
    if (c == nullptr || !enterCache(c))
        return nullptr;
    const size_t nb = requestToChunk(bytes);
    const u4 i = static_cast<u4>(nb >> 3);
    malloc_chunk *p = popCached(c, i, nb);
    leaveCache(c);
    if (__builtin_expect(p == nullptr, 0))
        return nullptr;
    p->bk = nullptr;  // no longer a cached block
    return chunkToMem(p);
}

// Keeps a freed block in the calling thread's cache for m; false when the
// block must go the locked way: not a small untraced chunk after one held
// in use (passing the checks of free), a block that may be cached already,
// a full list, or no cache.
inline bool cachedRelease(malloc_state *m, void *mem)
{
    ThreadCaches *t = tls_thread_caches;
    if (t == nullptr)
        return false;
    ThreadCache *c = findCache(t, m);
    if (c == nullptr)
        return false;
    malloc_chunk *p = memToChunk(mem);
    const size_t head = loadHead(p);
    const size_t size = head & ~FLAG_BITS;
    if ((head & FLAG_BITS) != INUSE_BITS || size >= kMinLargeChunk || size < kMinChunk ||
        reinterpret_cast<const char *>(p) < c->least)
        return false;
    if ((loadHead(chunkAt(p, size)) & PINUSE) == 0 || holdsCacheKey(p))
        return false;
    const u4 i = static_cast<u4>(size >> 3);
    if (!enterCache(c))
        return false;
    if (__builtin_expect(c->counts[i] >= kThreadCacheDepth.of[i] || c->bytes + size > c->limit, 0)) {
        leaveCache(c);
        return false;
    }
    pushCached(c, p, i, size);
    leaveCache(c);
    return true;
}

// The locked ways of a locking mspace's allocate and free, which also
// refill and drain the calling thread's cache.
void *allocateThroughCache(malloc_state *m, size_t bytes, CallSite site);
void releaseThroughCache(malloc_state *m, void *mem);

// Brings every thread's cached chunks of m back into the heap (freed and
// merged as if their blocks had been freed without a cache) and leaves the
// caches revoked. The caller holds m's mutex. A trim that a chunk brought
// back would start waits for the end and is decided once.
void flushThreadCaches(malloc_state *m);
// The chunks and bytes that the caches of m hold, read at one instant while
// no owner can change them; the caches stay as they are. Caller holds m's
// mutex.
void cachedTotals(malloc_state *m, size_t *chunks, size_t *bytes);
// For the destruction of m: every cache of m is given up (its chunks go
// with the mspace). No thread uses m meanwhile.
void detachThreadCaches(malloc_state *m);
// Whether the heap of m, with every cache (the mspace's own and the
// threads') emptied and freed more bytes given back, could hold enough free
// space in its newest segment for a free to start a trim that gives memory
// back. While it could not, no cached chunk can decide a trim: every trim
// the heap makes is the one it would make without caches. (The free space
// is bounded by what is not in blocks; chunks the threads hold count as
// blocks, so each armed cache adds the bytes it may hold.)
inline bool cachedChunksMayDecideTrim(const malloc_state *m, size_t freed)
{
    if (!mayTrim(m))
        return false;
    size_t room = m->footprint - m->chunk_sum - m->chunk_sum_int + freed + m->cache_credit;
    if (room > m->seg.size)
        room = m->seg.size;
    return room > m->trim_check;
}

namespace testing {
// Turns the caches of every thread off (emptying them all) or on again.
void setThreadCachesEnabled(bool on);
// The kernel's memory barrier, as the caches call it (cmd, flags): tests
// replace it, before any cache exists, to act out a kernel without it.
using MembarrierCall = long (*)(int cmd, unsigned flags);
void setMembarrierCall(MembarrierCall call);
}  // namespace testing

}  // namespace velmo::ms

#endif /* VELMO_MSPACE_THREAD_CACHE_H */
