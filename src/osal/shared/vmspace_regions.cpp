// SPDX-License-Identifier: Apache-2.0
// Virtual memory spaces: the region search that reserves a footprint in
// advance, the large-page conversion of its regions, handing out pieces
// (from the regions, lowest first, or from a fresh reservation), commit,
// decommit, taking pieces back, and releasing everything.
//
// The region list is kept by descending start, so its last entry is the
// lowest range; pieces are carved from the bottom of a region.

#include <cstdlib>

#include "vmspace_internal.h"

using namespace velmo::vms;

namespace {

constexpr const char *kUnit = "src/osal/shared/vmspace_regions";

int by_address(const void *a, const void *b)
{
    const auto x = reinterpret_cast<uintptr_t>(static_cast<const region *>(a)->p);
    const auto y = reinterpret_cast<uintptr_t>(static_cast<const region *>(b)->p);
    return (x > y) - (x < y);
}

int inv_by_address(const void *a, const void *b) { return by_address(b, a); }

uintptr_t startOf(const region *r) { return reinterpret_cast<uintptr_t>(r->p); }
uintptr_t endOf(const region *r) { return startOf(r) + r->s; }

// Recomputes the span of a list sorted by descending start.
void update_range(VMSpaceP ps)
{
    const size_t n = dynArrayGetSize(ps->regions);
    ps->range = n == 0 ? 0 : endOf(regionAt(ps->regions, 0)) - startOf(regionAt(ps->regions, n - 1));
}

size_t remaining(const VMSpace *ps) { return ps->max > ps->reserved ? ps->max - ps->reserved : 0; }

// Whether [p, p + size) shares an address with a listed region.
bool overlapsRegions(const VMSpace *ps, uintptr_t p, size_t size)
{
    for (size_t i = 0; i < dynArrayGetSize(ps->regions); i++) {
        const region *r = regionAt(ps->regions, i);
        if (p < endOf(r) && startOf(r) < p + size)
            return true;
    }
    return false;
}

// Makes sure the region list can take one more range.
bool roomForOneMore(VMSpaceP ps)
{
    return dynArrayResize(ps->regions, dynArrayGetSize(ps->regions) + 1) == 0;
}

// Puts a range back into the list, which has room for it, and merges it
// with its neighbours.
void return_to_list(VMSpaceP ps, pages p, size_t size)
{
    const region piece{p, size};
    dynArrayAddLast(ps->regions, &piece);
    DynArrayP list = ps->regions;
    dynArraySort(list, by_address);
    for (size_t i = dynArrayGetSize(list); i-- > 1;) {
        region *before = regionAt(list, i - 1);
        const region *r = regionAt(list, i);
        if (startOf(r) == endOf(before)) {
            before->s += r->s;
            dynArrayRemove(list, i);
        }
    }
    sortRegions(ps);
}

// Makes the lists of a region search: an emptied region list when there is
// one, a new one otherwise, and a blacklist.
bool prepareLists(VMSpaceP ps)
{
    if (ps->regions != nullptr)
        releaseAll(ps);
    else if ((ps->regions = dynArrayNew(kRegionsRoom, sizeof(region))) == nullptr)
        return false;
    if (ps->blacklist == nullptr)
        ps->blacklist = dynArrayNew(kBlacklistRoom, sizeof(pages));
    return ps->blacklist != nullptr;
}

// Reserves up to the footprint in regions. False, with nothing reserved,
// when a region cannot be listed or none at all is found.
bool searchRegions(VMSpaceP ps, size_t min_chunk_size, size_t max_num_chunks)
{
    const size_t limit = max_num_chunks != 0 ? max_num_chunks : SIZE_MAX;
    size_t total = 0;
    size_t count = 0;
    while (total < ps->max && count < limit) {
        size_t size = ps->max - total;
        pages p = vmsiReserve(ps, &size, min_chunk_size);
        if (p == nullptr)
            break;
        const region r{p, size};
        if (dynArrayAddLast(ps->regions, &r) != 0) {
            giveBack(ps, p, size);
            releaseAll(ps);
            return false;
        }
        total += size;
        count++;
    }
    if (count == 0)
        return false;
    ps->max = total;
    sortRegions(ps);
    return true;
}

// Falls back to ordinary pages after a region could not be converted (the
// conversion has given that region back): the other regions go, the aspect
// is dropped and the regions are searched again.
bool fallBackToOrdinaryPages(VMSpaceP ps, size_t failed)
{
    dynArrayRemove(ps->regions, failed);
    releaseAll(ps);
    ps->want_large = 0;
    ps->large_ok = 0;
    ps->calculated = 0;
    ps->page_size = 0;
    return vmsFindRegions(ps) == OSAL_OK;
}

// Converts the regions of a large-page space to large pages, once, before
// its first piece is handed out. False when the fallback search fails.
bool check_largepages(VMSpaceP ps)
{
    if (!ps->want_large || vmmiCanCommitAsLargePages || ps->initialized)
        return true;
    if (DynArrayP list = ps->regions) {
        bool moved = false;
        for (size_t i = dynArrayGetSize(list); i-- > 0;) {
            region *r = regionAt(list, i);
            pages p = vmmiConvertToAllocatedLarge(r->p, 0, r->s, ps->page_hint,
                                                  commitProtection(ps));
            if (p == nullptr)
                return fallBackToOrdinaryPages(ps, i);
            if (p != r->p) {
                r->p = p;
                moved = true;
            }
        }
        if (moved)
            sortRegions(ps);
    }
    ps->initialized = 1;
    return true;
}

// A piece of at least min and at most need (rounded up to the unit) bytes
// from the bottom of the lowest region that has one.
pages get_usable_region(VMSpaceP ps, size_t need, size_t min, size_t *obtained)
{
    const size_t unit = ps->want_large ? vmmiGetLargePageAlignment(need) : vmmGetPageSize();
    size_t most;
    if (!roundUp(need, unit, &most))
        return nullptr;
    DynArrayP list = ps->regions;
    for (size_t i = dynArrayGetSize(list); i-- > 0;) {
        region *r = regionAt(list, i);
        size_t usable = roundDown(r->s, unit);
        if (usable > most)
            usable = most;
        if (usable == 0 || usable < min)
            continue;
        // snip_region: the region keeps what lies above the piece.
        pages piece = r->p;
        r->p = static_cast<char *>(r->p) + usable;
        r->s -= usable;
        if (r->s == 0)
            dynArrayRemove(list, i);
        *obtained = usable;
        return piece;
    }
    return nullptr;
}

// Size of a request: need and min as the options and the footprint allow.
// False when nothing can be handed out.
bool requestSizes(VMSpaceP ps, size_t request, size_t *need, size_t *min)
{
    if (request == 0 && ps->max == 0)
        return false;
    if (request != 0) {
        *need = request;
        if (ps->max != 0 && remaining(ps) < request)
            *need = remaining(ps);
    } else {
        if (ps->low4g && !ps->do_reserve) {
            ps->calculated = 0;
            ps->do_reserve = 1;
            if (vmsFindRegions(ps) != OSAL_OK)
                return false;
        }
        *need = remaining(ps);
    }
    const size_t page = vmsGetPageSize(ps);
    if (!roundUp(*need, page, need) || *need == 0)
        return false;
    *min = 0;
    if (request != 0 && !roundUp(request, page, min))
        return false;
    if (*min > *need)
        *min = *need;
    return true;
}

}  // namespace

