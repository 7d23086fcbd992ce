// SPDX-License-Identifier: Apache-2.0
/*
 * dynarray.h - a growable array of fixed-size elements in an mspace.
 *
 * Elements are copied in and out by value. The record and its element
 * block live in the mspace chosen at creation (NULL: the system allocator),
 * so an array can be kept in a traced or limited memory space. Appending is
 * amortised constant time: the capacity doubles, and a far index sizes the
 * block for it at once. Growth that the mspace refuses, or whose size would
 * not fit in 64 bits, fails with -1 (or NULL) and leaves the array exactly
 * as it was. Elements that an operation brings into use without a value
 * (dynArraySet beyond the end, dynArrayShrink above the size,
 * dynArrayAddEmptyElementsLast) hold zero bytes.
 *
 * An element pointer given to an operation may point into the array itself
 * (dynArrayAddLast(da, dynArrayGetPtr(da, 0))): the element is read as it
 * was before the operation moved anything.
 *
 * Not promised: any locking. An array is used by one thread at a time.
 */
#ifndef VELMO_DYNARRAY_H
#define VELMO_DYNARRAY_H

#include <string.h>

#include "dynarray_types.h"

/* A library that compiles the array into itself for its own use, without
 * exporting it, defines VELMO_DYNARRAY_API before including this header. */
#ifndef VELMO_DYNARRAY_API
#define VELMO_DYNARRAY_API VELMO_API
#endif

VELMO_EXTERN_C_BEGIN

/* A new empty array in the global mspace (dynArrayNewMSpace). */
VELMO_DYNARRAY_API DynArrayP dynArrayNew(u8 initCap, u8 elemSize);
/* A new empty array in ms with room for initCap elements (no block when
 * initCap is 0). NULL when elemSize is 0, initCap * elemSize does not fit,
 * or ms refuses the memory; nothing is left allocated then. */
VELMO_DYNARRAY_API DynArrayP dynArrayNewMSpace(u8 initCap, u8 elemSize, mspace ms);
/* Frees the block and the record. NULL does nothing. */
VELMO_DYNARRAY_API void dynArrayFree(DynArrayP da);

/* Appends a copy of the elemSize bytes at elemPtr. 0, or -1. */
VELMO_DYNARRAY_API s4 dynArrayAddLast(DynArrayP da, const void *elemPtr);
/* Stores a copy of the element at index, growing the array to index + 1
 * elements when index is at or beyond the end (the elements in between are
 * zeroed). 0, or -1. */
VELMO_DYNARRAY_API s4 dynArraySet(DynArrayP da, u8 index, const void *elemPtr);
/* Inserts a copy of the element at index, moving the elements from index on
 * up by one; at or beyond the end it is dynArraySet. 0, or -1. */
VELMO_DYNARRAY_API s4 dynArrayInsert(DynArrayP da, u8 index, const void *elemPtr);
/* Appends n zeroed elements and returns the first of them, or NULL when
 * the array cannot grow. n of 0 appends nothing and returns NULL. */
VELMO_DYNARRAY_API void *dynArrayAddEmptyElementsLast(DynArrayP da, u8 n);
/* Makes room for exactly nElems elements when the capacity is smaller;
 * the size stays. Otherwise nothing. 0, or -1. */
VELMO_DYNARRAY_API s4 dynArrayResize(DynArrayP da, u8 nElems);
/* When nElems is below the capacity: cuts the block to exactly nElems
 * elements and makes both capacity and size nElems (elements added above
 * the old size are zeroed; 0 frees the block). Otherwise nothing.
 * 0, or -1. */
VELMO_DYNARRAY_API s4 dynArrayShrink(DynArrayP da, u8 nElems);
/* Sorts the elements with qsort and compare_func. */
VELMO_DYNARRAY_API void dynArraySort(DynArrayP da,
                                     int (*compare_func)(const void *, const void *));
/* Hands the elements to the caller and frees the array: stores in *datap a
 * block of exactly the element count (NULL when there are none), which
 * belongs to the array's mspace and is freed there, and returns the count.
 * NULL da stores NULL and returns 0. */
VELMO_DYNARRAY_API u8 dynArrayCommit(DynArrayP da, void **datap);

/* The number of elements in use. */
static inline u8 dynArrayGetSize(DynArrayP da) { return da->size; }

/* The element at index, or NULL beyond the end. The pointer is valid until
 * the next operation that changes the array. */
static inline void *dynArrayGetPtr(DynArrayP da, u8 index)
{
    if (index >= da->size)
        return NULL;
    return (char *)da->data + index * da->elemSize;
}

/* Copies the element at index to elemPtr: 0, or -1 beyond the end (nothing
 * copied). */
static inline s4 dynArrayGet(DynArrayP da, u8 index, void *elemPtr)
{
    if (index >= da->size)
        return -1;
    memcpy(elemPtr, (char *)da->data + index * da->elemSize, da->elemSize);
    return 0;
}

/* Removes the element at index, moving the later ones down by one: 0, or
 * -1 beyond the end (nothing changed). */
static inline s4 dynArrayRemove(DynArrayP da, u8 index)
{
    if (index >= da->size)
        return -1;
    char *slot = (char *)da->data + index * da->elemSize;
    memmove(slot, slot + da->elemSize, (da->size - index - 1) * da->elemSize);
    da->size--;
    return 0;
}

VELMO_EXTERN_C_END

#endif /* VELMO_DYNARRAY_H */
