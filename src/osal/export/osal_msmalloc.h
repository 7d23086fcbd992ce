// SPDX-License-Identifier: Apache-2.0
/*
 * osal_msmalloc.h - allocation in memory spaces: the ms... calls act on a
 * given mspace (NULL: the system allocator), the gs... calls on the global
 * mspace.
 *
 * Blocks are 8-byte aligned. The forms without At record as call site the
 * address the call returns to; the At forms take it. A block must be freed
 * or reallocated through the mspace that made it. A refused allocation
 * returns NULL with the last error ENOMEM.
 */
#ifndef VELMO_OSAL_MSMALLOC_H
#define VELMO_OSAL_MSMALLOC_H

#include "osal_mspace.h"

VELMO_EXTERN_C_BEGIN

/* A block of at least bytes bytes from msp, recorded for site when msp
 * traces; NULL when msp cannot grow (its footprint limit, or no memory). */
VELMO_API void *msMallocAt(mspace msp, size_t bytes, CallSite site);
/* msMallocAt with the caller as the call site. */
VELMO_API void *msMalloc(mspace msp, size_t size);
/* msMallocAt on the global mspace. */
VELMO_API void *gsMallocAt(size_t size, CallSite site);
/* msMallocAt on the global mspace, with the caller as the call site. */
VELMO_API void *gsMalloc(size_t size);

/* n_elements * elem_size bytes from msp, zeroed; an overflowing product
 * fails. */
VELMO_API void *msCallocAt(mspace msp, size_t n_elements, size_t elem_size, CallSite site);
/* msCallocAt with the caller as the call site. */
VELMO_API void *msCalloc(mspace msp, size_t n, size_t size);
/* msCallocAt on the global mspace. */
VELMO_API void *gsCallocAt(size_t n, size_t size, CallSite site);
/* msCallocAt on the global mspace, with the caller as the call site. */
VELMO_API void *gsCalloc(size_t n, size_t size);

/* Resizes oldmem, a block of msp, to bytes: in place when it can, else
 * moves the contents to a new block. NULL oldmem allocates; on failure NULL
 * is returned and the old block stays valid. */
VELMO_API void *msReallocAt(mspace msp, void *oldmem, size_t bytes, CallSite site);
/* msReallocAt with the caller as the call site. */
VELMO_API void *msRealloc(mspace msp, void *ptr, size_t newsize);
/* msReallocAt on the global mspace. */
VELMO_API void *gsReallocAt(void *mem, size_t newsize, CallSite site);
/* msReallocAt on the global mspace, with the caller as the call site. */
VELMO_API void *gsRealloc(void *mem, size_t newsize);

/* A block aligned to alignment (rounded up to a power of two). */
VELMO_API void *msMemalignAt(mspace msp, size_t alignment, size_t bytes, CallSite site);

/* Gives ptr, a block of msp, back to it. NULL does nothing. The site is
 * ignored. */
VELMO_API void msFreeAt(mspace msp, void *ptr, CallSite site);
/* msFreeAt without a site. */
VELMO_API void msFree(mspace msp, void *ptr);
/* msFreeAt on the global mspace. */
VELMO_API void gsFreeAt(void *mem, CallSite site);
/* msFreeAt on the global mspace, without a site. */
VELMO_API void gsFree(void *ptr);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_MSMALLOC_H */
