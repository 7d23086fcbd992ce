// SPDX-License-Identifier: Apache-2.0
// The registry of memory spaces: creation with a pair of mapping hooks and
// a locking and tracing mode, the list of all live mspaces, destruction,
// names, footprints and limits, the ownership test, and the start-up step
// that chooses between the system allocator and the global mspace.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "mspace_internal.h"
#include "mspace_thread_cache.h"
#include "osal_vmemory.h"
#include "stringutil_pd.h"
#include "vmemory_internal.h"

using namespace velmo::ms;
using velmo::internal::MutexGuard;

VELMO_HIDDEN mspace global_mspace = nullptr;
VELMO_HIDDEN bool default_is_tracing_state = false;

namespace velmo::ms {

malloc_state *mspaces = nullptr;
internal::Mutex mspace_list_mutex;

}  // namespace velmo::ms

namespace {

constexpr size_t kDefaultGlobalChunk = 8u << 20;
constexpr size_t kLeastGlobalInitial = 1u << 20;

bool use_os_malloc = true;
size_t min_global_chunk_size = kDefaultGlobalChunk;

// Rounds *size up to a multiple of unit (a power of two, or null for none).
bool roundToUnit(void *unit, size_t *size)
{
    const size_t u = reinterpret_cast<uintptr_t>(unit);
    if (u == 0)
        return true;
    size_t sum;
    if (__builtin_add_overflow(*size, u - 1, &sum))
        return false;
    *size = sum & ~(u - 1);
    return true;
}

mspace create(mmap_f mapHook, munmap_f unmapHook, void *data, size_t initial_size,
              const char *name, bool lockWish, bool traceWish)
{
    const size_t page = vmmGetPageSize();
    size_t size = initial_size < page ? page : initial_size;
    if (!roundToUnit(reinterpret_cast<void *>(page), &size))
        return nullptr;
    char *base = mapThroughHook(mapHook, unmapHook, data, &size);
    if (base == nullptr)
        return nullptr;
    if (!mappingFits(size, page)) {
        unmapHook(data, base, size);
        return nullptr;
    }
    // The default tracing state is read under the list mutex, so that an
    // mspace is either in the list when tracing is switched for all of them
    // or starts with the state that switch left.
    MutexGuard guard(mspace_list_mutex);
    const bool tracing = loadRelaxed(default_is_tracing_state) || traceWish;
    malloc_state *m = initState(base, size, lockWish || tracing, tracing);
    velmo_util_strncpy(m->name, name != nullptr ? name : "", kNameSize);
    m->vm_access = {mapHook, unmapHook, 0, data};
    m->next = mspaces;
    mspaces = m;
    return m;
}

// Takes m out of the list of all mspaces; false when it is not there.
bool remove_mspace(malloc_state *m)
{
    MutexGuard guard(mspace_list_mutex);
    for (malloc_state **link = &mspaces; *link != nullptr; link = &(*link)->next) {
        if (*link == m) {
            *link = m->next;
            return true;
        }
    }
    return false;
}

// An environment flag: true for exactly "1" or "true" in any case.
bool envFlag(const char *name, bool unset)
{
    const char *value = getenv(name);
    if (value == nullptr)
        return unset;
    return strcmp(value, "1") == 0 || strcasecmp(value, "true") == 0;
}

// The global chunk size from the environment, 0 (after a report) when it
// is not a positive number or, rounded up to whole pages, more than the
// user address space could ever map (digits beyond 64 bits included, which
// strtoll reads as its largest value).
size_t globalChunkFromEnv(const char *text)
{
    const long long value = strtoll(text, nullptr, 10);
    size_t size = value > 0 ? static_cast<size_t>(value) : 0;
    if (size != 0 && !roundToUnit(reinterpret_cast<void *>(vmmGetPageSize()), &size))
        size = 0;
    if (size > velmo::vmm::kUserSpaceEnd)
        size = 0;
    if (size == 0)
        assertReport("min_global_chunk_size != 0", kRegistryUnit, __LINE__, "msInit",
                     "Bad value for MSMALLOC_GLOBAL_CHUNK_SIZE");
    return size;
}

}  // namespace

