// SPDX-License-Identifier: Apache-2.0
/*
 * vmemory_dynarray.h - the dynamic array as the virtual memory code of
 * libvelosal uses it: the same interface as libvelutil's dynarray.h, bound
 * to the library's own hidden copy.
 *
 * Every source of libvelosal that uses the array includes this header
 * instead of dynarray.h, so the copy is never exported.
 */
#ifndef VELMO_VMEMORY_DYNARRAY_H
#define VELMO_VMEMORY_DYNARRAY_H

#define VELMO_DYNARRAY_API VELMO_HIDDEN
#include "dynarray.h"
#include "osal_msmalloc.h"

#endif /* VELMO_VMEMORY_DYNARRAY_H */
