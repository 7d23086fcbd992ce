// SPDX-License-Identifier: Apache-2.0
// What a virtual memory space holds in advance, as its region iterator
// tells it: for the fault scenarios of the spaces.
#ifndef VELMO_TEST_FAULT_SPACE_REGIONS_H
#define VELMO_TEST_FAULT_SPACE_REGIONS_H

#include <cstddef>

#include "osal_vmemory.h"

// The bytes of all the space's regions; 0 when it has none.
inline size_t regionTotal(VMSpaceP ps)
{
    size_t total = 0;
    VMSRegionIterP iter = vmsRegionIterCreate(ps);
    while (iter != nullptr && vmsRegionIterNext(iter) == OSAL_OK) {
        pages s, e;
        vmsRegionIterGet(iter, &s, &e);
        total += static_cast<size_t>(static_cast<char *>(e) - static_cast<char *>(s));
    }
    vmsRegionIterDestroy(iter);
    return total;
}

#endif  // VELMO_TEST_FAULT_SPACE_REGIONS_H
