// SPDX-License-Identifier: Apache-2.0
// The chunk allocator of the memory spaces, and the allocation families
// that call it (kept in this unit so that the fast paths inline whole).
//
// Invariants kept between calls, which the code below relies on:
//  - no two free chunks are adjacent: a freed chunk merges with free
//    neighbours, the designated victim and the top chunk included;
//  - a chunk's PINUSE bit tells whether the chunk before it is held whole
//    (in use or cached), and a free chunk's size is repeated in the next
//    chunk's prev_foot;
//  - the top chunk and the designated victim are in no bin; every other
//    free chunk is in the bin of its size, and the bin's bit in
//    smallmap/treemap is set exactly when the bin is not empty;
//  - a cached chunk (the chunk of a freed small block kept whole for reuse)
//    is in exactly one cache list, that of its size; it lies right before
//    the top chunk only while cache_by_top is set, and that is only while
//    the heap's free space could not start a trim that gives memory back
//    (cachedChunksMayDecideTrim): a free that would change this empties the
//    cache first, so every trim is decided as on a heap without the cache;
//  - the top chunk lies in the newest segment (the head of the list) and is
//    followed by the top foot; its PINUSE bit is always set;
//  - head words are written with relaxed atomic stores: the usable size of
//    a block and the per-thread caches' fast paths read them without the
//    lock (mspace_thread_cache.h keeps the invariants of those caches).

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mspace_internal.h"
#include "mspace_thread_cache.h"
#include "velmo_callsite.h"

