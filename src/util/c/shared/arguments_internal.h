// SPDX-License-Identifier: Apache-2.0
/*
 * arguments_internal.h - what the sources of the argument parser share
 * beyond arguments.h.
 */
#ifndef VELMO_ARGUMENTS_INTERNAL_H
#define VELMO_ARGUMENTS_INTERNAL_H

#include <stddef.h>

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* Where the copies of argIterGetNext and the blocks of a parse record come
 * from: gsMalloc of the global mspace, released with gsFree. White-box
 * tests point it at an allocator that fails on demand. */
extern VELMO_HIDDEN void *(*argiMalloc)(size_t size);

VELMO_EXTERN_C_END

#endif /* VELMO_ARGUMENTS_INTERNAL_H */
