// SPDX-License-Identifier: Apache-2.0
// Virtual memory spaces: the record and its options, the check of the
// options with the once-per-process large-page start-up, page sizes, the
// address span of the regions and the walk over them.

#include <atomic>
#include <cstdlib>

#include "mutex_internal.h"
#include "vmspace_internal.h"

using namespace velmo::vms;

namespace {

// Holds a space's options, tells when its footprint must be reserved in advance, and reports page
// sizes, address spans and regions. The setters change the record only until a piece is handed
// out, and a changed value discards the cached page size and the mark that the region search is
// done. The option check fills in a default protection and drops large pages when their start-up
// fails, so it has to run before regions are searched. Span calculation and the iterator read the
// region list that the search fills, and rely on its descending order.
constexpr const char *kUnit = "src/osal/shared/vmspace";

// A check made once per process: the first caller runs it under the lock,
// later callers read its outcome.
class OnceCheck {
public:
    // Double-checked: the acquire load lets later callers skip the lock, and the second look under
    // the lock keeps two first callers from both running the check. A failure is remembered like a
    // success, so the check is not tried again.
    bool passes(osalError (*check)())
    {
        State s = state_.load(std::memory_order_acquire);
        if (s == State::Unchecked) {
            velmo::internal::MutexGuard guard(lock_);
            // Relaxed is enough here, since the lock already orders this load after the store of
            // an earlier holder.
            s = state_.load(std::memory_order_relaxed);
            if (s == State::Unchecked) {
                s = check() == OSAL_OK ? State::Works : State::Fails;
                state_.store(s, std::memory_order_release);
            }
        }
        return s == State::Works;
    }

private:
    enum class State : u1 { Unchecked, Works, Fails };
    std::atomic<State> state_{State::Unchecked};
    velmo::internal::Mutex lock_;
};

OnceCheck init_largepages;
OnceCheck init_large_codepages;

// The setters' rule: nothing changes once something is handed out; a new
// value makes the region search and the page size stale.
template <class T, class U>
void setOption(VMSpaceP ps, T &field, U value)
{
    if (ps->reserved != 0)
        return;
    // Compared after the conversion to the field's type. Setting the same value again keeps a
    // finished region search valid.
    if (field != static_cast<T>(value)) {
        ps->calculated = 0;
        ps->page_size = 0;
    }
    field = static_cast<T>(value);
}

// The flags are bit-fields, which cannot be bound to a reference.
void setFlag(VMSpaceP ps, PMAspect pma, bool flag)
{
    bool current;
    switch (pma) {
    case VMS_LOW4GB:
        current = ps->low4g;
        break;
    case VMS_WANT_LARGEPAGES:
        current = ps->want_large;
        break;
    case VMS_RESERVE:
        current = ps->do_reserve;
        break;
    case VMS_ALLOCAT4GB:
        current = ps->allocat4g;
        break;
    default:
        // An unknown aspect leaves here with nothing changed, so the second switch needs no
        // default.
        return;
    }
    if (ps->reserved != 0)
        return;
    if (current != flag) {
        ps->calculated = 0;
        ps->page_size = 0;
    }
    switch (pma) {
    case VMS_LOW4GB:
        ps->low4g = flag;
        break;
    case VMS_WANT_LARGEPAGES:
        ps->want_large = flag;
        break;
    case VMS_RESERVE:
        ps->do_reserve = flag;
        break;
    case VMS_ALLOCAT4GB:
        ps->allocat4g = flag;
        break;
    }
}

}  // namespace

