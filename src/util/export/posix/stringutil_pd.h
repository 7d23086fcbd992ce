// SPDX-License-Identifier: Apache-2.0
/*
 * stringutil_pd.h - bounded copy and case-insensitive comparison, inline in
 * every user of both libraries.
 *
 * Every output is terminated within the destination. A failed check is
 * reported through assertReport; when an assertion hook lets the report
 * return, the function carries on and still writes nothing outside dest.
 */
#ifndef VELMO_STRINGUTIL_PD_H
#define VELMO_STRINGUTIL_PD_H

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "osal.h"

VELMO_EXTERN_C_BEGIN

/* This header as assertion reports name it. */
#define VELMO_STRINGUTIL_FILE "src/util/export/posix/stringutil_pd"

/* The bytesToCopy of velmo_util_strncpy_s that asks for as much as fits. */
#define VELMO_COPY_ALL SIZE_MAX

/* Copies at most destSize - 1 bytes of src into dest, fills the rest of
 * them with zeros and terminates dest. A longer src is cut. destSize 0 is
 * an assertion and writes nothing. */
static inline void velmo_util_strncpy(char *dest, const char *src,
                                      size_t destSize)
{
    if (destSize == 0) {
        assertReport("destSize > 0", VELMO_STRINGUTIL_FILE, __LINE__,
                     "velmo_util_strncpy", NULL);
        return;
    }
    strncpy(dest, src, destSize - 1);
    dest[destSize - 1] = '\0';
}

/* Copies bytesToCopy bytes of src (fewer when src is shorter) into dest and
 * terminates it; returns true when the requested count fitted in destSize.
 * With VELMO_COPY_ALL copies as much as fits and returns true when all of
 * src did. A count that does not fit empties dest and returns false. */
static inline bool velmo_util_strncpy_s(char *dest, size_t destSize,
                                        const char *src, size_t bytesToCopy)
{
    if (bytesToCopy == 0)
        assertReport("bytesToCopy > 0", VELMO_STRINGUTIL_FILE, __LINE__,
                     "velmo_util_strncpy_s", NULL);
    if (bytesToCopy < destSize) {
        velmo_util_strncpy(dest, src, bytesToCopy + 1);
        return true;
    }
    if (bytesToCopy == VELMO_COPY_ALL) {
        velmo_util_strncpy(dest, src, destSize);
        return destSize != 0 && strlen(src) < destSize;
    }
    if (destSize != 0)
        dest[0] = '\0';
    if (bytesToCopy > destSize)
        assertReport("destSize >= bytesToCopy", VELMO_STRINGUTIL_FILE,
                     __LINE__, "velmo_util_strncpy_s", NULL);
    return false;
}

/* strcasecmp: 0 when s1 and s2 are equal ignoring ASCII case. */
static inline int velmo_util_stricmp(const char *s1, const char *s2)
{
    return strcasecmp(s1, s2);
}

VELMO_EXTERN_C_END

#endif /* VELMO_STRINGUTIL_PD_H */
