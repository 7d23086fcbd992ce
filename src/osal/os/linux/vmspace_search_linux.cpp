// SPDX-License-Identifier: Apache-2.0
// The address search of the virtual memory spaces: a fresh reservation
// placed as the space's options say.
//
// Where no placement rule applies, one over-sized mapping anywhere is cut
// to an aligned start. Otherwise the memory map is walked for a free gap
// in the space's window: above 4 GB the first that holds the request (or
// at least its minimum), below 4 GB the last, with the reservation at its
// upper end. The kernel is asked for exactly that place; when it will not
// give it (the gap was taken since the map was read), the gap's start is
// blacklisted so that the next walk passes it by.

#include <sys/mman.h>

#include <cerrno>

#include "vmspace_internal.h"

using namespace velmo::vms;

namespace {

constexpr const char *kUnit = "src/osal/os/linux/vmspace_search_linux";

// Nothing above the end of the user half of the address space is a free
// gap.
constexpr uintptr_t kUserTop = velmo::vmm::kUserSpaceEnd;

pages mapReservation(void *hint, size_t size, int flags)
{
    return mmap_anon(hint, size, PROT_NONE, flags);
}

// How a request is to be placed.
struct Plan {
    bool low4g, allocat4g;
    // MAP_32BIT (a low space on the bare-metal runtime): the kernel picks
    // the place in the low 2 GB, whatever the address asked for.
    bool kernelPlacesLow;
    int flags;           // mapping flags
    size_t unit, align;  // align: a power of two, a multiple of the unit
    size_t minsize, size;
    uintptr_t start, limit;  // the window [start, limit)
};

// The smallest power of two at or above value; false when there is none.
bool powerOfTwoAtLeast(size_t value, size_t *power)
{
    if (value <= 1) {
        *power = 1;
        return true;
    }
    const int bits = 64 - __builtin_clzll(value - 1);
    if (bits >= 64)
        return false;
    *power = size_t{1} << bits;
    return true;
}

void planWindow(const VMSpace *ps, Plan *plan)
{
    if (plan->allocat4g) {
        const u8 shift = u8{32} + ps->shifted_amount;
        plan->start = k4GB;
        plan->limit = shift < 47 ? uintptr_t{1} << shift : kUserTop;
    } else if (plan->low4g) {
        plan->start = reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress());
        plan->limit = k4GB;
    } else {
        plan->start = k4GB;
        plan->limit = kUserTop;
    }
    if (plan->limit > kUserTop)
        plan->limit = kUserTop;
    const uintptr_t highest = reinterpret_cast<uintptr_t>(ps->highest);
    if (highest != 0 && highest < plan->limit)
        plan->limit = highest;
}

// False when the sizes cannot be rounded, or nothing is asked for.
bool makePlan(const VMSpace *ps, size_t wanted, size_t min, Plan *plan)
{
    if (osalUsingBareMetal()) {
        plan->flags = MAP_NORESERVE | (ps->low4g ? MAP_32BIT : 0);
        plan->low4g = plan->allocat4g = false;
        plan->kernelPlacesLow = ps->low4g;
    } else {
        plan->flags = MAP_NORESERVE;
        plan->low4g = ps->low4g;
        plan->allocat4g = ps->allocat4g;
        plan->kernelPlacesLow = false;
    }
    plan->unit = unitOf(ps);
    if (!powerOfTwoAtLeast(ps->alignment > plan->unit ? ps->alignment : plan->unit, &plan->align))
        return false;
    if (!roundUp(min, plan->unit, &plan->minsize) || !roundUp(wanted, plan->unit, &plan->size))
        return false;
    if (plan->minsize == 0)
        plan->minsize = plan->unit;
    planWindow(ps, plan);
    return plan->size != 0;
}

// One mapping anywhere, cut to an aligned start. NULL when the kernel
// refuses.
pages reserveAnywhere(const Plan &plan)
{
    const size_t extra = plan.align > vmmGetPageSize() ? plan.align : 0;
    char *raw = static_cast<char *>(vmsiMapReservation(nullptr, plan.size + extra, plan.flags));
    if (raw == nullptr) {
        VMM_REPORT("vmsiReserve", kUnit);
        return nullptr;
    }
    char *aligned = reinterpret_cast<char *>(
        roundDown(reinterpret_cast<uintptr_t>(raw) + plan.align - 1, plan.align));
    char *end = raw + plan.size + extra;
    // A cut that fails would leave part of the mapping with no owner: what
    // remains of it goes back, and the search places the request instead.
    if (vmmFree(raw, static_cast<size_t>(aligned - raw)) != OSAL_OK) {
        vmmFree(raw, static_cast<size_t>(end - raw));
        return nullptr;
    }
    if (vmmFree(aligned + plan.size, static_cast<size_t>(end - (aligned + plan.size))) != OSAL_OK) {
        vmmFree(aligned, static_cast<size_t>(end - aligned));
        return nullptr;
    }
    return aligned;
}

bool isBlacklisted(const VMSpace *ps, uintptr_t addr)
{
    if (DynArrayP list = ps->blacklist)
        for (size_t i = 0; i < dynArrayGetSize(list); i++)
            if (*static_cast<uintptr_t *>(dynArrayGetPtr(list, i)) == addr)
                return true;
    return false;
}

// A place found in the map: the start of its gap, the address to ask for
// and the bytes it offers.
struct Candidate {
    uintptr_t gap, addr;
    size_t best;
};