namespace velmo::vms {

osalError giveBack(const VMSpace *ps, pages p, size_t size)
{
    return ps->want_large ? vmmiFreeLarge(p, size) : vmmFree(p, size);
}

void releaseAll(VMSpace *ps)
{
    if (DynArrayP list = ps->regions) {
        for (size_t i = dynArrayGetSize(list); i-- > 0;) {
            const region *r = regionAt(list, i);
            giveBack(ps, r->p, r->s);
            dynArrayRemove(list, i);
        }
    }
    dynArrayFree(ps->blacklist);
    ps->blacklist = nullptr;
    ps->range = 0;
}

void releaseRegions(VMSpace *ps)
{
    releaseAll(ps);
    dynArrayFree(ps->regions);
    ps->regions = nullptr;
}

void sortRegions(VMSpace *ps)
{
    dynArraySort(ps->regions, inv_by_address);
    update_range(ps);
}

}  // namespace velmo::vms

extern "C" {

VELMO_API osalError vmsFindRegions(VMSpaceP ps)
{
    return vmsFindRegions2(ps, ps->min_chunk_size, ps->max_num_chunks);
}

VELMO_API osalError vmsFindRegions2(VMSpaceP ps, size_t min_chunk_size, size_t max_num_chunks)
{
    if (ps->reserved != 0)
        return OSAL_REFUSED;
    if (vmsCheckOptions(ps) != OSAL_OK)
        return OSAL_ERROR;
    if (!needReserve(ps)) {
        // Pieces will be reserved on demand: regions of an earlier search
        // would only stand in their way.
        if (ps->regions != nullptr)
            releaseRegions(ps);
        ps->calculated = 1;
        return OSAL_OK;
    }
    if (ps->calculated)
        return OSAL_OK;
    if (ps->max == 0)
        return OSAL_ERROR;
    if (!prepareLists(ps))
        return OSAL_ERROR;
    ps->min_chunk_size = min_chunk_size;
    ps->max_num_chunks = max_num_chunks;
    // New regions are ordinary pages until converted.
    ps->initialized = 0;
    if (!searchRegions(ps, min_chunk_size, max_num_chunks))
        return OSAL_ERROR;
    ps->calculated = 1;
    return OSAL_OK;
}

VELMO_API pages vmsReserve(VMSpaceP ps, size_t *psize)
{
    if (!check_largepages(ps))
        return nullptr;
    const size_t request = *psize;
    size_t need, min;
    if (!requestSizes(ps, request, &need, &min))
        return nullptr;
    size_t obtained = 0;
    pages p;
    if (ps->regions != nullptr) {
        p = get_usable_region(ps, need, min, &obtained);
    } else if (ps->low4g && !vmmiCanMapLow4GDynamic) {
        p = nullptr;
    } else {
        obtained = need;
        p = vmsiReserve(ps, &obtained, min);
    }
    if (p == nullptr)
        return nullptr;
    ps->reserved += obtained;
    *psize = obtained;
    return p;
}

VELMO_API osalError vmsCommit(VMSpaceP ps, pages p, size_t size)
{
    if (ps->want_large)
        return vmmiCommitAsLarge(p, size, ps->page_hint, commitProtection(ps));
    return vmmCommit2(p, size, commitProtection(ps));
}

VELMO_API pages vmsAllocate(VMSpaceP ps, size_t *psize)
{
    pages p = vmsReserve(ps, psize);
    if (p == nullptr)
        return nullptr;
    if (vmsCommit(ps, p, *psize) != OSAL_OK) {
        vmsFree(ps, p, *psize);
        return nullptr;
    }
    return p;
}

VELMO_API osalError vmsDecommit(VMSpaceP ps, pages p, size_t size)
{
    // Large pages cannot be committed again once dropped: they stay.
    if (ps->want_large)
        return OSAL_OK;
    return vmmDecommit(p, size);
}

VELMO_API osalError vmsFree(VMSpaceP ps, pages p, size_t size)
{
    if (size == 0)
        return OSAL_OK;
    size_t rounded;
    if (!roundUp(size, unitOf(ps), &rounded) || rounded > ps->reserved)
        return OSAL_ERROR;
    if (ps->regions == nullptr) {
        if (giveBack(ps, p, rounded) != OSAL_OK)
            return OSAL_ERROR;
    } else {
        const uintptr_t start = reinterpret_cast<uintptr_t>(p);
        if (start + rounded < start || overlapsRegions(ps, start, rounded))
            return OSAL_ERROR;
        // Room first, so that a list that cannot take the range leaves it
        // as it was: committed, and the caller's.
        if (!roomForOneMore(ps)) {
            VMM_REPORT("vmsFree", kUnit);
            return OSAL_ERROR;
        }
        if (vmsDecommit(ps, p, rounded) != OSAL_OK)
            return OSAL_ERROR;
        return_to_list(ps, p, rounded);
    }
    ps->reserved -= rounded;
    return OSAL_OK;
}

VELMO_API size_t mark_regions(VMSpaceP ps)
{
    size_t total = 0;
    if (DynArrayP list = ps->regions)
        for (size_t i = 0; i < dynArrayGetSize(list); i++)
            total += regionAt(list, i)->s;
    return total;
}

}  // extern "C"
