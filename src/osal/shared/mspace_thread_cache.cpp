// SPDX-License-Identifier: Apache-2.0
// The per-thread caches of freed small chunks in front of every locking
// mspace: making, arming and revoking them, their refills and drains, and
// bringing them back into the heap.
//
// Invariants kept between calls, which the code below relies on:
//  - a cached chunk is a chunk of its mspace held whole: its head says in
//    use and untraced (PINUSE as the heap keeps it), it is counted in
//    num_chunks/chunk_sum, its block's fd links its list and its bk holds
//    cacheKey(chunk); it is in exactly one list of one cache, that of its
//    size, and no block handed out holds it;
//  - only the owner thread changes its cache: without the lock while the
//    cache is armed and the owner is busy; under the mspace's mutex
//    otherwise. Another thread reads or empties it only while holding the
//    mutex, after revoking it: state set to revoked, a process-wide memory
//    barrier (membarrier, private expedited), then busy seen clear. An owner
//    that finds its cache revoked takes the lock, so it waits for the
//    revoker; only the owner, under the mutex, arms a cache again;
//  - a revoked cache is empty (while a revoker holds the mutex it may read
//    one before it restores it); armed_caches counts the armed caches of
//    the mspace, each holding at most its limit, and cache_credit is the
//    sum of their limits;
//  - while a cache of an mspace that has grown is armed, the free space
//    its newest segment could hold with every cache emptied is at most
//    trim_check (cachedChunksMayDecideTrim is false): no free, cached or
//    not, could then start a trim that gives memory back. A free under the
//    lock that would break this first empties every cache (so it and every
//    later trim are decided on the heap without them), and a cache is armed
//    again only with a limit that keeps it;
//  - growth, statistics, usage walks and tracing switches empty the caches
//    first; a refill takes free chunks only, never grows;
//  - a cache lives in its thread's memory, linked into its mspace's list
//    under that mspace's mutex; destroying the mspace marks each of its
//    caches dead and thread exit gives back each live one, both under
//    cache_registry_mutex, so neither touches the other's memory.

#include "mspace_thread_cache.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "osal_vmemory.h"

