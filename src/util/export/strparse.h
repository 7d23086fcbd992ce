// SPDX-License-Identifier: Apache-2.0
/*
 * strparse.h - numbers, times and booleans read from option texts written
 * by people: sizes with suffixes (64m, 2G, 0x1000), times with units
 * (500ms, 2h) and switches (on, false).
 *
 * Every conversion takes a terminated text and an output pointer and
 * returns true on success. On failure the output is left as it was and,
 * when error_msg is not NULL, *error_msg receives one of the constant
 * texts below. No state is kept; every function is reentrant.
 *
 * Integer texts: optional leading white space, one optional sign ('-' only
 * where the type is signed, '+' anywhere), then either "0x"/"0X" and
 * hexadecimal digits, or decimal digits. A decimal number directly followed
 * by 'h' or 'H' is read as hexadecimal ("10h" is 16). One size suffix may
 * follow: k/K (2^10), m/M (2^20), g/G (2^30); characters after it are not
 * looked at ("10kb" is 10240). A value marked hexadecimal keeps the full bit
 * pattern of its type ("0xFFFFFFFF" is -1 as an int). Values that do not fit
 * the type, before or after the suffix, fail with "number out of range".
 *
 * Error texts:
 *   "negative value not allowed"   a '-' where the type is unsigned
 *   "could not parse number"       no digits where a number must start, a
 *                                  hexadecimal digit in a decimal number
 *                                  where hexadecimal is not allowed, or an
 *                                  empty or blank text
 *   "illegal suffix"               a character after the number that is
 *                                  not a size suffix
 *   "number out of range"          the value does not fit the type
 *   "illegal floating point value" no finite floating-point number
 *   "unit required"                a time other than 0 without a unit
 *   "illegal unit"                 a time unit that is not known
 *   "syntax error"                 no integer at the start of a time
 *   "illegal boolean value"        none of the boolean words
 */
#ifndef VELMO_STRPARSE_H
#define VELMO_STRPARSE_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* Sizes and unsigned integers: decimal unless marked hexadecimal. A size
 * ("64m", "0x1000"). */
VELMO_API bool strToSuffixSize(const char *str, size_t *value, const char **error_msg);
/* An unsigned 64-bit integer. */
VELMO_API bool strToSuffixULong(const char *str, u8 *value, const char **error_msg);
/* An unsigned 32-bit integer. */
VELMO_API bool strToSuffixUInt(const char *str, u4 *value, const char **error_msg);

/* Signed integers: a negative value may reach the type's minimum. A signed
 * 64-bit integer. */
VELMO_API bool strToSuffixLong(const char *str, s8 *value, const char **error_msg);
/* A signed 32-bit integer ("12k" is 12288). */
VELMO_API bool strToSuffixInt(const char *str, int *value, const char **error_msg);

/* An address: unsigned, and bare hexadecimal digits are read as
 * hexadecimal ("7fff0000"); a text of decimal digits only is decimal. */
VELMO_API bool strToSuffixAddress(const char *str, void **value, const char **error_msg);

/* A decimal floating-point number in the C locale's syntax (whatever the
 * process locale), optionally followed by a size suffix ("1.5k" is
 * 1536.0). Hexadecimal floats, infinities, NaNs and results that are not
 * finite fail. */
VELMO_API bool strToSuffixDouble(const char *str, double *value, const char **error_msg);

/* A decimal signed integer, optional white space, and a time unit of at
 * most two characters: ns, us, ms, s, m (minutes), h, d; lower case only.
 * Characters after the unit's first two are not looked at ("5msec" is
 * 5 ms, "5min" fails). 0 needs no unit. The result is in nanoseconds. */
VELMO_API bool strToSuffixNanoTime(const char *str, nanotime *pvalue, const char **error_msg);

/* True for "", "1", "true", "on"; false for "0", "false", "off"; the words
 * in any case. */
VELMO_API bool strToBool(const char *str, bool *value, const char **error_msg);

/* The multiplier of a size suffix character (k, m, g in either case).
 * Any other character returns false and leaves *multiplier alone. */
VELMO_API bool strSuffixToMultiplier(char suffix, u8 *multiplier);

/* True when prefix is a prefix of instr; an empty prefix always is. */
VELMO_API bool strStartsWith(const char *instr, const char *prefix);

/* Stores str through sub1 and NULL through sub2; when str holds at, its
 * first occurrence is overwritten with a terminator and the text after it
 * is stored through sub2 (an at of '\0' never splits). Returns 0. */
VELMO_API int strSplitAt(char *str, char **sub1, char **sub2, char at);

VELMO_EXTERN_C_END

#endif /* VELMO_STRPARSE_H */
