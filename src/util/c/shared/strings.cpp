// SPDX-License-Identifier: Apache-2.0
// Bounded formatting: the platform's vsnprintf, always terminated, with a
// cut output reported as -1 so that a result is never len or more.

#include <cstdarg>
#include <cstdio>

#include "stringutil.h"

extern "C" {

VELMO_API int velmo_util_vsnprintf(char *buf, size_t len, const char *fmt,
                                   va_list va)
{
    if (buf == nullptr || len == 0)
        return -1;
    const int n = vsnprintf(buf, len, fmt, va);
    buf[len - 1] = '\0';
    if (n < 0 || static_cast<size_t>(n) < len)
        return n;
    return -1;
}

VELMO_API int velmo_util_snprintf(char *buf, size_t len, const char *fmt, ...)
{
    va_list va;
    va_start(va, fmt);
    const int n = velmo_util_vsnprintf(buf, len, fmt, va);
    va_end(va);
    return n;
}

}  // extern "C"
