// SPDX-License-Identifier: Apache-2.0
// The virtual memory spaces keep their region lists in dynamic arrays. The
// library compiles its own hidden copy of libvelutil's array rather than
// call back into libvelutil, so both behave identically.

#include "vmemory_dynarray.h"

#include "dynarray_impl.inc"
