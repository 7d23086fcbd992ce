// SPDX-License-Identifier: Apache-2.0
/*
 * utf16_internal.h - conversion between the UTF-16 text of Java strings and
 * standard UTF-8, for the Java natives.
 *
 * Java hands strings to native code as UTF-16 units, and the only byte form
 * it offers is its own modified UTF-8 (a character outside the basic plane
 * as two three-byte halves, U+0000 as two bytes). Log files and module
 * names are standard UTF-8, so the natives convert themselves. What cannot
 * be written as standard UTF-8 in a C string becomes U+FFFD: a surrogate
 * half without its partner, and U+0000, which would end the text early.
 * Nothing here allocates.
 */
#ifndef VELMO_UTF16_INTERNAL_H
#define VELMO_UTF16_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* The replacement character U+FFFD in UTF-8, and its length. */
#define UTF16_REPLACEMENT_UTF8 "\xef\xbf\xbd"
#define UTF16_REPLACEMENT_UTF8_LEN 3

/* Writes units[0, count) as standard UTF-8 at out, whole characters only,
 * at most max bytes and no terminator, and stops before the first
 * character that does not fit. With more set the text goes on after count,
 * so a high surrogate in the last unit is left for the next call (its low
 * half may follow). *consumed receives the units converted; the result is
 * the bytes written. */
VELMO_HIDDEN size_t utf16_to_utf8(const uint16_t *units, size_t count, bool more,
                                  char *out, size_t max, size_t *consumed);

/* Decodes len bytes of standard UTF-8 at text into UTF-16 units at out,
 * which needs room for len units (no character takes more units than
 * bytes). A byte that does not start a valid shortest-form sequence of a
 * scalar value becomes U+FFFD on its own. Returns the units written. */
VELMO_HIDDEN size_t utf8_to_utf16(const char *text, size_t len, uint16_t *out);

VELMO_EXTERN_C_END

#endif /* VELMO_UTF16_INTERNAL_H */
