// SPDX-License-Identifier: Apache-2.0
// libvelutil's exported dynamic array. The implementation is shared with
// libvelosal, which compiles a hidden copy of it.

#include "dynarray.h"
#include "osal_msmalloc.h"

#include "dynarray_impl.inc"