namespace velmo::ms {

__thread ThreadCaches *tls_thread_caches __attribute__((tls_model("initial-exec"))) = nullptr;
uintptr_t cache_key_secret = 0;

namespace {

using internal::MutexGuard;

long systemMembarrier(int cmd, unsigned flags) { return syscall(SYS_membarrier, cmd, flags, 0); }

testing::MembarrierCall membarrier_call = systemMembarrier;

// 0 until probed, then 1 when caches can be used, 2 when the kernel lacks
// what they need.
constexpr int kUnprobed = 0, kUsable = 1, kUnusable = 2;
int probe_state = kUnprobed;
bool caches_enabled = true;
pthread_key_t exit_key;
internal::Mutex cache_registry_mutex;

// What a thread's slot points at while the thread ends: no cache is made
// for it any more, and its calls take the lock.
ThreadCaches ending_thread = {};

void releaseThreadCaches(void *arg);

uintptr_t freshSecret()
{
    uintptr_t secret = 0;
    if (getrandom(&secret, sizeof secret, GRND_NONBLOCK) != sizeof secret)
        secret = reinterpret_cast<uintptr_t>(&secret) * 0x9E3779B97F4A7C15u ^ static_cast<uintptr_t>(getpid());
    return secret | 1;  // never the key of a chunk at address 0 ^ 0
}

int probe()
{
    MutexGuard guard(cache_registry_mutex);
    if (probe_state != kUnprobed)
        return probe_state;
    const long commands = membarrier_call(MEMBARRIER_CMD_QUERY, 0);
    bool usable = commands >= 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                  membarrier_call(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
    if (usable)
        usable = pthread_key_create(&exit_key, releaseThreadCaches) == 0;
    if (usable)
        cache_key_secret = freshSecret();
    __atomic_store_n(&probe_state, usable ? kUsable : kUnusable, __ATOMIC_RELEASE);
    return probe_state;
}

bool cachesUsable()
{
    int state = __atomic_load_n(&probe_state, __ATOMIC_ACQUIRE);
    if (__builtin_expect(state == kUnprobed, 0))
        state = probe();
    return state == kUsable && __atomic_load_n(&caches_enabled, __ATOMIC_RELAXED);
}

// Every thread of the process that runs now passes a full memory barrier
// before this returns. Registered once; a kernel that refuses it later
// leaves no safe way to read other threads' caches.
void barrierOnAllThreads()
{
    if (membarrier_call(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0)
        return;
    if (membarrier_call(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0 &&
        membarrier_call(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0)
        return;
    assertReport("membarrier", kRegistryUnit, __LINE__, "barrierOnAllThreads",
                 "private expedited memory barrier refused");
    abort();
}

void waitIdle(const ThreadCache *c)
{
    for (unsigned spins = 0; __atomic_load_n(&c->busy, __ATOMIC_ACQUIRE) != 0; spins++) {
        if (spins < 64)
            __builtin_ia32_pause();
        else
            sched_yield();
    }
}

void setState(ThreadCache *c, u1 state) { __atomic_store_n(&c->state, state, __ATOMIC_RELEASE); }
u1 stateOf(const ThreadCache *c) { return __atomic_load_n(&c->state, __ATOMIC_RELAXED); }

// Revokes every armed cache of m and waits until no owner is inside one;
// each cache's resume tells whether it was armed. Caller holds m's mutex.
void revokeAll(malloc_state *m)
{
    u4 revoked = 0;
    for (ThreadCache *c = m->thread_caches; c != nullptr; c = c->next) {
        c->resume = stateOf(c) == kCacheArmed;
        if (c->resume) {
            setState(c, kCacheRevoked);
            revoked++;
        }
    }
    m->armed_caches = 0;
    m->cache_credit = 0;
    if (revoked == 0)
        return;
    barrierOnAllThreads();
    for (ThreadCache *c = m->thread_caches; c != nullptr; c = c->next)
        waitIdle(c);
}

// Gives every chunk of c back to the heap. Caller holds m's mutex and c
// cannot change (its owner is the caller, or c is revoked and idle). The
// lists are emptied first: a free below may empty every cache itself.
void emptyCache(malloc_state *m, ThreadCache *c)
{
    if (c->chunks == 0)
        return;
    malloc_chunk *lists[kNumSmallBins];
    memcpy(lists, c->lists, sizeof lists);
    memset(c->lists, 0, sizeof c->lists);
    memset(c->counts, 0, sizeof c->counts);
    c->chunks = 0;
    c->bytes = 0;
    for (malloc_chunk *p : lists) {
        while (p != nullptr) {
            malloc_chunk *next = p->fd;
            p->bk = nullptr;
            heapReturnChunk(m, p);
            p = next;
        }
    }
}

void unlinkCache(malloc_state *m, ThreadCache *c)
{
    for (ThreadCache **link = &m->thread_caches; *link != nullptr; link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            break;
        }
    }
}

void resetSlot(ThreadCache *c)
{
    memset(static_cast<void *>(c), 0, sizeof *c);
    c->state = kCacheRevoked;
}

// Gives slot c of the calling thread back to its mspace (if that still
// lives) and frees the slot.
void releaseSlot(ThreadCache *c)
{
    MutexGuard registry(cache_registry_mutex);
    malloc_state *m = __atomic_load_n(&c->space, __ATOMIC_RELAXED);
    if (m != nullptr && stateOf(c) != kCacheDead) {
        MutexGuard guard(m->mutex);
        if (stateOf(c) == kCacheArmed) {
            m->armed_caches--;
            m->cache_credit -= c->limit;
        }
        emptyCache(m, c);
        unlinkCache(m, c);
    }
    resetSlot(c);
}

// The key destructor: a thread that ends gives all its caches back.
void releaseThreadCaches(void *arg)
{
    auto *t = static_cast<ThreadCaches *>(arg);
    tls_thread_caches = &ending_thread;
    for (u4 i = 0; i < kCacheSlots; i++)
        releaseSlot(&t->slots[i]);
    vmmFree(t, sizeof *t);
}

ThreadCaches *threadCaches()
{
    ThreadCaches *t = tls_thread_caches;
    if (t != nullptr)
        return t == &ending_thread ? nullptr : t;
    t = static_cast<ThreadCaches *>(vmmAllocate(sizeof(ThreadCaches)));
    if (t == nullptr)
        return nullptr;
    memset(static_cast<void *>(t), 0, sizeof *t);
    for (ThreadCache &c : t->slots)
        c.state = kCacheRevoked;
    if (pthread_setspecific(exit_key, t) != 0) {
        vmmFree(t, sizeof *t);
        return nullptr;
    }
    tls_thread_caches = t;
    return t;
}

// The calling thread's cache slot for m, made if need be (giving up
// another mspace's slot when all are taken); null when caches cannot be
// used. Called without any mspace's mutex.
ThreadCache *cacheFor(malloc_state *m)
{
    if (!cachesUsable())
        return nullptr;
    ThreadCaches *t = threadCaches();
    if (t == nullptr)
        return nullptr;
    if (ThreadCache *c = findCache(t, m)) {
        if (stateOf(c) == kCacheDead)
            resetSlot(c);  // a new mspace where a destroyed one was
        return c;
    }
    u4 slot = kCacheSlots;
    for (u4 i = 0; i < kCacheSlots && slot == kCacheSlots; i++)
        if (t->keys[i] == nullptr || stateOf(&t->slots[i]) == kCacheDead)
            slot = i;
    if (slot == kCacheSlots) {
        slot = t->evict++ % kCacheSlots;
        releaseSlot(&t->slots[slot]);
    }
    resetSlot(&t->slots[slot]);
    t->keys[slot] = m;
    return &t->slots[slot];
}

// The bytes a cache of m armed now may hold: kThreadCacheBytes, less if
// the heap has grown and so much might let cached chunks decide a trim,
// and never more than half the free space that the heap has left beyond
// what the armed caches may take (caches that held it all would leave
// requests to find none and empty every cache to look again); 0 when too
// little is left, tracing is on or caches are off.
size_t creditFor(const malloc_state *m)
{
    constexpr size_t kLeast = 16u << 10;
    if (!__atomic_load_n(&caches_enabled, __ATOMIC_RELAXED) || loadRelaxed(m->is_tracing))
        return 0;
    const size_t free = m->footprint - m->chunk_sum - m->chunk_sum_int;
    const size_t spare = free > m->cache_credit ? (free - m->cache_credit) / 2 : 0;
    size_t credit = spare < kThreadCacheBytes ? spare : kThreadCacheBytes;
    if (mayTrim(m) && m->seg.size > m->trim_check) {
        const size_t room = free + m->cache_credit;
        const size_t left = room < m->trim_check ? m->trim_check - room : 0;
        credit = left < credit ? left : credit;
    }
    return credit < kLeast ? 0 : credit;
}

// Links c into m's list if it is new there, and arms it if m allows; true
// when c is armed. Caller holds m's mutex.
bool prepare(malloc_state *m, ThreadCache *c)
{
    if (c->space != m) {
        __atomic_store_n(&c->space, m, __ATOMIC_RELAXED);
        c->next = m->thread_caches;
        m->thread_caches = c;
    }
    if (stateOf(c) == kCacheArmed)
        return true;
    size_t credit = creditFor(m);
    if (credit == 0)
        return false;
    if (credit > kFirstGrant)
        credit = kFirstGrant;
    c->least = m->least_addr;
    c->limit = credit;
    setState(c, kCacheArmed);
    m->armed_caches++;
    m->cache_credit += credit;
    return true;
}

// Raises the limit of c, an armed cache of the calling thread, so that it
// may hold at least `needed` more bytes: it doubles while m can grant it,
// up to kThreadCacheBytes. False when m grants too little. Caller holds
// m's mutex.
bool growLimit(malloc_state *m, ThreadCache *c, size_t needed)
{
    const size_t wanted = c->bytes + needed;
    while (c->limit < wanted && c->limit < kThreadCacheBytes) {
        size_t extra = creditFor(m);
        if (extra > c->limit)
            extra = c->limit;
        if (extra > kThreadCacheBytes - c->limit)
            extra = kThreadCacheBytes - c->limit;
        if (extra == 0)
            break;
        c->limit += extra;
        m->cache_credit += extra;
    }
    return c->limit >= wanted;
}

// Takes up to n chunks of size nb that the mspace keeps whole in its own
// cache: all but the last go to list i of c, the last is returned. Null
// when it keeps none.
void *takeKept(malloc_state *m, ThreadCache *c, size_t nb, u4 i, size_t n)
{
    malloc_chunk *p = heapTakeKept(m, nb);
    if (p == nullptr)
        return nullptr;
    for (size_t k = 1; k < n; k++) {
        malloc_chunk *q = heapTakeKept(m, nb);
        if (q == nullptr)
            break;
        pushCached(c, p, i, nb);
        p = q;
    }
    return chunkToMem(p);
}

// Carves a run of neighbouring chunks of size nb out of one free chunk of
// the heap (never growing it): all but the last go to list i of c, the
// last is returned in use. Null when no free chunk holds two of them.
void *refill(malloc_state *m, ThreadCache *c, size_t nb, u4 i)
{
    size_t n = refillCount(nb);
    growLimit(m, c, n * nb);
    const size_t room = (c->limit - c->bytes) / nb;
    if (n > room + 1)
        n = room + 1;
    if (n > size_t{kThreadCacheDepth.of[i]} - c->counts[i] + 1)
        n = size_t{kThreadCacheDepth.of[i]} - c->counts[i] + 1;
    if (void *mem = takeKept(m, c, nb, i, n))
        return mem;
    for (; n >= 2; n /= 2) {
        malloc_chunk *run = heapTakeRun(m, n * nb);
        if (run == nullptr)
            continue;
        const size_t total = chunkSize(run);
        countBlocks(m, n, total);
        malloc_chunk *p = run;
        setHead(p, (p->head & PINUSE) | nb | CINUSE);
        for (size_t k = 0; k + 1 < n; k++) {
            malloc_chunk *q = chunkAt(p, nb);
            pushCached(c, p, i, nb);
            p = q;
            setHead(p, nb | INUSE_BITS);
        }
        setHead(p, (total - (n - 1) * nb) | INUSE_BITS);
        return chunkToMem(p);
    }
    return nullptr;
}

// Gives back the older half of list i of c (the whole list when it holds
// one), and if the cache is still over its bytes, halves every list. The
// chunks are freed as any block: most stay whole in the mspace's own cache,
// where the next refill of any thread finds them, and leave no free chunk
// whose successor could not be cached.
void drain(malloc_state *m, ThreadCache *c, u4 i, size_t incoming)
{
    auto halve = [&](u4 j) {
        const u4 keep = c->counts[j] / 2;
        malloc_chunk **link = &c->lists[j];
        for (u4 k = 0; k < keep; k++)
            link = &(*link)->fd;
        malloc_chunk *p = *link;
        *link = nullptr;
        // Counted off before the frees: one of them may empty every cache.
        const u4 gone = c->counts[j] - keep;
        c->counts[j] = static_cast<uint16_t>(keep);
        c->chunks -= gone;
        c->bytes -= size_t{gone} * (size_t{j} << 3);
        while (p != nullptr) {
            malloc_chunk *next = p->fd;
            p->bk = nullptr;
            heapRelease(m, chunkToMem(p));
            p = next;
        }
    };
    if (c->counts[i] >= kThreadCacheDepth.of[i])
        halve(i);
    for (u4 j = 0; c->bytes + incoming > c->limit && j < kNumSmallBins; j++)
        halve(j);
}

// A block the heap would take back whole into a cache: small, untraced,
// after a chunk held in use, inside the heap, passing the checks of free.
bool cacheable(const malloc_state *m, const malloc_chunk *p)
{
    const size_t head = p->head, size = head & ~FLAG_BITS;
    return (head & FLAG_BITS) == INUSE_BITS && size >= kMinChunk && size < kMinLargeChunk &&
           reinterpret_cast<const char *>(p) >= m->least_addr && prevInUse(chunkAt(p, size));
}

}  // namespace

void *allocateThroughCache(malloc_state *m, size_t bytes, CallSite site)
{
    ThreadCache *c = bytes <= kMaxSmallRequest ? cacheFor(m) : nullptr;
    MutexGuard guard(m->mutex);
    const bool tracing = loadRelaxed(m->is_tracing);
    if (c != nullptr && !tracing && prepare(m, c)) {
        const size_t nb = requestToChunk(bytes);
        const u4 i = static_cast<u4>(nb >> 3);
        if (malloc_chunk *p = popCached(c, i, nb)) {
            p->bk = nullptr;
            return chunkToMem(p);
        }
        if (void *mem = refill(m, c, nb, i))
            return mem;
    }
    return heapAllocate(m, bytes, tracing, site);
}

void releaseThroughCache(malloc_state *m, void *mem)
{
    malloc_chunk *p = memToChunk(mem);
    const size_t size = loadHead(p) & ~FLAG_BITS;
    const bool small = size >= kMinChunk && size < kMinLargeChunk;
    ThreadCache *c = small ? cacheFor(m) : nullptr;
    MutexGuard guard(m->mutex);
    if (small && m->thread_caches != nullptr && holdsCacheKey(p)) {
        // Perhaps cached already, here or in another thread: with every
        // cache emptied the heap's own checks tell.
        flushThreadCaches(m);
        heapRelease(m, mem);
        return;
    }
    if (c != nullptr && !loadRelaxed(m->is_tracing) && cacheable(m, p) && prepare(m, c)) {
        const u4 i = static_cast<u4>(size >> 3);
        c->least = m->least_addr;
        if (c->counts[i] >= kThreadCacheDepth.of[i] || !growLimit(m, c, size))
            drain(m, c, i, size);  // may empty and revoke every cache
        if (stateOf(c) == kCacheArmed) {
            pushCached(c, p, i, size);
            return;
        }
    }
    heapRelease(m, mem);
}

void flushThreadCaches(malloc_state *m)
{
    if (m->thread_caches == nullptr)
        return;
    revokeAll(m);
    for (ThreadCache *c = m->thread_caches; c != nullptr; c = c->next)
        emptyCache(m, c);
}

void cachedTotals(malloc_state *m, size_t *chunks, size_t *bytes)
{
    *chunks = 0;
    *bytes = 0;
    if (m->thread_caches == nullptr)
        return;
    revokeAll(m);
    for (ThreadCache *c = m->thread_caches; c != nullptr; c = c->next) {
        *chunks += c->chunks;
        *bytes += c->bytes;
        if (c->resume) {
            setState(c, kCacheArmed);
            m->armed_caches++;
            m->cache_credit += c->limit;
        }
    }
}

void detachThreadCaches(malloc_state *m)
{
    {
        MutexGuard registry(cache_registry_mutex);
        for (ThreadCache *c = m->thread_caches; c != nullptr;) {
            ThreadCache *next = c->next;
            __atomic_store_n(&c->space, static_cast<malloc_state *>(nullptr), __ATOMIC_RELAXED);
            __atomic_store_n(&c->state, kCacheDead, __ATOMIC_RELEASE);
            c = next;
        }
        m->thread_caches = nullptr;
        m->armed_caches = 0;
        m->cache_credit = 0;
    }
    // The calling thread's caches may all be gone now: then their memory
    // goes too, so that a thread that destroys every mspace it used holds
    // nothing of them.
    ThreadCaches *t = tls_thread_caches;
    if (t == nullptr || t == &ending_thread)
        return;
    for (const ThreadCache &c : t->slots)
        if (c.space != nullptr && stateOf(&c) != kCacheDead)
            return;
    pthread_setspecific(exit_key, nullptr);
    tls_thread_caches = nullptr;
    vmmFree(t, sizeof *t);
}

namespace testing {

void setThreadCachesEnabled(bool on)
{
    __atomic_store_n(&caches_enabled, on, __ATOMIC_RELAXED);
    if (on)
        return;
    MutexGuard list(mspace_list_mutex);
    for (malloc_state *m = mspaces; m != nullptr; m = m->next) {
        if (!locks(m))
            continue;
        MutexGuard guard(m->mutex);
        flushThreadCaches(m);
    }
}

void setMembarrierCall(MembarrierCall call) { membarrier_call = call; }

}  // namespace testing

}  // namespace velmo::ms
