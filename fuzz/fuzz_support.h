// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets of the argument parser share: the global mspace
// stood in for by the system allocator (the targets are built from the
// sources under test alone), and the check that turns a broken invariant
// into a crash libFuzzer reports. Include it in one source per target.
#ifndef VELMO_FUZZ_SUPPORT_H
#define VELMO_FUZZ_SUPPORT_H

#include <cstdlib>

#include "fuzz_check.h"
#include "osal_msmalloc.h"

extern "C" void *gsMalloc(size_t size) { return malloc(size); }
extern "C" void gsFree(void *ptr) { free(ptr); }

#endif  // VELMO_FUZZ_SUPPORT_H
