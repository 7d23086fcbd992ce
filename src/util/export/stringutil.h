// SPDX-License-Identifier: Apache-2.0
/*
 * stringutil.h - bounded formatting, exported by libvelutil. The inline
 * copy and comparison functions are in stringutil_pd.h.
 */
#ifndef VELMO_STRINGUTIL_H
#define VELMO_STRINGUTIL_H

#include <stdarg.h>

#include "stringutil_pd.h"

VELMO_EXTERN_C_BEGIN

/* vsnprintf into buf of len bytes, always terminated. Returns the number of
 * characters written, or -1 when buf is NULL, len is 0 or the output was
 * cut (buf then holds the first len - 1 characters). A result that is not
 * -1 is the index of the terminator. */
VELMO_API int velmo_util_vsnprintf(char *buf, size_t len, const char *fmt,
                                   va_list va)
    __attribute__((format(printf, 3, 0)));

/* The variadic form of velmo_util_vsnprintf. */
VELMO_API int velmo_util_snprintf(char *buf, size_t len, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

VELMO_EXTERN_C_END

#endif /* VELMO_STRINGUTIL_H */
