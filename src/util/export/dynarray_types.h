// SPDX-License-Identifier: Apache-2.0
/*
 * dynarray_types.h - the record of a growable array of fixed-size
 * elements, kept with its element block in one mspace.
 *
 * Plain C: this header compiles in a C11 translation unit and in C++.
 */
#ifndef VELMO_DYNARRAY_TYPES_H
#define VELMO_DYNARRAY_TYPES_H

#include "osal_mspace.h"

VELMO_EXTERN_C_BEGIN

/* Element i lies at byte offset i * elemSize of data. size <= capacity,
 * and data is NULL exactly while capacity is 0. The array never looks
 * inside its elements: they are copied in and out as plain bytes. */
typedef struct DynArray {
    mspace space;  /* holds the record and the element block */
    void *data;    /* the element block, NULL while capacity is 0 */
    u8 capacity;   /* elements the block can hold */
    u8 elemSize;   /* bytes per element, at least 1, fixed at creation */
    u8 size;       /* elements in use: indexes 0 to size - 1 */
} DynArray;

typedef DynArray *DynArrayP;

VELMO_EXTERN_C_END

#endif /* VELMO_DYNARRAY_TYPES_H */
