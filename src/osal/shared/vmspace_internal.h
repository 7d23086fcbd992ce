// SPDX-License-Identifier: Apache-2.0
/*
 * vmspace_internal.h - what the sources of the virtual memory spaces share:
 * the space's units and defaults, the region list (kept in the library's
 * own copy of the dynamic array, in the global mspace) and the seam through
 * which the address search asks the kernel for a reservation.
 *
 * Nothing here is exported.
 */
#ifndef VELMO_VMSPACE_INTERNAL_H
#define VELMO_VMSPACE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "vmemory_dynarray.h"
#include "vmemory_internal.h"

namespace velmo::vms {

inline constexpr uintptr_t k4GB = 0x100000000u;
inline constexpr size_t kLargePage = 0x200000;
// Rooms the lists are created with by a region search.
inline constexpr size_t kRegionsRoom = 30;
inline constexpr size_t kBlacklistRoom = 10;

// Whether the space must have its footprint reserved in advance: asked for,
// or below 4 GB where that cannot be mapped at any time, or large pages
// where they cannot be had by committing reserved memory.
bool needReserve(const VMSpace *ps);
// The unit of the space's pieces: 2 MiB for large pages, else a page.
size_t unitOf(const VMSpace *ps);
// The protection the space commits with: read and write when none is set.
pflags commitProtection(const VMSpace *ps);

// Rounds value up (or down) to a multiple of unit, a power of two. Up is
// false when the result would wrap.
bool roundUp(size_t value, size_t unit, size_t *rounded);
inline size_t roundDown(size_t value, size_t unit) { return value & ~(unit - 1); }

// The region at index i of a list.
inline region *regionAt(DynArrayP list, size_t i)
{
    return static_cast<region *>(dynArrayGetPtr(list, i));
}

// Gives a range of the space back to the kernel; a large-page space also
// returns the huge pages under it to the pool.
osalError giveBack(const VMSpace *ps, pages p, size_t size);
// Gives every listed region back to the kernel (the list stays, empty),
// frees the blacklist and forgets the span.
void releaseAll(VMSpace *ps);
// releaseAll, then frees the region list itself.
void releaseRegions(VMSpace *ps);

// Sorts a region list by descending start and computes the span.
void sortRegions(VMSpace *ps);

}  // namespace velmo::vms

// Test seam: the address search's request for a reservation with hint as
// the address and the mapping flags; mmap_anon with no access by default.
// Returns the mapping wherever the kernel placed it, or NULL.
extern VELMO_HIDDEN pages (*vmsiMapReservation)(void *hint, size_t size, int flags);

#endif /* VELMO_VMSPACE_INTERNAL_H */
