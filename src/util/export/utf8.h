// SPDX-License-Identifier: Apache-2.0
/*
 * utf8.h - validation of UTF-8 as the Java Native Interface writes it
 * (modified UTF-8): units of one to three bytes, surrogate halves allowed
 * alone or paired, the two-byte form of 0 allowed, no zero byte, no
 * four-byte sequences. It says only yes or no, not where the fault is.
 */
#ifndef VELMO_UTF8_H
#define VELMO_UTF8_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* True when the length bytes at buffer are valid. With relax, over-long
 * two- and three-byte forms are valid too. An empty range is valid. */
VELMO_API bool utf8_validate(const u1 *buffer, size_t length, bool relax);

VELMO_EXTERN_C_END

#endif /* VELMO_UTF8_H */