namespace velmo::vms {

bool needReserve(const VMSpace *ps)
{
    return ps->do_reserve || (ps->low4g && !vmmiCanMapLow4GDynamic) ||
           (ps->want_large && !vmmiCanCommitAsLargePages);
}

size_t unitOf(const VMSpace *ps) { return ps->want_large ? kLargePage : vmmGetPageSize(); }

pflags commitProtection(const VMSpace *ps)
{
    // Covers a space that commits before vmsCheckOptions has stored the default.
    return ps->protection != 0 ? ps->protection : VMF_READ | VMF_WRITE;
}

bool roundUp(size_t value, size_t unit, size_t *rounded)
{
    // Adding unit - 1 and masking rounds up: 5000 with unit 4096 gives 9095, then 8192. If the sum
    // wraps, *rounded is left untouched.
    size_t sum;
    if (__builtin_add_overflow(value, unit - 1, &sum))
        return false;
    *rounded = roundDown(sum, unit);
    return true;
}

}  // namespace velmo::vms

extern "C" {

// The zeroed record is a valid start: no aspects, no footprint, no lists. NULL when memory runs
// out.
VELMO_API VMSpaceP vmsCreate(void) { return static_cast<VMSpaceP>(calloc(1, sizeof(VMSpace))); }

VELMO_API void vmsDestroy(VMSpaceP ps)
{
    if (ps == nullptr)
        return;
    // Only ranges still in the list go back to the kernel; pieces handed out and not freed stay
    // mapped. releaseRegions also frees the blacklist and clears the pointer.
    if (ps->regions != nullptr)
        releaseRegions(ps);
    dynArrayFree(ps->blacklist);
    free(ps);
}

VELMO_API void vmsSetMaxFootprint(VMSpaceP ps, size_t s) { setOption(ps, ps->max, s); }
VELMO_API size_t vmsGetMaxFootprint(VMSpaceP ps) { return ps->max; }

VELMO_API void vmsSetHighestAllowedAddress(VMSpaceP ps, u4 highest)
{
    setOption(ps, ps->highest, reinterpret_cast<pages>(static_cast<uintptr_t>(highest)));
}

VELMO_API void vmsSetAspect(VMSpaceP ps, PMAspect pma, bool flag) { setFlag(ps, pma, flag); }

VELMO_API bool vmsCheckAspect(VMSpaceP ps, PMAspect pma)
{
    switch (pma) {
    case VMS_LOW4GB:
        return ps->low4g;
    case VMS_WANT_LARGEPAGES:
        return ps->want_large;
    case VMS_RESERVE:
        // Answers whether a reservation is needed, not whether the flag was set: it can be true
        // through low4g or large pages alone.
        return needReserve(ps);
    case VMS_ALLOCAT4GB:
        return ps->allocat4g;
    }
    return false;
}

VELMO_API void vmsSetAlignment(VMSpaceP ps, size_t a) { setOption(ps, ps->alignment, a); }
VELMO_API size_t vmsGetAlignment(VMSpaceP ps) { return ps->alignment; }

VELMO_API void vmsSetShiftedAmount(VMSpaceP ps, u4 shiftamount)
{
    setOption(ps, ps->shifted_amount, shiftamount);
}

VELMO_API void vmsSetPageSizeHint(VMSpaceP ps, size_t h) { setOption(ps, ps->page_hint, h); }
VELMO_API size_t vmsGetPageSizeHint(VMSpaceP ps) { return ps->page_hint; }

VELMO_API void vmsSetProtection(VMSpaceP ps, pflags f) { setOption(ps, ps->protection, f); }
VELMO_API pflags vmsGetProtection(VMSpaceP ps) { return ps->protection; }

VELMO_API size_t vmsiGetLargePageSize(VMSpaceP ps)
{
    ps->page_size = kLargePage;
    return kLargePage;
}

VELMO_API size_t vmsGetPageSize(VMSpaceP ps)
{
    if (!ps->want_large)
        return vmmGetPageSize();
    // Zero means not yet determined; vmsiGetLargePageSize then fills the cache.
    return ps->page_size != 0 ? ps->page_size : vmsiGetLargePageSize(ps);
}

VELMO_API size_t vmsGetPageSizeForPage(VMSpaceP ps, pages p)
{
    (void)p;
    // Large pages count only once the regions have been converted, which is what initialized
    // records.
    return ps->want_large && ps->initialized ? kLargePage : vmmGetPageSize();
}

VELMO_API size_t vmsGetReserved(VMSpaceP ps) { return ps->reserved; }

VELMO_API size_t vmsGetMaxAddressRange(VMSpaceP ps)
{
    // The range is zero before a search and when no region is left; the footprint then stands in
    // for it.
    return ps->range != 0 ? ps->range : ps->max;
}

VELMO_API size_t vmsCalculateMaxAddressRange(VMSpaceP ps, size_t use)
{
    const size_t span = vmsGetMaxAddressRange(ps);
    // A request beyond the footprint gets the whole span.
    if (ps->max < use)
        return span;
    DynArrayP list = ps->regions;
    if (list == nullptr || dynArrayGetSize(list) == 0)
        return use < span ? use : span;
    // Fill the regions from the lowest (the last entry) up.
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(regionAt(list, dynArrayGetSize(list) - 1)->p);
    size_t rest = use;
    for (size_t i = dynArrayGetSize(list); i-- > 0;) {
        const region *r = regionAt(list, i);
        // With regions of 0x1000 at 0x10000 and 0x3000 at 0x20000, a use of 0x2000 fills the
        // first, leaves 0x1000 for the second and gives 0x20000 + 0x1000 - 0x10000 = 0x11000, gap
        // included.
        if (r->s >= rest)
            return reinterpret_cast<uintptr_t>(r->p) + rest - lowest;
        rest -= r->s;
    }
    // The regions still listed hold less than use.
    return rest < span ? rest : span;
}

VELMO_API osalError vmsCheckOptions(VMSpaceP ps)
{
    if (ps->protection == 0)
        ps->protection = VMF_READ | VMF_WRITE;
    if (!ps->want_large || ps->large_ok)
        return OSAL_OK;
    // Failure is not reported as an error: the space falls back to ordinary pages and the result
    // is still OSAL_OK. Callers must look at want_large afterwards.
    if (!init_largepages.passes(vmmiInitLargePages))
        ps->want_large = 0;
    else if ((ps->protection & VMF_EXECUTE) && !init_large_codepages.passes(vmmiInitLargeCodePages))
        ps->want_large = 0;
    if (ps->want_large)
        ps->large_ok = 1;
    return OSAL_OK;
}

VELMO_API VMSRegionIterP vmsRegionIterCreate(VMSpaceP ps)
{
    // NULL means either no regions or no memory; only the latter is reported.
    if (ps->regions == nullptr || dynArrayGetSize(ps->regions) == 0)
        return nullptr;
    VMSRegionIterP iter = static_cast<VMSRegionIterP>(calloc(1, sizeof(VMSRegionIter)));
    if (iter == nullptr) {
        VMM_REPORT("vmsRegionIterCreate", kUnit);
        return nullptr;
    }
    // The list is borrowed, so the iterator must not be used once the space releases its regions.
    iter->regions = ps->regions;
    return iter;
}

VELMO_API osalError vmsRegionIterNext(VMSRegionIterP iter)
{
    // The first call only marks the iterator valid and stays on index 0, the highest region. At
    // the end the index stops at the list's size, so further calls keep returning OSAL_ERROR.
    if (iter->valid == 0)
        iter->valid = 1;
    else if (iter->i < dynArrayGetSize(iter->regions))
        iter->i++;
    return iter->i < dynArrayGetSize(iter->regions) ? OSAL_OK : OSAL_ERROR;
}

// Call it after vmsRegionIterNext has returned OSAL_OK. The end is exclusive, and without a region
// both outputs keep their old values.
VELMO_API void vmsRegionIterGet(VMSRegionIterP iter, pages *pstart, pages *pend)
{
    const region *r = regionAt(iter->regions, iter->i);
    if (r == nullptr)
        return;
    *pstart = r->p;
    *pend = static_cast<char *>(r->p) + r->s;
}

VELMO_API void vmsRegionIterDestroy(VMSRegionIterP iter) { free(iter); }

}  // extern "C"
