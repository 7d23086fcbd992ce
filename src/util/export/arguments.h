// SPDX-License-Identifier: Apache-2.0
/*
 * arguments.h - option strings: lists of items separated by a delimiter
 * (a comma by default), each a bare name or name=value, where a value may
 * be quoted with ' or " so that it can hold the delimiter.
 *
 * The walk (argIter...) works in place on the caller's text and never
 * reads outside [args, args + len): the text need not be terminated. No
 * white space is trimmed; empty items make no items; an unclosed quote
 * takes the rest of the list; backslashes before a quote keep it inside
 * the value and stay in it (nothing is unescaped). Malformed lists do not
 * fail: every text yields items.
 *
 * Conversion (argConvert...) reads one value text as one of the ArgType
 * types with the readers of strparse.h; argCheckBounds compares a value
 * with a minimum and a maximum and words the message.
 *
 * Declarations (argAdd...) bind options to the caller's variables; argParse
 * matches every item by name or alias, converts it into its variable and
 * counts it, and reports the first unknown, repeated, unparsable or missing
 * option with one message. One thread per walk and per parse record.
 */
#ifndef VELMO_ARGUMENTS_H
#define VELMO_ARGUMENTS_H

#include "arguments_types.h"

VELMO_EXTERN_C_BEGIN

/* ---- Walking a list ---------------------------------------------------- */

/* Starts a walk over the len bytes at args, skipping leading delimiters. */
VELMO_API void argIterInit(ArgIterP iter, const char *args, size_t len, char delim);

/* argIterInit over a terminated text with the delimiter ','. */
VELMO_API void argIterInitDefault(ArgIterP iter, const char *args);

/* True when no item is left. */
VELMO_API bool argIterDone(ArgIterP iter);

/* Sets name, n_len, value and v_len to the next item and moves past it and
 * past the delimiters after it. A bare name has an empty value. Called when
 * the walk is done, it returns an empty item at end. */
VELMO_API void argIterNext(ArgIterP iter);

/* The next item as two terminated copies from the global mspace, which the
 * caller frees with gsFree. False at the end of the list, and also when a
 * copy could not be allocated (the item is consumed all the same:
 * argIterDone tells the two apart). */
VELMO_API bool argIterGetNext(ArgIterP iter, char **pname, char **pvalue);

/* ---- Converting values ------------------------------------------------- */

/* Reads the terminated text str as type into the matching member of *v.
 * TYPE_pcchar stores str itself. On failure returns false, leaves *v alone
 * and stores the reader's message (or "unknown type") through error_msg
 * when it is not NULL. */
VELMO_API bool argConvert2(ArgType type, ArgVal *v, const char *str, const char **error_msg);

/* argConvert2, then, only on success, argCopy into the variable *a points
 * to; on failure the variable keeps its value. */
VELMO_API bool argConvert(ArgType type, ArgPtr *a, const char *str, const char **error_msg);

/* Stores the value *src holds into the variable *dst points to, with the
 * width of type. An unknown type does nothing. */
VELMO_API void argCopy(ArgType type, ArgPtr *dst, const ArgVal *src);

/* Compares *v with the minimum and maximum stored one after the other at
 * bounds (two values of the type's width). Below the minimum: writes the
 * "is less than minimum required" message into buf (cut to len) and returns
 * -1; above the maximum: the "is more than maximum allowed" message and 1;
 * else 0 with buf untouched. A NaN is below any minimum. Sizes and times
 * are printed scaled down (scaled_printfmt.h). An unknown type returns 0. */
VELMO_API int argCheckBounds(ArgType type, const ArgVal *v, const void *bounds, char *buf,
                             size_t len);

/* ---- Declaring and parsing options ------------------------------------ */

/* Declares the option name (aliases: other names separated by commas, or
 * NULL) bound to the variable v, in the caller's record arg, and appends it
 * to pa's list; flags are _required and _multiple. Declaring a record that
 * is already in the list resets it in place. Returns d, which is stored
 * nowhere: callers assign it to their variable themselves. This one is
 * for a boolean option (strToBool: a bare name is true). */
