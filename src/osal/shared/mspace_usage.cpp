// SPDX-License-Identifier: Apache-2.0
// Allocation tracing switches and usage databases: which call sites own how
// much of one mspace, or of every live mspace in one consistent snapshot.
//
// Locks, always in this order: the list mutex, then the mspaces' mutexes in
// list order. A report takes the mutex of every mspace it reads: the lock
// of a locking mspace, which keeps its chunks still while they are walked,
// and the growth mutex of any other, which keeps its segment list (and the
// memory holding the records) in place while the owner goes on allocating.
// The report's own memory comes from an allocator mspace; while a report
// holds the mutex of an mspace it never allocates from that mspace.

#include <cstring>

#include "mspace_internal.h"
#include "mspace_thread_cache.h"

using namespace velmo::ms;
using velmo::internal::MutexGuard;

namespace {

constexpr u8 kArrayStep = 100;             // entries added when an array grows
constexpr u8 kOwnRecords = 100;            // fixed arrays of the allocator's own entry
constexpr u8 kOwnSegments = 1024;

// Where a report's arrays grow: from an mspace (null: the system
// allocator), or nowhere, when the arrays must stay as they are.
struct Allocator {
    bool grows;
    mspace msp;
};
constexpr Allocator kFixed = {false, nullptr};

// Enlarges array (capacity entries of size bytes) by kArrayStep entries;
// false, with the array as it was, when it cannot.
bool enlarge(const Allocator &a, void **array, u8 *capacity, size_t size)
{
    size_t bytes;
    if (!a.grows || __builtin_mul_overflow(*capacity + kArrayStep, size, &bytes))
        return false;
    void *grown = msReallocAt(a.msp, *array, bytes, nullptr);
    if (grown == nullptr)
        return false;
    *array = grown;
    *capacity += kArrayStep;
    return true;
}

// Counts a block of size bytes for site in the sorted records; a site that
// finds no room is left out.
void increment_site(const Allocator &a, MSpaceDatabase *db, CallSite site, u8 size)
{
    const auto key = reinterpret_cast<uintptr_t>(site);
    s8 lo = 0, hi = static_cast<s8>(db->num_records) - 1;
    while (lo <= hi) {
        const s8 mid = (lo + hi) / 2;
        CallSiteRecord &r = db->records[mid];
        const auto at = reinterpret_cast<uintptr_t>(r.address);
        if (at == key) {
            r.size += size;
            r.count++;
            return;
        }
        if (at < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    if (db->num_records == db->max_num_records &&
        !enlarge(a, reinterpret_cast<void **>(&db->records), &db->max_num_records,
                 sizeof(CallSiteRecord)))
        return;
    CallSiteRecord *slot = db->records + lo;
    memmove(slot + 1, slot, (db->num_records - static_cast<u8>(lo)) * sizeof *slot);
    *slot = {site, size, 1};
    db->num_records++;
}

void recordSegment(const Allocator &a, MSpaceDatabase *db, const malloc_segment *s)
{
    if (db->num_segments == db->max_num_segments &&
        !enlarge(a, reinterpret_cast<void **>(&db->segments), &db->max_num_segments,
                 sizeof(SegmentRecord)))
        return;
    db->segments[db->num_segments++] = {s->base, s->size};
}

// An array the caller left null holds nothing, whatever its counts say.
void forgetNullArrays(MSpaceDatabase *db)
{
    if (db->records == nullptr)
        db->num_records = db->max_num_records = 0;
    if (db->segments == nullptr)
        db->num_segments = db->max_num_segments = 0;
}

// Fills db for m, whose mutex the caller holds. The chunks are walked when
// m locks or walk is set; otherwise only the segment list and the counters
// are read, which the owner of a non-locking mspace does not change while
// its growth mutex is held elsewhere.
void gather_memory_usage(const Allocator &a, malloc_state *m, MSpaceDatabase *db, bool walk)
{
    const bool tracing = loadRelaxed(m->is_tracing);
    walk = walk || locks(m);
    if (walk) {  // cached chunks are free space: the walk must see them so
        flushThreadCaches(m);
        flushCache(m);
    }
    forgetNullArrays(db);
    db->num_segments = 0;
    u8 mmapped = 0, used = 0, count = 0, available = 0;
    if (!walk || m->top != nullptr) {
        available = walk ? m->topsize : 0;
        for (const malloc_segment *s = &m->seg; s != nullptr; s = s->next) {
            recordSegment(a, db, s);
            mmapped += s->size;
            if (!walk)
                continue;
            forEachChunk(m, s, [&](const malloc_chunk *q) {
                if (!inUse(q)) {
                    available += chunkSize(q);
                } else if (isTraced(q)) {
                    used += chunkSize(q);
                    count++;
                    increment_site(a, db, *callSiteWord(q), chunkSize(q));
                }
            });
        }
        if (!walk || !tracing) {
            used = loadRelaxed(m->chunk_sum);
            count = loadRelaxed(m->num_chunks);
            increment_site(a, db, nullptr, used);
        }
    }
    db->msp = m;
    memcpy(db->name, m->name, sizeof db->name);
    db->name[sizeof db->name - 1] = '\0';
    db->mmapped = mmapped;
    db->malloced = used;
    db->available = available;
    db->overhead = mmapped - used - available;
    db->num_mallocs = count;
    db->is_tracing = tracing;
    db->always_traced = loadRelaxed(m->always_traced);
    db->thread_safe = locks(m);
}

// Takes the list mutex and the mutex of every mspace but skip, waiting for
// each when hard, else giving up (holding nothing) at the first busy one.
bool lockAll(const malloc_state *skip, bool hard)
{
    if (hard)
        mspace_list_mutex.lock();
    else if (!mspace_list_mutex.tryLock())
        return false;
    for (malloc_state *m = mspaces; m != nullptr; m = m->next) {
        if (m == skip)
            continue;
        if (hard)
            m->mutex.lock();
        else if (!m->mutex.tryLock()) {
            for (malloc_state *t = mspaces; t != m; t = t->next)
                if (t != skip)
                    t->mutex.unlock();
            mspace_list_mutex.unlock();
            return false;
        }
    }
    return true;
}

void unlockAll(const malloc_state *skip)
{
    for (malloc_state *m = mspaces; m != nullptr; m = m->next)
        if (m != skip)
            m->mutex.unlock();
    mspace_list_mutex.unlock();
}

// Turns tracing of m on or off; the caller holds m's lock if it locks.
void switchTracing(malloc_state *m, bool on)
{
    // The blocks that threads hold cached are not live; and no cache
    // serves while tracing is on.
    flushThreadCaches(m);
    storeRelaxed(m->always_traced, on && (loadRelaxed(m->always_traced) ||
                                          loadRelaxed(m->num_chunks) == 0));
    storeRelaxed(m->is_tracing, on);
}

void freeArrays(mspace alloc, MSpaceDatabase *db)
{
    msFreeAt(alloc, db->records, nullptr);
    msFreeAt(alloc, db->segments, nullptr);
    db->records = nullptr;
    db->segments = nullptr;
    db->num_records = db->max_num_records = 0;
    db->num_segments = db->max_num_segments = 0;
}

// The allocator's own entry: its arrays are allocated first, at a fixed
// size, and then filled under its mutex without growing, so that the heap
// being walked does not change under the walk.
bool fillOwnEntry(malloc_state *own, MSpaceDatabase *db)
{
    db->records = static_cast<CallSiteRecord *>(
        msCallocAt(own, kOwnRecords, sizeof(CallSiteRecord), nullptr));
    db->segments = static_cast<SegmentRecord *>(
        msCallocAt(own, kOwnSegments, sizeof(SegmentRecord), nullptr));
    if (db->records == nullptr || db->segments == nullptr)
        return false;
    db->max_num_records = kOwnRecords;
    db->max_num_segments = kOwnSegments;
    MutexGuard guard(own->mutex);
    gather_memory_usage(kFixed, own, db, false);
    return true;
}

void freeUsage(MSpacesUsageDatabase *mu)
{
    for (u8 i = 0; i < mu->num_mspaces; i++)
        freeArrays(mu->alloc, &mu->mspaces[i]);
    msFreeAt(mu->alloc, mu->mspaces, nullptr);
    msFreeAt(mu->alloc, mu, nullptr);
}

}  // namespace

extern "C" {

VELMO_API void msSetDefaultTracing(bool onoff) { storeRelaxed(default_is_tracing_state, onoff); }

VELMO_API bool msIsTracingAllocSites(mspace m) { return loadRelaxed(toState(m)->is_tracing); }

VELMO_API void msSetTracing(mspace msp, bool onoff)
{
    malloc_state *m = toState(msp);
    if (!locks(m)) {
        switchTracing(m, onoff);
        return;
    }
    MutexGuard guard(m->mutex);
    if (guard.locked())
        switchTracing(m, onoff);
}

VELMO_API void msSetTracingForAll(bool onoff)
{
    MutexGuard list(mspace_list_mutex);
    for (malloc_state *m = mspaces; m != nullptr; m = m->next)
        if (locks(m))
            m->mutex.lock();
    storeRelaxed(default_is_tracing_state, onoff);
    for (malloc_state *m = mspaces; m != nullptr; m = m->next)
        if (locks(m) && loadRelaxed(m->is_tracing) != onoff)
            switchTracing(m, onoff);
    for (malloc_state *m = mspaces; m != nullptr; m = m->next)
        if (locks(m))
            m->mutex.unlock();
}

VELMO_API void msGetMSpaceDatabase(mspace alloc, mspace mst, MSpaceDatabase *db)
{
    if (db == nullptr || mst == nullptr)
        return;
    malloc_state *m = toState(mst);
    // Reporting on the allocator itself: its mutex is held for the walk, so
    // the arrays stay as the caller passed them.
    const Allocator a = alloc == mst ? kFixed : Allocator{true, alloc};
    MutexGuard list(mspace_list_mutex);
    MutexGuard guard(m->mutex);
    gather_memory_usage(a, m, db, true);
}

VELMO_API MSpacesUsageDatabase *msGatherMSpacesUsageDatabase(mspace alloc, bool allow_hard_locks)
{
    malloc_state *own = toState(alloc);
    if (!lockAll(own, allow_hard_locks))
        return nullptr;
    u8 n = 0;
    for (malloc_state *m = mspaces; m != nullptr; m = m->next)
        n++;
    auto *mu = static_cast<MSpacesUsageDatabase *>(
        msCallocAt(alloc, 1, sizeof(MSpacesUsageDatabase), nullptr));
    auto *entries = static_cast<MSpaceDatabase *>(
        n != 0 ? msCallocAt(alloc, n, sizeof(MSpaceDatabase), nullptr) : nullptr);
    if (mu == nullptr || (n != 0 && entries == nullptr)) {
        unlockAll(own);
        msFreeAt(alloc, entries, nullptr);
        msFreeAt(alloc, mu, nullptr);
        return nullptr;
    }
    mu->alloc = alloc;
    mu->mspaces = entries;
    mu->num_mspaces = n;
    const Allocator a = {true, alloc};
    s8 alloc_i = -1;
    s8 i = 0;
    for (malloc_state *m = mspaces; m != nullptr; m = m->next, i++) {
        if (m == own)
            alloc_i = i;
        else
            gather_memory_usage(a, m, &entries[i], false);
    }
    // The system allocator (a null alloc) has no entry of its own.
    if (own != nullptr && alloc_i == -1)
        assertReport("alloc_i != -1", kRegistryUnit, __LINE__, "msGatherMSpacesUsageDatabase",
                     nullptr);
    if (alloc_i != -1 && !fillOwnEntry(own, &entries[alloc_i])) {
        unlockAll(own);
        freeUsage(mu);
        return nullptr;
    }
    unlockAll(own);
    return mu;
}

VELMO_API void msFreeMSpaceDatabase(mspace alloc, MSpaceDatabase *db)
{
    if (db != nullptr)
        freeArrays(alloc, db);
}

VELMO_API void msFreeMSpacesUsageDatabase(MSpacesUsageDatabase *mu)
{
    if (mu != nullptr)
        freeUsage(mu);
}

}  // extern "C"
