// SPDX-License-Identifier: Apache-2.0
/*
 * scaled_printfmt.h - sizes and times scaled down to the largest unit that
 * divides them exactly, for messages: 2147483648 bytes print as 2 and "G",
 * 1500000000 ns as 1500 and "ms". A value and its suffix come from the two
 * functions of a pair called on the same number; printed together (say
 * with "%lu%s") they mean exactly the value given, never a rounded one.
 *
 * Size suffixes: "G" (2^30), "M" (2^20), "K" (2^10), "" (bytes, also for
 * 0). Time suffixes: "s", "ms", "us", "ns"; 0 is 0 "s", and a negative time
 * stays in "ns". All functions are reentrant and keep no state.
 */
#ifndef VELMO_SCALED_PRINTFMT_H
#define VELMO_SCALED_PRINTFMT_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* x in the largest size unit that divides it exactly: x / 2^30, 2^20 or
 * 2^10, or x itself. */
VELMO_API u8 scaledownU8(u8 x);
/* The suffix that goes with scaledownU8(x): "G", "M", "K" or "". */
VELMO_API const char *scaledDownU8Suffix(u8 x);

/* The same as scaledownU8, for sizes. */
VELMO_API size_t scaledownSize(size_t x);
/* The same as scaledDownU8Suffix, for sizes. */
VELMO_API const char *scaledDownSizeSuffix(size_t x);

/* n nanoseconds in the largest time unit that divides it exactly: seconds,
 * milliseconds, microseconds or nanoseconds (a negative n stays in
 * nanoseconds). */
VELMO_API nanotime scaledownNanotime(nanotime n);
/* The suffix that goes with scaledownNanotime(n): "s", "ms", "us" or
 * "ns". */
VELMO_API const char *scaledDownNanotimeSuffix(nanotime n);

/* x / scale_factor rounded to nearest, halves up; exact for every x,
 * SIZE_MAX included. A scale_factor of 0 is reported as an assertion and
 * gives 0. */
VELMO_API size_t scaledownSizeFixed(size_t x, size_t scale_factor);

VELMO_EXTERN_C_END

#endif /* VELMO_SCALED_PRINTFMT_H */