// Walks a snapshot of the map for the gap to try. False when the map
// cannot be read or no gap qualifies.
bool findCandidate(const VMSpace *ps, const Plan &plan, Candidate *found)
{
    mapiter iter;
    if (!mapiter_init(&iter))
        return false;
    bool have = false;
    size_t best = 0;
    uintptr_t addr;
    bool walking = roundUp(plan.start, plan.align, &addr);
    pages s, e;
    while (walking && mapiter_next(&iter, &s, &e)) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(s);
        const uintptr_t end = reinterpret_cast<uintptr_t>(e);
        if (end <= addr)
            continue;
        if (start > addr) {
            const uintptr_t gapEnd = start < plan.limit ? start : plan.limit;
            const size_t usable = gapEnd > addr ? roundDown(gapEnd - addr, plan.unit) : 0;
            const bool qualifies =
                gapEnd > addr && usable >= plan.minsize && (usable > best || usable >= plan.size);
            if (qualifies && isBlacklisted(ps, addr)) {
                LOG_MSG(DBG_OSAL, MSG_TRACE, "Not trying to allocate at %p, blacklisted",
                        reinterpret_cast<void *>(addr));
            } else if (qualifies) {
                *found = Candidate{addr, addr, usable};
                best = usable;
                have = true;
                if (addr >= k4GB)
                    break;  // first fit above 4 GB
            }
        }
        // Past this mapping, unless the window ends within it.
        walking = plan.limit > end && roundUp(end, plan.align, &addr);
    }
    mapiter_destroy(&iter);
    return have;
}

// Whether a mapping the kernel placed elsewhere than asked still suits:
// aligned, and inside the window, or below 4 GB where the kernel chose
// the place of a 32-bit mapping.
bool ok_region(const Plan &plan, uintptr_t p, size_t length)
{
    if (p % plan.align != 0)
        return false;
    if (plan.kernelPlacesLow)
        return p < k4GB && length <= k4GB - p;
    return p >= plan.start && p <= plan.limit && length <= plan.limit - p;
}

// Whether the place asked for is taken: the kernel put the mapping
// elsewhere, or refused the place because something lies there. A refusal
// for another reason (no memory for one more mapping) says nothing about
// the place, which stays worth asking for.
bool placeTaken(pages got, pages want, int error)
{
    return got != want && (got != nullptr || error == EEXIST);
}

// Records a gap start the kernel would not give, creating the blacklist
// when there is none. False when it cannot be created; an address a full
// list cannot take is not recorded.
bool blacklistAddress(VMSpace *ps, uintptr_t addr)
{
    if (ps->blacklist == nullptr && (ps->blacklist = dynArrayNew(1, sizeof(pages))) == nullptr)
        return false;
    const pages p = reinterpret_cast<pages>(addr);
    dynArrayAddLast(ps->blacklist, &p);
    return true;
}

// Searches the map until a reservation is placed. NULL when no gap
// qualifies, or the same attempt failed twice in a row.
pages searchAndReserve(VMSpace *ps, const Plan &plan, size_t *obtained)
{
    uintptr_t prevAddr = 0;
    size_t prevLength = 0;
    for (;;) {
        Candidate c;
        if (!findCandidate(ps, plan, &c))
            return nullptr;
        if (c.addr < k4GB && c.best > plan.size) {
            c.addr = roundDown(c.addr + c.best - plan.size, plan.align);
            c.best = plan.size;
        }
        const size_t length = c.best < plan.size ? c.best : plan.size;
        void *want = reinterpret_cast<void *>(c.addr);
        // The place is asked for exactly, except of a 32-bit mapping: the
        // kernel would honour an exact place above 4 GB and drop MAP_32BIT.
        const int flags = plan.kernelPlacesLow ? plan.flags : plan.flags | MAP_FIXED_NOREPLACE;
        pages got = vmsiMapReservation(want, length, flags);
        if (placeTaken(got, want, errno)) {
            LOG_MSG(DBG_OSAL, MSG_TRACE, "Failed to get memory at %p (got %p) blacklisting %p.",
                    want, got, reinterpret_cast<void *>(c.gap));
            if (!blacklistAddress(ps, c.gap)) {
                VMM_REPORT("vmsiReserve", kUnit);
                if (got != nullptr)
                    vmmFree(got, length);
                return nullptr;
            }
        }
        if (got != nullptr) {
            if (got == want || ok_region(plan, reinterpret_cast<uintptr_t>(got), length)) {
                *obtained = length;
                return got;
            }
            vmmFree(got, length);
        }
        VMM_REPORT("vmsiReserve", kUnit);
        if (c.addr == prevAddr && length == prevLength)
            return nullptr;
        prevAddr = c.addr;
        prevLength = length;
    }
}

}  // namespace

VELMO_HIDDEN pages (*vmsiMapReservation)(void *hint, size_t size, int flags) = mapReservation;

extern "C" {

VELMO_API pages vmsiReserve(VMSpaceP ps, size_t *psize, size_t min)
{
    Plan plan;
    if (!makePlan(ps, *psize, min, &plan))
        return nullptr;
    size_t total;
    const bool direct = !plan.low4g && !plan.allocat4g && ps->highest == nullptr &&
                        !__builtin_add_overflow(plan.size, plan.align, &total);
    if (direct) {
        if (pages p = reserveAnywhere(plan)) {
            *psize = plan.size;
            return p;
        }
    }
    return searchAndReserve(ps, plan, psize);
}

}  // extern "C"