namespace velmo::ms {

void *vmm_mmap(void *data, size_t *size)
{
    if (!roundToUnit(data, size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return vmmAllocate(*size);
}

void *mmap_global(void *data, size_t *size)
{
    if (!roundToUnit(data, size)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (*size < min_global_chunk_size)
        *size = min_global_chunk_size;
    return vmmAllocate(*size);
}

int vmm_munmap(void *data, void *mem, size_t size)
{
    (void)data;
    return vmmFree(mem, size) == OSAL_OK ? 0 : -1;
}

}  // namespace velmo::ms

extern "C" {

VELMO_API mspace msCreateMSpace(mmap_f mmap_func, munmap_f munmap_func, void *data,
                                size_t initial_size, const char *name)
{
    return create(mmap_func, munmap_func, data, initial_size, name, true, false);
}

VELMO_API mspace msCreateMSpaceTraced(mmap_f mmap_func, munmap_f munmap_func, void *data,
                                      size_t initial_size, const char *name)
{
    return create(mmap_func, munmap_func, data, initial_size, name, true, true);
}

VELMO_API mspace msCreateMSpaceThreadUnsafe(mmap_f mmap_func, munmap_f munmap_func,
                                            void *data, size_t initial_size,
                                            const char *name)
{
    return create(mmap_func, munmap_func, data, initial_size, name, false, false);
}

VELMO_API mspace msCreateStdMSpace(size_t initial_size, const char *name)
{
    return create(vmm_mmap, vmm_munmap, nullptr, initial_size, name, true, false);
}

VELMO_API mspace msCreateStdMSpaceThreadUnsafe(size_t initial_size, const char *name)
{
    return create(vmm_mmap, vmm_munmap, nullptr, initial_size, name, false, false);
}

VELMO_API void msDestroyMSpace(mspace msp)
{
    malloc_state *m = toState(msp);
    char *initialBase = reinterpret_cast<char *>(stateChunk(m));
    size_t initialSize = 0;
    for (const malloc_segment *s = &m->seg; s != nullptr; s = s->next)
        if (s->base == initialBase)
            initialSize = s->size;
    if (!remove_mspace(m)) {
        // Not a live mspace of this process: its memory may not be its own.
        assertReport("found", kRegistryUnit, __LINE__, "remove_mspace", "mspace must be in list");
        return;
    }
    detachThreadCaches(m);
    vmaccess hooks = m->vm_access;
    for (malloc_segment *s = &m->seg; s != nullptr;) {
        char *base = s->base;
        const size_t size = s->size;
        const bool grown = mayMerge(s);
        s = s->next;  // the record may lie in the memory given back next
        if (grown && hooks.vmunmap_f(hooks.data, base, size) == 0)
            m->vm_access.mapped_size -= size;
    }
    hooks.vmunmap_f(hooks.data, initialBase, initialSize);
}

VELMO_API const char *msName(mspace msp) { return toState(msp)->name; }

VELMO_API void msSetUnmapData(mspace m, void *data)
{
    storeRelaxed(toState(m)->vm_access.data, data);
}

VELMO_API size_t msFootprint(mspace msp) { return loadRelaxed(toState(msp)->footprint); }

VELMO_API size_t msMaxFootprint(mspace msp) { return loadRelaxed(toState(msp)->max_footprint); }

VELMO_API void msSetFootprintLimit(mspace msp, size_t footprint_limit)
{
    storeRelaxed(toState(msp)->footprint_limit, footprint_limit);
}

VELMO_API s4 msFootprintLimitReached(mspace msp)
{
    return loadRelaxed(toState(msp)->footprint_limit_reached) ? 1 : 0;
}

VELMO_API msPtrOwnership msCheckOwnership(mspace msp, void *p)
{
    malloc_state *m = toState(msp);
    const bool locking = locks(m);
    if (locking && !m->mutex.lock())
        return MS_OUTSIDE_OF_MSPACE;
    msPtrOwnership answer = MS_OUTSIDE_OF_MSPACE;
    for (const malloc_segment *s = &m->seg; s != nullptr; s = s->next)
        if (holds(s, p))
            answer = MS_INSIDE_OF_MSPACE;
    if (locking)
        m->mutex.unlock();
    return answer;
}

VELMO_API void msMSpaceStats(mspace msp, u8 *amount, u8 *count)
{
    malloc_state *m = toState(msp);
    const bool locking = locks(m);
    const bool locked = locking && m->mutex.lock();
    size_t cachedChunks = 0, cachedBytes = 0;
    if (locked)
        cachedTotals(m, &cachedChunks, &cachedBytes);  // counted, yet not handed out
    *amount = loadRelaxed(m->chunk_sum) - cachedBytes;
    *count = loadRelaxed(m->num_chunks) - cachedChunks;
    if (locked)
        m->mutex.unlock();
}

VELMO_API mspace globalMSpace(void) { return loadRelaxed(global_mspace); }

VELMO_API void msShutdown(void) {}

VELMO_API s4 msInit(void)
{
    default_is_tracing_state = envFlag("TRACE_ALLOC_SITES", false);
    use_os_malloc = envFlag("USE_OS_MALLOC", true);
    if (use_os_malloc)
        return OSAL_OK;
    const size_t initial = min_global_chunk_size > kLeastGlobalInitial ? min_global_chunk_size
                                                                       : kLeastGlobalInitial;
    mspace global = msCreateMSpace(mmap_global, vmm_munmap, nullptr, initial, "Velmo malloc");
    if (global == nullptr) {
        fputs("Could not create global mspace", stderr);
        return -1;
    }
    storeRelaxed(global_mspace, global);
    if (const char *text = getenv("MSMALLOC_GLOBAL_CHUNK_SIZE"))
        min_global_chunk_size = globalChunkFromEnv(text);
    return OSAL_OK;
}

}  // extern "C"