namespace velmo::ms {
namespace {

// ---- Checks -------------------------------------------------------------------

[[noreturn, gnu::cold, gnu::noinline]] void corruptionDetected() { abort(); }

inline void check(bool ok)
{
    if (__builtin_expect(!ok, 0))
        corruptionDetected();
}

inline bool okAddress(const malloc_state *m, const void *p)
{
    return static_cast<const char *>(p) >= m->least_addr;
}

// A free chunk before p must end exactly at p. The stale head of a block
// freed before and merged backward fails this: a double free.
inline bool freePrevMatches(const malloc_state *m, const malloc_chunk *p)
{
    const size_t prevsize = p->prev_foot;
    const malloc_chunk *prev = chunkBefore(p, prevsize);
    return okAddress(m, prev) && prev != m->top && chunkSize(prev) == prevsize && !inUse(prev);
}

// The checks of free and realloc on the chunk of a block handed in.
inline void checkInUseChunk(const malloc_state *m, const malloc_chunk *p)
{
    const malloc_chunk *next = nextChunk(p);
    check(okAddress(m, p) && inUse(p) && next > p && prevInUse(next) &&
          (prevInUse(p) || freePrevMatches(m, p)));
}

// ---- Header updates ---------------------------------------------------------------

// p in use with size s, its predecessor marked in use; the successor's
// PINUSE is left alone.
inline void setInUsePrevInUse(malloc_chunk *p, size_t s) { setHead(p, s | INUSE_BITS); }
// p in use with size s, keeping its PINUSE; the successor learns it.
inline void setInUse(malloc_chunk *p, size_t s)
{
    setHead(p, (p->head & PINUSE) | s | CINUSE);
    setHeadBits(chunkAt(p, s), PINUSE);
}
// p free with size s (predecessor in use), the size repeated at its end.
inline void setFree(malloc_chunk *p, size_t s)
{
    setHead(p, s | PINUSE);
    chunkAt(p, s)->prev_foot = s;
}
// As setFree, and the successor next learns that p is free.
inline void setFreeBefore(malloc_chunk *p, size_t s, malloc_chunk *next)
{
    clearHeadBits(next, PINUSE);
    setFree(p, s);
}

// ---- Small bins ---------------------------------------------------------------------

// The head of small bin i: a pseudo chunk whose fd and bk are the bin's
// two pointer slots.
inline malloc_chunk *smallBin(malloc_state *m, u4 i)
{
    return reinterpret_cast<malloc_chunk *>(&m->smallbins[i << 1]);
}
inline u4 smallIndex(size_t s) { return static_cast<u4>(s >> 3); }
inline bool isSmall(size_t s) { return s < kMinLargeChunk; }

inline void insertSmall(malloc_state *m, malloc_chunk *p, size_t s)
{
    const u4 i = smallIndex(s);
    malloc_chunk *bin = smallBin(m, i);
    malloc_chunk *f = bin;
    if ((m->smallmap & (1u << i)) == 0)
        m->smallmap |= 1u << i;
    else {
        f = bin->fd;
        check(okAddress(m, f) && f->bk == bin);
    }
    bin->fd = p;
    f->bk = p;
    p->fd = f;
    p->bk = bin;
}

// Takes p out of its list after checking that its neighbours link to it.
inline void unlinkSmall(malloc_state *m, malloc_chunk *p, size_t s)
{
    malloc_chunk *f = p->fd;
    malloc_chunk *b = p->bk;
    check(f->bk == p && b->fd == p);
    if (f == b)
        m->smallmap &= ~(1u << smallIndex(s));
    f->bk = b;
    b->fd = f;
}

// Takes the first chunk out of the non-empty small bin i.
inline malloc_chunk *takeFirstSmall(malloc_state *m, u4 i)
{
    malloc_chunk *bin = smallBin(m, i);
    malloc_chunk *p = bin->fd;
    malloc_chunk *f = p->fd;
    check(p->bk == bin && f->bk == p);
    if (f == bin)
        m->smallmap &= ~(1u << i);
    bin->fd = f;
    f->bk = bin;
    return p;
}

// ---- Tree bins -----------------------------------------------------------------------

using tchunk = malloc_tree_chunk;

inline tchunk *asTree(malloc_chunk *p) { return reinterpret_cast<tchunk *>(p); }
inline malloc_chunk *asChunk(tchunk *t) { return reinterpret_cast<malloc_chunk *>(t); }
inline size_t treeSize(const tchunk *t) { return t->head & ~FLAG_BITS; }
inline tchunk *leftmostChild(const tchunk *t) { return t->child[0] ? t->child[0] : t->child[1]; }
// The root's parent is its bin slot, seen as a chunk: a non-null marker that
// tells the root from ring members (null parent).
inline tchunk *binMarker(malloc_state *m, u4 i) { return reinterpret_cast<tchunk *>(&m->treebins[i]); }

[[gnu::noinline]] void insertLarge(malloc_state *m, tchunk *x, size_t s)
{
    const u4 i = treeIndex(s);
    tchunk **root = &m->treebins[i];
    x->index = i;
    x->child[0] = x->child[1] = nullptr;
    if ((m->treemap & (1u << i)) == 0) {
        m->treemap |= 1u << i;
        *root = x;
        x->parent = binMarker(m, i);
        x->fd = x->bk = x;
        return;
    }
    tchunk *t = *root;
    for (size_t key = s << treeShift(i);; key <<= 1) {
        check(okAddress(m, t));
        if (treeSize(t) == s) {  // join the ring of its size
            tchunk *f = t->fd;
            check(okAddress(m, f));
            t->fd = f->bk = x;
            x->fd = f;
            x->bk = t;
            x->parent = nullptr;
            return;
        }
        tchunk **c = &t->child[key >> 63];
        if (*c == nullptr) {
            *c = x;
            x->parent = t;
            x->fd = x->bk = x;
            return;
        }
        t = *c;
    }
}

// Detaches and returns the deepest rightmost-first leaf below x, or null
// when x has no children.
tchunk *detachLeaf(tchunk *x)
{
    tchunk **rp = x->child[1] ? &x->child[1] : &x->child[0];
    tchunk *r = *rp;
    if (r == nullptr)
        return nullptr;
    for (;;) {
        tchunk **cp = r->child[1] ? &r->child[1] : &r->child[0];
        if (*cp == nullptr)
            break;
        rp = cp;
        r = *cp;
    }
    *rp = nullptr;
    return r;
}

[[gnu::noinline]] void unlinkLarge(malloc_state *m, tchunk *x)
{
    tchunk *xp = x->parent;
    tchunk *r;
    if (x->bk != x) {  // a ring member takes x's place
        tchunk *f = x->fd;
        r = x->bk;
        check(f->bk == x && r->fd == x);
        f->bk = r;
        r->fd = f;
    } else
        r = detachLeaf(x);
    if (xp == nullptr)  // x was a ring member only
        return;
    tchunk **root = &m->treebins[x->index];
    if (*root == x) {
        check(xp == binMarker(m, x->index));
        *root = r;
        if (r == nullptr)
            m->treemap &= ~(1u << x->index);
    } else {
        check(okAddress(m, xp) && (xp->child[0] == x || xp->child[1] == x));
        xp->child[xp->child[0] == x ? 0 : 1] = r;
    }
    if (r == nullptr)
        return;
    r->parent = xp;
    for (int k = 0; k < 2; k++) {
        tchunk *c = x->child[k];
        r->child[k] = c;
        if (c != nullptr)
            c->parent = r;
    }
}

inline void insertChunk(malloc_state *m, malloc_chunk *p, size_t s)
{
    if (isSmall(s))
        insertSmall(m, p, s);
    else
        insertLarge(m, asTree(p), s);
}

inline void unlinkChunk(malloc_state *m, malloc_chunk *p, size_t s)
{
    if (isSmall(s))
        unlinkSmall(m, p, s);
    else
        unlinkLarge(m, asTree(p));
}

// ---- Designated victim and top ------------------------------------------------------------

// The remainder of a split becomes the designated victim; the old one goes
// to its bin.
void replaceVictim(malloc_state *m, malloc_chunk *p, size_t s)
{
    if (m->dvsize != 0)
        insertChunk(m, m->dv, m->dvsize);
    m->dv = p;
    m->dvsize = s;
}

void initTop(malloc_state *m, malloc_chunk *p, size_t size)
{
    storeRelaxed(m->top, p);
    m->topsize = size;
    setHead(p, size | PINUSE);
    setHead(chunkAt(p, size), kTopFoot);
    m->trim_check = mparams.trim_threshold;
}

// Uses in-use chunk p of size s for a request of nb: a remainder of at least
// a minimal chunk is split off as a free chunk and handed to place.
template <class Place>
inline void *useChunk(malloc_chunk *p, size_t s, size_t nb, Place place)
{
    const size_t rest = s - nb;
    if (rest < kMinChunk)
        setInUse(p, s);
    else {
        setInUsePrevInUse(p, nb);
        malloc_chunk *r = chunkAt(p, nb);
        setFree(r, rest);
        place(r, rest);
    }
    return chunkToMem(p);
}

// ---- Allocation from free chunks -----------------------------------------------------------

// The smallest chunk of the smallest non-empty tree bin, for a small nb.
void *takeSmallestTree(malloc_state *m, size_t nb)
{
    tchunk *v = m->treebins[__builtin_ctz(m->treemap)];
    size_t rest = treeSize(v) - nb;
    for (tchunk *t = leftmostChild(v); t != nullptr; t = leftmostChild(t)) {
        if (treeSize(t) - nb < rest) {
            rest = treeSize(t) - nb;
            v = t;
        }
    }
    check(okAddress(m, v));
    unlinkLarge(m, v);
    return useChunk(asChunk(v), treeSize(v), nb, [m](malloc_chunk *r, size_t s) {
        replaceVictim(m, r, s);
    });
}

// Best fit for a large nb in the tries, used only when it leaves less than
// the designated victim would. Null when no chunk qualifies.
void *takeBestTree(malloc_state *m, size_t nb)
{
    tchunk *v = nullptr;
    size_t rest = -nb;  // larger than any real remainder
    const u4 idx = treeIndex(nb);
    tchunk *t = m->treebins[idx];
    if (t != nullptr) {
        // Follow nb's path, remembering the deepest right subtree passed by:
        // it holds the smallest sizes above the path.
        tchunk *rst = nullptr;
        // (Written as selections: which way each step goes is data, not
        // something a branch predictor can learn.)
        for (size_t bits = nb << treeShift(idx);; bits <<= 1) {
            const size_t trem = treeSize(t) - nb;
            const bool better = trem < rest;
            v = better ? t : v;
            rest = better ? trem : rest;
            if (__builtin_expect(rest == 0, 0))  // an exact fit
                break;
            tchunk *rt = t->child[1];
            t = t->child[bits >> 63];
            rst = rt != nullptr && rt != t ? rt : rst;
            if (t == nullptr) {
                t = rst;
                break;
            }
        }
    }
    if (t == nullptr && v == nullptr) {
        const u4 larger = m->treemap & ~((2u << idx) - 1);
        if (larger != 0)
            t = m->treebins[__builtin_ctz(larger)];
    }
    for (; t != nullptr; t = leftmostChild(t)) {
        const size_t trem = treeSize(t) - nb;
        const bool better = trem < rest;
        v = better ? t : v;
        rest = better ? trem : rest;
    }
    if (v == nullptr || rest >= m->dvsize - nb)
        return nullptr;
    check(okAddress(m, v));
    unlinkLarge(m, v);
    return useChunk(asChunk(v), treeSize(v), nb, [m](malloc_chunk *r, size_t s) {
        insertChunk(m, r, s);
    });
}

// A small request that no exact bin serves and the victim cannot: the
// smallest larger small bin, else the tries; the remainder becomes the
// victim.
void *takeLargerSmall(malloc_state *m, size_t nb, u4 idx)
{
    const u4 larger = m->smallmap & ~((2u << idx) - 1);
    if (larger != 0) {
        const u4 i = static_cast<u4>(__builtin_ctz(larger));
        malloc_chunk *p = takeFirstSmall(m, i);
        return useChunk(p, size_t{i} << 3, nb, [m](malloc_chunk *r, size_t s) {
            replaceVictim(m, r, s);
        });
    }
    return m->treemap != 0 ? takeSmallestTree(m, nb) : nullptr;
}

// Serves nb (at most dvsize) from the designated victim; the chunk size
// used is stored in *used.
inline malloc_chunk *splitVictim(malloc_state *m, size_t nb, size_t *used)
{
    malloc_chunk *p = m->dv;
    const size_t dvsize = m->dvsize;
    const size_t rest = dvsize - nb;
    if (rest >= kMinChunk) {
        malloc_chunk *r = chunkAt(p, nb);
        m->dv = r;
        m->dvsize = rest;
        setFree(r, rest);
        setInUsePrevInUse(p, nb);
        *used = nb;
    } else {
        m->dv = nullptr;
        m->dvsize = 0;
        setInUse(p, dvsize);
        *used = dvsize;
    }
    return p;
}

void *splitTop(malloc_state *m, size_t nb)
{
    malloc_chunk *p = m->top;
    const size_t rest = m->topsize -= nb;
    malloc_chunk *r = chunkAt(p, nb);
    storeRelaxed(m->top, r);
    setHead(r, rest | PINUSE);
    setInUsePrevInUse(p, nb);
    return chunkToMem(p);
}

// Serves chunk size nb from the free chunks, the designated victim and the
// top, without counting or tracing; null when none of them can.
inline void *allocateFromHeap(malloc_state *m, size_t nb)
{
    if (isSmall(nb)) {
        const u4 idx = smallIndex(nb);
        const u4 bits = m->smallmap >> idx;
        if (bits & 3u) {  // this bin or the next: an exact or 8 larger fit
            const u4 i = idx + (~bits & 1u);
            malloc_chunk *p = takeFirstSmall(m, i);
            setInUse(p, size_t{i} << 3);
            return chunkToMem(p);
        }
        if (nb > m->dvsize) {
            if (void *mem = takeLargerSmall(m, nb, idx))
                return mem;
        }
    } else if (m->treemap != 0) {
        if (void *mem = takeBestTree(m, nb))
            return mem;
    }
    if (nb <= m->dvsize) {
        size_t used;
        return chunkToMem(splitVictim(m, nb, &used));
    }
    if (nb < m->topsize)
        return splitTop(m, nb);
    return nullptr;
}

void *growAndAllocate(malloc_state *m, size_t nb);

// Serves chunk size nb without counting or tracing; null when even growth
// fails.
inline void *allocateChunk(malloc_state *m, size_t nb)
{
    void *mem = allocateFromHeap(m, nb);
    return mem != nullptr ? mem : growAndAllocate(m, nb);
}

// ---- Growth ------------------------------------------------------------------------------------

malloc_segment *segmentHolding(malloc_state *m, const void *p)
{
    for (malloc_segment *s = &m->seg; s != nullptr; s = s->next)
        if (holds(s, p))
            return s;
    return nullptr;
}

// The new memory [base, base + size) lies right before segment s: the
// requested chunk is built at its start, the rest becomes free space merged
// with the segment's old first chunk.
void *prependAllocate(malloc_state *m, char *base, char *oldbase, size_t nb)
{
    malloc_chunk *p = reinterpret_cast<malloc_chunk *>(base);
    malloc_chunk *oldfirst = reinterpret_cast<malloc_chunk *>(oldbase);
    malloc_chunk *q = chunkAt(p, nb);
    size_t qsize = static_cast<size_t>(oldbase - base) - nb;
    setInUsePrevInUse(p, nb);
    if (oldfirst == m->top) {
        m->topsize += qsize;
        storeRelaxed(m->top, q);
        setHead(q, m->topsize | PINUSE);
    } else if (oldfirst == m->dv) {
        m->dvsize += qsize;
        m->dv = q;
        setFree(q, m->dvsize);
    } else {
        if (!inUse(oldfirst)) {
            const size_t nsize = chunkSize(oldfirst);
            unlinkChunk(m, oldfirst, nsize);
            oldfirst = chunkAt(oldfirst, nsize);
            qsize += nsize;
        }
        setFreeBefore(q, qsize, oldfirst);
        insertChunk(m, q, qsize);
    }
    return chunkToMem(p);
}

// The new memory becomes the newest segment and holds the top chunk. The
// old top's segment keeps, at its end, the record of the old list head and
// fence-posts; what is left of the old top goes to a bin.
void addSegment(malloc_state *m, char *base, size_t size)
{
    malloc_chunk *oldTop = m->top;
    malloc_segment *old = segmentHolding(m, oldTop);
    char *oldEnd = old->base + old->size;
    char *rec = oldEnd - kTopFoot;
    if (rec < reinterpret_cast<char *>(oldTop) + kMinChunk)
        rec = reinterpret_cast<char *>(oldTop);
    malloc_chunk *sp = reinterpret_cast<malloc_chunk *>(rec);
    auto *record = static_cast<malloc_segment *>(chunkToMem(sp));

    initTop(m, reinterpret_cast<malloc_chunk *>(base), size - kTopFoot);
    setInUsePrevInUse(sp, kSegmentChunk);
    *record = m->seg;
    m->seg = {base, size, record, SEG_GROWN};
    m->num_chunks_int++;
    m->chunk_sum_int += kSegmentChunk;

    for (char *post = rec + kSegmentChunk; post + 16 <= oldEnd; post += 8)
        setHead(reinterpret_cast<malloc_chunk *>(post), FENCEPOST_HEAD);
    if (rec != reinterpret_cast<char *>(oldTop)) {
        const size_t rest = static_cast<size_t>(rec - reinterpret_cast<char *>(oldTop));
        setFreeBefore(oldTop, rest, sp);
        insertChunk(m, oldTop, rest);
    }
}

// Maps memory for chunk size nb and serves it. Caller holds the mutex.
void *growLocked(malloc_state *m, size_t nb)
{
    const size_t unit = mparams.granularity;
    size_t size;
    if (__builtin_add_overflow(nb, kTopFoot + 1 + unit - 1, &size))
        return nullptr;
    size &= ~(unit - 1);
    const size_t limit = loadRelaxed(m->footprint_limit);
    const size_t footprint = m->footprint;
    if (limit != 0 && (footprint + size < footprint || footprint + size > limit)) {
        storeRelaxed(m->footprint_limit_reached, true);
        return nullptr;
    }
    char *base = mapThroughHook(m->vm_access.vmmap_f, m->vm_access.vmunmap_f,
                                loadRelaxed(m->vm_access.data), &size);
    if (base == nullptr)
        return nullptr;
    m->vm_access.mapped_size += size;
    storeRelaxed(m->footprint, footprint + size);
    if (footprint + size > m->max_footprint)
        storeRelaxed(m->max_footprint, footprint + size);
    // Every growth lets frees try to trim again, also one that prepends and
    // so leaves the top chunk as it was.
    m->trim_check = mparams.trim_threshold;

    malloc_segment *s = &m->seg;
    while (s != nullptr && base != s->base + s->size)
        s = s->next;
    if (s != nullptr && mayMerge(s) && holds(s, m->top)) {
        s->size += size;
        initTop(m, m->top, m->topsize + size);
    } else {
        if (base < m->least_addr)
            m->least_addr = base;
        s = &m->seg;
        while (s != nullptr && s->base != base + size)
            s = s->next;
        if (s != nullptr && mayMerge(s)) {
            char *oldbase = s->base;
            s->base = base;
            s->size += size;
            return prependAllocate(m, base, oldbase, nb);
        }
        addSegment(m, base, size);
    }
    return nb < m->topsize ? splitTop(m, nb) : nullptr;
}

// The heap grows only when no free space serves nb, the cached chunks (of
// the mspace and of every thread) included: they go back to the heap first.
[[gnu::noinline]] void *growAndAllocate(malloc_state *m, size_t nb)
{
    if (m->cached != 0 || m->thread_caches != nullptr) {
        flushThreadCaches(m);
        flushCache(m);
        if (void *mem = allocateFromHeap(m, nb))
            return mem;
    }
    if (locks(m))  // the caller holds the mutex already
        return growLocked(m, nb);
    internal::MutexGuard guard(m->mutex);
    return guard.locked() ? growLocked(m, nb) : nullptr;
}

// ---- Trimming --------------------------------------------------------------------------------

bool holdsSegmentRecord(malloc_state *m, const malloc_segment *s)
{
    for (malloc_segment *r = &m->seg; r != nullptr; r = r->next)
        if (holds(s, r))
            return true;
    return false;
}

// Returns the last whole units of the top chunk but one to the unmap hook.
size_t trimTop(malloc_state *m)
{
    const size_t unit = mparams.granularity;
    if (m->topsize <= kTopFoot)
        return 0;
    const size_t extra = (((m->topsize - kTopFoot + unit - 1) & ~(unit - 1)) - unit);
    malloc_segment *s = segmentHolding(m, m->top);
    if (extra == 0 || s == nullptr || !mayMerge(s) || s->size < extra || holdsSegmentRecord(m, s))
        return 0;
    if (m->vm_access.vmunmap_f(loadRelaxed(m->vm_access.data), s->base + s->size - extra, extra) != 0)
        return 0;
    s->size -= extra;
    m->vm_access.mapped_size -= extra;
    storeRelaxed(m->footprint, m->footprint - extra);
    initTop(m, m->top, m->topsize - extra);
    return extra;
}

// Returns every older grown segment that holds nothing but one free chunk.
size_t releaseUnusedSegments(malloc_state *m)
{
    size_t released = 0;
    malloc_segment *pred = &m->seg;
    for (malloc_segment *s = pred->next; s != nullptr;) {
        char *base = s->base;
        const size_t size = s->size;
        malloc_segment *next = s->next;
        malloc_chunk *p = reinterpret_cast<malloc_chunk *>(base);
        const size_t psize = chunkSize(p);
        if (mayMerge(s) && !inUse(p) && reinterpret_cast<char *>(p) + psize >= base + size - kTopFoot) {
            const bool wasVictim = p == m->dv;
            if (wasVictim) {
                m->dv = nullptr;
                m->dvsize = 0;
            } else
                unlinkChunk(m, p, psize);
            const size_t recordChunk = chunkSize(memToChunk(s));
            if (m->vm_access.vmunmap_f(loadRelaxed(m->vm_access.data), base, size) == 0) {
                released += size;
                m->vm_access.mapped_size -= size;
                storeRelaxed(m->footprint, m->footprint - size);
                m->num_chunks_int--;
                m->chunk_sum_int -= recordChunk;
                pred->next = next;
                s = next;
                continue;
            }
            insertChunk(m, p, psize);
        }
        pred = s;
        s = next;
    }
    return released;
}

void trimLocked(malloc_state *m)
{
    size_t released = trimTop(m);
    released += releaseUnusedSegments(m);
    if (released == 0)
        m->trim_check = ~size_t{0};
}

[[gnu::noinline]] void trim(malloc_state *m)
{
    if (locks(m)) {
        trimLocked(m);
        return;
    }
    internal::MutexGuard guard(m->mutex);
    if (guard.locked())
        trimLocked(m);
}

// ---- Freeing ------------------------------------------------------------------------------------

// Gives in-use chunk p back: merges it with free neighbours and bins it.
// Counting and the checks on a block handed in are the caller's.
void disposeChunk(malloc_state *m, malloc_chunk *p)
{
    size_t psize = chunkSize(p);
    malloc_chunk *next = chunkAt(p, psize);
    // A free that reaches the top chunk may trim: the cached chunks go back
    // first, so that the top and the segments are what they would be had
    // their blocks been freed in full. (No cached chunk lies next to the top
    // then, so this changes neither next nor psize; it may clear p's
    // PINUSE.) While no trim could give memory back, they stay, and may end
    // up next to the top.
    if (next == m->top && m->cached != 0) {
        if (cachedChunksMayDecideTrim(m, 0))
            flushCache(m);
        else
            m->cache_by_top = true;
    }
    if (!prevInUse(p)) {
        const size_t prevsize = p->prev_foot;
        malloc_chunk *prev = chunkBefore(p, prevsize);
        check(freePrevMatches(m, p));
        psize += prevsize;
        p = prev;
        if (p != m->dv)
            unlinkChunk(m, p, prevsize);
        else if (heldWhole(next)) {
            m->dvsize = psize;
            setFreeBefore(p, psize, next);
            return;
        }
    }
    if (heldWhole(next)) {
        setFreeBefore(p, psize, next);
    } else if (next == m->top) {
        const size_t tsize = m->topsize += psize;
        storeRelaxed(m->top, p);
        setHead(p, tsize | PINUSE);
        if (p == m->dv) {
            m->dv = nullptr;
            m->dvsize = 0;
        }
        if (tsize > m->trim_check)
            trim(m);
        return;
    } else if (next == m->dv) {
        m->dvsize += psize;
        m->dv = p;
        setFree(p, m->dvsize);
        return;
    } else {
        const size_t nsize = chunkSize(next);
        unlinkChunk(m, next, nsize);
        psize += nsize;
        setFree(p, psize);
        if (p == m->dv) {
            m->dvsize = psize;
            return;
        }
    }
    insertChunk(m, p, psize);
}

// About to free psize bytes of counted blocks while threads hold caches of
// the mspace, or its own cache may hold a chunk next to the top: if the
// heap with every cache emptied could then trim, the caches go back first,
// so that this free and every trim after it are decided on the heap as it
// would be without them.
inline void beforeCountedFree(malloc_state *m, size_t psize)
{
    if (__builtin_expect(m->armed_caches != 0 || m->cache_by_top, 0) &&
        cachedChunksMayDecideTrim(m, psize)) {
        flushThreadCaches(m);
        flushCache(m);
    }
}

// Frees a split-off piece that was counted as a block of its own.
inline void disposeCounted(malloc_state *m, malloc_chunk *p)
{
    beforeCountedFree(m, chunkSize(p));
    uncountBlock(m, chunkSize(p));
    disposeChunk(m, p);
}

inline void markTraced(malloc_chunk *p, CallSite site)
{
    *callSiteWord(p) = site;
    setHeadBits(p, TRACED);
}

// The locking frame: holds the mutex of a locking mspace for a scope.
class Frame {
public:
    explicit Frame(malloc_state *m) : m_(locks(m) ? m : nullptr), ok_(m_ == nullptr || m_->mutex.lock()) {}
    ~Frame()
    {
        if (m_ != nullptr && ok_)
            m_->mutex.unlock();
    }
    bool ok() const { return ok_; }

private:
    malloc_state *m_;
    bool ok_;
};

// ---- The cache of freed small chunks ---------------------------------------------
//
// A cached chunk keeps its size and PINUSE; CINUSE is cleared and bit 4 set
// (isCached), and its successor's PINUSE stays set, so no neighbour merges
// with it and a free or realloc of its block fails the in-use check. Its
// fd links the list of its size. Taking it back restores the in-use head.

inline void putCached(malloc_state *m, malloc_chunk *p, size_t head, u4 i)
{
    setHead(p, (head & (PINUSE | ~FLAG_BITS)) | TRACED);
    p->fd = m->cache[i];
    m->cache[i] = p;
    m->cache_count[i]++;
    m->cached++;
}

// The most recently cached chunk of size nb (= i * 8), in use again, or null.
inline malloc_chunk *takeCached(malloc_state *m, u4 i, size_t nb)
{
    malloc_chunk *p = m->cache[i];
    if (p == nullptr)
        return nullptr;
    const size_t head = p->head;
    check(okAddress(m, p) && (head & ~PINUSE) == (nb | TRACED));
    m->cache[i] = p->fd;
    m->cache_count[i]--;
    m->cached--;
    setHead(p, (head & PINUSE) | nb | CINUSE);
    return p;
}

// Counts chunk p of size s as handed out, stores the call site when tracing
// and returns the block.
inline void *handOut(malloc_state *m, malloc_chunk *p, size_t s, bool tracing, CallSite site)
{
    countBlocks(m, 1, s);
    if (__builtin_expect(tracing, 0))
        markTraced(p, site);
    return chunkToMem(p);
}

// Everything that the inline small paths below do not serve: larger small
// bins, the tries, the top chunk, growth, and requests too large.
[[gnu::noinline]] void *allocateSlow(malloc_state *m, size_t bytes, bool tracing, CallSite site)
{
    if (__builtin_expect(bytes >= kMaxRequest, 0)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *mem = allocateChunk(m, requestToChunk(bytes));
    if (__builtin_expect(mem == nullptr, 0)) {
        errno = ENOMEM;
        return nullptr;
    }
    malloc_chunk *p = memToChunk(mem);
    return handOut(m, p, chunkSize(p), tracing, site);
}

// Allocate with the locking frame already taken and the tracing state read
// by the operation. Small requests that the cache, an exact bin or the
// designated victim serves are handled here inline, the cache first and
// then in the order allocateChunk would serve them; the rest goes to
// allocateSlow.
inline void *allocateLocked(malloc_state *m, size_t bytes, bool tracing, CallSite site)
{
    if (__builtin_expect(tracing, 0) && __builtin_add_overflow(bytes, kCallSiteWord, &bytes))
        bytes = ~size_t{0};
    if (__builtin_expect(bytes <= kMaxSmallRequest, 1)) {
        const size_t nb = requestToChunk(bytes);
        const u4 idx = smallIndex(nb);
        if (malloc_chunk *p = takeCached(m, idx, nb))
            return handOut(m, p, nb, tracing, site);
        const u4 bits = m->smallmap >> idx;
        if (bits & 3u) {  // this bin or the next: an exact or 8 larger fit
            const u4 i = idx + (~bits & 1u);
            const size_t s = size_t{i} << 3;
            malloc_chunk *p = takeFirstSmall(m, i);
            setInUse(p, s);
            return handOut(m, p, s, tracing, site);
        }
        if (nb <= m->dvsize) {
            size_t used;
            malloc_chunk *p = splitVictim(m, nb, &used);
            return handOut(m, p, used, tracing, site);
        }
        // No larger small bin, no tree chunk: the top serves, as it would
        // after them.
        if ((bits | m->treemap) == 0 && nb < m->topsize)
            return handOut(m, memToChunk(splitTop(m, nb)), nb, tracing, site);
    }
    return allocateSlow(m, bytes, tracing, site);
}

// Free with the locking frame already taken. The counters fall first, then
// the checks on the block handed in. A small chunk after one in use and not
// before the top goes to the cache while its list has room; else, between
// two chunks held whole, straight to its bin.
inline void releaseLocked(malloc_state *m, void *mem)
{
    malloc_chunk *p = memToChunk(mem);
    beforeCountedFree(m, p->head & ~FLAG_BITS);
    const size_t head = p->head;
    const size_t psize = head & ~FLAG_BITS;
    uncountBlock(m, psize);
    malloc_chunk *next = chunkAt(p, psize);
    check(okAddress(m, p) & ((head & CINUSE) != 0) & (next > p));
    const size_t nhead = next->head;
    check((nhead & PINUSE) != 0);
    if (__builtin_expect((head & PINUSE) != 0 && isSmall(psize), 1)) {
        const u4 i = smallIndex(psize);
        if (__builtin_expect(m->cache_count[i] < kCacheDepth && next != m->top, 1)) {
            putCached(m, p, head, i);
            return;
        }
        if ((nhead & (CINUSE | TRACED)) != 0) {
            setHead(next, nhead & ~PINUSE);
            setFree(p, psize);
            insertSmall(m, p, psize);
            return;
        }
    }
    check((head & PINUSE) != 0 || freePrevMatches(m, p));
    disposeChunk(m, p);
}

// Grows in-use chunk p to chunk size nb over the free chunk next after it
// (the designated victim or a binned chunk) when the two are large enough
// together. What is left of next stays free: the victim keeps it, or it
// goes back to a bin.
bool absorbNext(malloc_state *m, malloc_chunk *p, malloc_chunk *next, size_t nb)
{
    const size_t oldsize = chunkSize(p);
    const size_t nsize = chunkSize(next);
    const size_t total = oldsize + nsize;
    if (total < nb)
        return false;
    const bool victim = next == m->dv;
    if (!victim)
        unlinkChunk(m, next, nsize);
    const size_t rest = total - nb;
    size_t kept = total;
    if (rest >= kMinChunk) {
        kept = nb;
        setHead(p, (p->head & PINUSE) | nb | CINUSE);
        malloc_chunk *r = chunkAt(p, nb);
        setFree(r, rest);
        if (victim)
            m->dv = r, m->dvsize = rest;
        else
            insertChunk(m, r, rest);
    } else {
        if (victim)
            m->dv = nullptr, m->dvsize = 0;
        setInUse(p, total);
    }
    adjustChunkSum(m, kept - oldsize);
    return true;
}

// Resizes the block of chunk p in place to chunk size nb if it can; a
// piece cut off the end is freed.
bool resizeInPlace(malloc_state *m, malloc_chunk *p, size_t nb)
{
    const size_t oldsize = chunkSize(p);
    malloc_chunk *next = chunkAt(p, oldsize);
    if (oldsize >= nb) {
        const size_t rest = oldsize - nb;
        if (rest >= kMinChunk) {
            setInUse(p, nb);
            malloc_chunk *r = chunkAt(p, nb);
            setHead(r, rest | INUSE_BITS);
            beforeCountedFree(m, rest);
            adjustChunkSum(m, -rest);
            disposeChunk(m, r);
        }
        return true;
    }
    if (isCached(next))  // its block was freed: let the heap merge it first
        flushCache(m);
    if (next == m->top && oldsize + m->topsize > nb) {
        const size_t newTopsize = oldsize + m->topsize - nb;
        setInUse(p, nb);
        malloc_chunk *t = chunkAt(p, nb);
        storeRelaxed(m->top, t);
        m->topsize = newTopsize;
        setHead(t, newTopsize | PINUSE);
        adjustChunkSum(m, nb - oldsize);
        return true;
    }
    if (!inUse(next) && next != m->top)
        return absorbNext(m, p, next, nb);
    return false;
}

// Splits the aligned chunk out of the over-sized block mem for chunk size
// nb, frees the pieces before and after it and returns its block.
void *carveAligned(malloc_state *m, void *mem, size_t alignment, size_t nb, CallSite site)
{
    malloc_chunk *p = memToChunk(mem);
    const bool traced = isTraced(p);
    malloc_chunk *lead = nullptr, *trail = nullptr;
    if ((reinterpret_cast<uintptr_t>(mem) & (alignment - 1)) != 0) {
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(mem) + alignment - 1) & ~(alignment - 1);
        char *br = reinterpret_cast<char *>(memToChunk(reinterpret_cast<void *>(aligned)));
        if (br - reinterpret_cast<char *>(p) < static_cast<ptrdiff_t>(kMinChunk))
            br += alignment;
        const size_t leadsize = static_cast<size_t>(br - reinterpret_cast<char *>(p));
        const size_t newsize = chunkSize(p) - leadsize;
        malloc_chunk *q = reinterpret_cast<malloc_chunk *>(br);
        setHead(q, newsize | INUSE_BITS);
        setHead(p, (p->head & PINUSE) | leadsize | CINUSE);
        lead = p;
        p = q;
        countBlocks(m, 1, 0);
    }
    const size_t size = chunkSize(p);
    if (size > nb + kMinChunk) {
        setHead(p, (p->head & PINUSE) | nb | CINUSE);
        trail = chunkAt(p, nb);
        setHead(trail, (size - nb) | INUSE_BITS);
        countBlocks(m, 1, 0);
    }
    if (traced)
        markTraced(p, site);
    else
        clearHeadBits(p, TRACED);
    if (lead != nullptr)
        disposeCounted(m, lead);
    if (trail != nullptr)
        disposeCounted(m, trail);
    return chunkToMem(p);
}

// The next power of two of a, or 0 when there is none.
inline size_t nextPowerOfTwo(size_t a)
{
    if ((a & (a - 1)) == 0)
        return a;
    const int bits = 64 - __builtin_clzl(a);
    return bits >= 64 ? 0 : size_t{1} << bits;
}

}  // namespace

// ---- Operations ---------------------------------------------------------------------------------

char *mapThroughHook(mmap_f map, munmap_f unmap, void *data, size_t *size)
{
    const size_t wanted = *size;
    char *base = static_cast<char *>(map(data, size));
    if (base == nullptr)
        return nullptr;
    if (*size < wanted) {
        unmap(data, base, *size);
        return nullptr;
    }
    // Chunks are laid out in steps of the alignment: a size between two
    // steps would leave the top chunk's size with flag bits set.
    *size &= ~(kAlignment - 1);
    return base;
}

bool mappingFits(size_t size, size_t pageSize)
{
    const size_t least = kStateChunk + kTopFoot;
    return size > least && size < ~size_t{0} - least - pageSize;
}

malloc_state *initState(char *base, size_t size, bool locking, bool tracing)
{
    malloc_chunk *sp = reinterpret_cast<malloc_chunk *>(base);
    auto *m = static_cast<malloc_state *>(chunkToMem(sp));
    memset(static_cast<void *>(m), 0, sizeof *m);
    setHead(sp, kStateChunk | INUSE_BITS);
    for (u4 i = 0; i < kNumSmallBins; i++) {
        malloc_chunk *bin = smallBin(m, i);
        bin->fd = bin->bk = bin;
    }
    m->least_addr = base;
    m->magic = mparams.magic;
    m->footprint = m->max_footprint = size;
    m->mflags = MF_NONCONTIGUOUS | (locking ? MF_LOCK : 0);
    m->mutex.init();
    m->seg = {base, size, nullptr, SEG_INITIAL};
    m->num_chunks_int = 1;
    m->chunk_sum_int = kStateChunk;
    m->is_tracing = m->always_traced = tracing;
    initTop(m, chunkAt(sp, kStateChunk), size - kStateChunk - kTopFoot);
    return m;
}

// The frames of allocate and free, inlined into the allocation families.
// A locking mspace first tries the calling thread's cache, which takes no
// lock, and else takes the lock (mspace_thread_cache.cpp). An mspace that
// does not lock runs the body alone, so that its fast paths need no frame
// at all and its slow paths are tail calls.
[[gnu::always_inline]] inline void *allocateInline(malloc_state *m, size_t bytes, CallSite site)
{
    if (locks(m)) {
        if (void *mem = cachedAllocate(m, bytes))
            return mem;
        return allocateThroughCache(m, bytes, site);
    }
    return allocateLocked(m, bytes, loadRelaxed(m->is_tracing), site);
}

// Allocate for an operation that has read the tracing state already.
inline void *allocateAs(malloc_state *m, size_t bytes, bool tracing, CallSite site)
{
    Frame frame(m);
    return frame.ok() ? allocateLocked(m, bytes, tracing, site) : nullptr;
}

[[gnu::always_inline]] inline void releaseInline(malloc_state *m, void *mem)
{
    if (mem == nullptr)
        return;
    if (locks(m)) {
        if (!cachedRelease(m, mem))
            releaseThroughCache(m, mem);
    } else
        releaseLocked(m, mem);
}

void *allocate(malloc_state *m, size_t bytes, CallSite site) { return allocateInline(m, bytes, site); }

void *heapAllocate(malloc_state *m, size_t bytes, bool tracing, CallSite site)
{
    return allocateLocked(m, bytes, tracing, site);
}

void heapRelease(malloc_state *m, void *mem) { releaseLocked(m, mem); }

malloc_chunk *heapTakeKept(malloc_state *m, size_t nb)
{
    malloc_chunk *p = takeCached(m, smallIndex(nb), nb);
    if (p != nullptr)
        countBlocks(m, 1, nb);
    return p;
}

malloc_chunk *heapTakeRun(malloc_state *m, size_t nb)
{
    void *mem = allocateFromHeap(m, nb);
    return mem != nullptr ? memToChunk(mem) : nullptr;
}

void heapReturnChunk(malloc_state *m, malloc_chunk *p) { disposeCounted(m, p); }


void release(malloc_state *m, void *mem) { releaseInline(m, mem); }

void *reallocate(malloc_state *m, void *oldmem, size_t bytes, CallSite site)
{
    if (oldmem == nullptr)
        return allocate(m, bytes, site);
    if (bytes >= kMaxRequest) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t oldUsable;
    bool tracing;
    {
        Frame frame(m);
        if (!frame.ok())
            return nullptr;
        tracing = loadRelaxed(m->is_tracing);
        const size_t request = bytes + (tracing ? kCallSiteWord : 0);
        malloc_chunk *p = memToChunk(oldmem);
        if (m->thread_caches != nullptr && isSmall(chunkSize(p)) && holdsCacheKey(p))
            flushThreadCaches(m);  // a cached block fails the check below
        checkInUseChunk(m, p);
        if (request < kMaxRequest && resizeInPlace(m, p, requestToChunk(request))) {
            // A block kept whole while tracing is off drops its call-site
            // word, so its whole usable size is the caller's.
            if (tracing)
                markTraced(p, site);
            else
                clearHeadBits(p, TRACED);
            return oldmem;
        }
        oldUsable = usableSize(p);
    }
    void *mem = allocateAs(m, bytes, tracing, site);
    if (mem == nullptr)
        return nullptr;
    memcpy(mem, oldmem, bytes < oldUsable ? bytes : oldUsable);
    release(m, oldmem);
    return mem;
}

void *allocateAligned(malloc_state *m, size_t alignment, size_t bytes, CallSite site)
{
    if (alignment <= kAlignment)
        return allocate(m, bytes, site);
    if (alignment < kMinChunk)
        alignment = kMinChunk;
    alignment = nextPowerOfTwo(alignment);
    // One hold of the lock for the whole operation: no other thread sees the
    // over-sized block, and tracing cannot change between the size
    // computed here and the block handed out.
    Frame frame(m);
    if (!frame.ok())
        return nullptr;
    const bool tracing = loadRelaxed(m->is_tracing);
    const size_t request = bytes + (tracing ? kCallSiteWord : 0);
    if (alignment == 0 || request < bytes || request >= kMaxRequest - alignment) {
        errno = ENOMEM;
        return nullptr;
    }
    const size_t nb = requestToChunk(request);
    void *mem = allocateLocked(m, nb + alignment + kMinChunk - kChunkOverhead, tracing, site);
    if (mem == nullptr)
        return nullptr;
    return carveAligned(m, mem, alignment, nb, site);
}

void *allocateZeroed(malloc_state *m, size_t n, size_t size, CallSite site)
{
    size_t request;
    if (__builtin_mul_overflow(n, size, &request))
        request = ~size_t{0};
    void *mem = allocate(m, request, site);
    if (mem != nullptr)
        memset(mem, 0, request);
    return mem;
}

void flushCache(malloc_state *m)
{
    if (m->cached == 0)
        return;
    // Empty the lists first: the frees below see an empty cache.
    malloc_chunk *lists[kNumSmallBins];
    memcpy(lists, m->cache, sizeof lists);
    memset(m->cache, 0, sizeof m->cache);
    memset(m->cache_count, 0, sizeof m->cache_count);
    m->cached = 0;
    m->cache_by_top = false;
    for (u4 i = 0; i < kNumSmallBins; i++) {
        const size_t size = size_t{i} << 3;
        for (malloc_chunk *p = lists[i]; p != nullptr;) {
            malloc_chunk *next = p->fd;
            check(okAddress(m, p) && (p->head & ~PINUSE) == (size | TRACED));
            setHead(p, (p->head & PINUSE) | size | CINUSE);
            disposeChunk(m, p);
            p = next;
        }
    }
}

ms_mallinfo statistics(malloc_state *m)
{
    ms_mallinfo info{};
    Frame frame(m);
    if (!frame.ok() || m->top == nullptr)
        return info;
    flushThreadCaches(m);
    flushCache(m);
    size_t sum = m->topsize + kTopFoot, mfree = m->topsize + kTopFoot, nfree = 1;
    for (const malloc_segment *s = &m->seg; s != nullptr; s = s->next) {
        forEachChunk(m, s, [&](const malloc_chunk *q) {
            sum += chunkSize(q);
            if (!inUse(q)) {
                mfree += chunkSize(q);
                nfree++;
            }
        });
    }
    const size_t footprint = m->footprint;
    info.arena = sum;
    info.ordblks = nfree;
    info.hblkhd = footprint - sum;
    info.usmblks = m->max_footprint;
    info.uordblks = footprint - mfree;
    info.fordblks = mfree;
    info.keepcost = m->topsize;
    return info;
}

}  // namespace velmo::ms

