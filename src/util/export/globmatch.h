// SPDX-License-Identifier: Apache-2.0
/*
 * globmatch.h - names matched against glob patterns, and ordered sets of
 * patterns that accept, reject or force a name.
 *
 * In a pattern "*" matches any run of bytes, the empty run included, and a
 * row of stars acts as one; every other byte ("?", "[" and "\" included)
 * matches only itself, case distinguished. A match uses up the whole
 * pattern and the whole text. Every text is a valid pattern.
 *
 * A name may be given as several strings with a separator byte at each
 * boundary (0: the strings are joined directly); the pattern is matched
 * against their concatenation without building it, and a star runs across
 * boundaries. Matching allocates nothing, recurses nowhere, and takes time
 * at most proportional to the pattern length times the text length.
 *
 * Matching only reads its arguments and the set, so any number of threads
 * may match against one set at once. Creating and freeing a set must not
 * overlap with its use.
 */
#ifndef VELMO_GLOBMATCH_H
#define VELMO_GLOBMATCH_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* The verdict of a pattern set on a name. */
typedef enum MatchType {
    REJECT = -1,
    NOMATCH = 0,
    MATCH = 1,
    FORCE = 2
} MatchType;

typedef struct pattern {
    const char *str; /* the pattern, sign removed */
    MatchType type;
} pattern;

/* The patterns in the order written. The records and copies of their texts
 * live in one block of the global mspace; an empty set has no block and a
 * count of 0. */
typedef struct patternset {
    pattern *patterns;
    u4 num_patterns;
} patternset;

/* Whether pattern matches s. */
VELMO_API bool globMatch(const char *pattern, const char *s);
/* Whether pattern matches the n_strs (at least 1) strings strs joined with
 * the n_strs - 1 bytes of separators. */
VELMO_API bool globMatchArray(const char *pattern, const char *const *strs, u4 n_strs,
                              const char *separators);
/* As globMatchArray, the strings and separators given as n (at least 1)
 * pairs of a string and a separator passed as an int (converted to an
 * unsigned char); the separator of the last pair is ignored. */
VELMO_API bool globMatchList(const char *pattern, u4 n, ...);

/* Parses str into *dst: patterns separated by runs of blanks and commas; a
 * leading "+" makes a pattern FORCE, a leading "-" REJECT, any other is
 * MATCH. A separator at either end gives an empty pattern there, which
 * matches only the empty name. NULL or "" gives the empty set. Returns 0,
 * or -1 with *dst the empty set when memory runs out or the text holds more
 * patterns than a set can count. */
VELMO_API s4 patternSetCreate(patternset *dst, const char *str);
/* The type of the first pattern of ps that matches the name, NOMATCH when
 * none does; the name given as for globMatch, globMatchArray and
 * globMatchList. */
VELMO_API MatchType patternSetMatch(const patternset *ps, const char *str);
/* patternSetMatch for the name that globMatchArray matches: the n_strs
 * strings joined by their separators. */
VELMO_API MatchType patternSetMatchArray(const patternset *ps, const char *const *strs,
                                         u4 n_strs, const char *separators);
/* patternSetMatch for the name that globMatchList matches: n pairs of a
 * string and a separator. */
VELMO_API MatchType patternSetMatchList(const patternset *ps, u4 n, ...);
/* Frees the set's block and makes *p the empty set; an empty set is left
 * alone. */
VELMO_API void patternSetFree(patternset *p);

VELMO_EXTERN_C_END

#endif /* VELMO_GLOBMATCH_H */