VELMO_API bool argAddbool(const char *name, argsParse *pa, argInfo *arg, bool *v, bool d,
                          const char *desc, const char *aliases, unsigned int flags);
/* As argAddbool, for a signed 32-bit option (strToSuffixInt). */
VELMO_API int argAddint(const char *name, argsParse *pa, argInfo *arg, int *v, int d,
                        const char *desc, const char *aliases, unsigned int flags);
/* As argAddbool, for a signed 64-bit option (strToSuffixLong). */
VELMO_API s8 argAdds8(const char *name, argsParse *pa, argInfo *arg, s8 *v, s8 d,
                      const char *desc, const char *aliases, unsigned int flags);
/* As argAddbool, for a floating-point option (strToSuffixDouble). */
VELMO_API double argAdddouble(const char *name, argsParse *pa, argInfo *arg, double *v,
                              double d, const char *desc, const char *aliases,
                              unsigned int flags);
/* As argAddbool, for a size option (strToSuffixSize). */
VELMO_API size_t argAddsize_t(const char *name, argsParse *pa, argInfo *arg, size_t *v,
                              size_t d, const char *desc, const char *aliases,
                              unsigned int flags);
/* As argAddbool, for an unsigned 64-bit option (strToSuffixULong). */
VELMO_API u8 argAddu8(const char *name, argsParse *pa, argInfo *arg, u8 *v, u8 d,
                      const char *desc, const char *aliases, unsigned int flags);
/* As argAddbool, for a time option in nanoseconds (strToSuffixNanoTime). */
VELMO_API nanotime argAddnanotime(const char *name, argsParse *pa, argInfo *arg, nanotime *v,
                                  nanotime d, const char *desc, const char *aliases,
                                  unsigned int flags);
/* As argAddbool, for a text option: the value itself, valid until argFree. */
VELMO_API pcchar argAddpcchar(const char *name, argsParse *pa, argInfo *arg, pcchar *v,
                              pcchar d, const char *desc, const char *aliases,
                              unsigned int flags);
/* As argAddbool, for an address option (strToSuffixAddress). */
VELMO_API pvoid argAddpvoid(const char *name, argsParse *pa, argInfo *arg, pvoid *v, pvoid d,
                            const char *desc, const char *aliases, unsigned int flags);

/* Declares ai as the fallback "*": an item no declaration matches stores
 * its name through np and, when vp is not NULL, its value through vp, and
 * parsing goes on. Returns NULL. */
VELMO_API pcchar argAddFallback(argsParse *a, argInfo *ai, pcchar *np, pcchar *vp);

/* Parses the len bytes at args, which the record copies (args may be a
 * value of a's earlier parse): every item is matched, converted into its
 * variable and counted. Stops at the first error and returns -1 with its
 * message in argError, else 0. A new parse starts afresh: the counts, and
 * what an earlier parse of a owned, are released. Texts stored into pcchar
 * variables and through the fallback point into a's copy of the text and
 * stay valid until argFree. */
VELMO_API int argParse(argsParse *a, const char *args, size_t len, char delim);

/* Clears the count elements of dest (an array of the option's type), then
 * fills them with the values of a's occurrences in the parsed text, in
 * order: the items the parse gave to a (an item that a declaration before
 * a also answers to went to that one). A value that did not convert leaves
 * its element cleared. */
VELMO_API void argGetValues(argsParse *args, argInfo *a, void *dest, size_t count);

/* The number of declarations other than the fallback. */
VELMO_API int argCount(argsParse *args);

/* The message of the last error (at most 127 characters), or "". */
VELMO_API const char *argError(argsParse *a);

/* Releases the copy of the text and the message; the declarations stay. */
VELMO_API void argFree(argsParse *a);

VELMO_EXTERN_C_END

#endif /* VELMO_ARGUMENTS_H */