// ---- The allocation families --------------------------------------------------------------------

using namespace velmo::ms;

namespace {

// With a null mspace: the system allocator, aligned as asked.
void *systemMemalign(size_t alignment, size_t bytes)
{
    if (alignment <= kAlignment)
        return malloc(bytes);
    const size_t a = nextPowerOfTwo(alignment);
    void *mem = nullptr;
    if (a == 0 || posix_memalign(&mem, a, bytes) != 0) {
        errno = ENOMEM;
        return nullptr;
    }
    return mem;
}

inline mspace globalSpace() { return loadRelaxed(global_mspace); }

}  // namespace

extern "C" {

VELMO_API void *msMallocAt(mspace msp, size_t bytes, CallSite site)
{
    return msp != nullptr ? allocateInline(toState(msp), bytes, site) : malloc(bytes);
}

VELMO_API VELMO_SITE_FRAME void *msMalloc(mspace msp, size_t size)
{
    return msMallocAt(msp, size, VELMO_CALLER_SITE());
}

VELMO_API void *gsMallocAt(size_t size, CallSite site) { return msMallocAt(globalSpace(), size, site); }

VELMO_API VELMO_SITE_FRAME void *gsMalloc(size_t size) { return msMallocAt(globalSpace(), size, VELMO_CALLER_SITE()); }

VELMO_API void *msCallocAt(mspace msp, size_t n_elements, size_t elem_size, CallSite site)
{
    return msp != nullptr ? allocateZeroed(toState(msp), n_elements, elem_size, site)
                          : calloc(n_elements, elem_size);
}

VELMO_API VELMO_SITE_FRAME void *msCalloc(mspace msp, size_t n, size_t size)
{
    return msCallocAt(msp, n, size, VELMO_CALLER_SITE());
}

VELMO_API void *gsCallocAt(size_t n, size_t size, CallSite site)
{
    return msCallocAt(globalSpace(), n, size, site);
}

VELMO_API VELMO_SITE_FRAME void *gsCalloc(size_t n, size_t size)
{
    return msCallocAt(globalSpace(), n, size, VELMO_CALLER_SITE());
}

VELMO_API void *msReallocAt(mspace msp, void *oldmem, size_t bytes, CallSite site)
{
    return msp != nullptr ? reallocate(toState(msp), oldmem, bytes, site) : realloc(oldmem, bytes);
}

VELMO_API VELMO_SITE_FRAME void *msRealloc(mspace msp, void *ptr, size_t newsize)
{
    return msReallocAt(msp, ptr, newsize, VELMO_CALLER_SITE());
}

VELMO_API void *gsReallocAt(void *mem, size_t newsize, CallSite site)
{
    return msReallocAt(globalSpace(), mem, newsize, site);
}

VELMO_API VELMO_SITE_FRAME void *gsRealloc(void *mem, size_t newsize)
{
    return msReallocAt(globalSpace(), mem, newsize, VELMO_CALLER_SITE());
}

VELMO_API void *msMemalignAt(mspace msp, size_t alignment, size_t bytes, CallSite site)
{
    return msp != nullptr ? allocateAligned(toState(msp), alignment, bytes, site)
                          : systemMemalign(alignment, bytes);
}

VELMO_API void msFreeAt(mspace msp, void *ptr, CallSite site)
{
    (void)site;
    if (msp != nullptr)
        releaseInline(toState(msp), ptr);
    else
        free(ptr);
}

VELMO_API void msFree(mspace msp, void *ptr) { msFreeAt(msp, ptr, nullptr); }

VELMO_API void gsFreeAt(void *mem, CallSite site) { msFreeAt(globalSpace(), mem, site); }

VELMO_API void gsFree(void *ptr) { msFreeAt(globalSpace(), ptr, nullptr); }

VELMO_API size_t msBlockSize(mspace msp, void *mem)
{
    if (mem == nullptr)
        return 0;
    return msp != nullptr ? usableSize(memToChunk(mem)) : malloc_usable_size(mem);
}

VELMO_API ms_mallinfo msMallinfo(mspace msp)
{
    return msp != nullptr ? statistics(toState(msp)) : ms_mallinfo{};
}

}  // extern "C"
