// SPDX-License-Identifier: Apache-2.0
/*
 * json_internal.h - the state of one parse of the JSON reader and what its
 * sources share: the error exit and the reading of number words.
 *
 * The record lives on the stack of the parse; the thread's stacked locals
 * point at it under jsonkey, so that jsonAbort finds the innermost parse.
 * Errors leave the parse by longjmp to the frame that set jmp; the frames
 * in between hold plain data only.
 *
 * The line of an error is not kept while reading: it is one more than the
 * newlines before the place where reading stood, counted when a message is
 * written. Tokens that are read successfully hold no newline, so for an
 * error found at a token, or an abort from the callback of its event, that
 * place is prev; only a quoted string that fails at or after a newline it
 * has read names a later one.
 */
#ifndef VELMO_JSON_INTERNAL_H
#define VELMO_JSON_INTERNAL_H

#include <setjmp.h>

#include "json.h"
#include "osal_types.h"

#define JSON_STATIC_BUFFER_SIZE 256
#define JSON_KEPT_RUNS 16

typedef struct json {
    jmp_buf jmp;        /* where every error jumps to */
    const char *text;   /* the first byte of the text: lines count from here */
    const char *prev;   /* the token being read, or the significant character
                           looked at last: the error context; NULL before */
    json_cb callback;
    void *arg;
    char *errbuf;
    u8 errlen;
    char *buffer;       /* static_buf, or a heap block once a value outgrew it */
    u8 used;            /* bytes in buffer, the terminator included once done */
    u8 size;            /* capacity of buffer */
    char static_buf[JSON_STATIC_BUFFER_SIZE];
    const char *end;    /* the terminator of the text */
    u4 depth;           /* open objects and arrays */
    u1 indent[JSON_KEPT_RUNS];        /* length of each kept run, 0: none */
    u1 indent_run[JSON_KEPT_RUNS][16]; /* runs of blanks seen before tokens
                                          of each depth (modulo the count) */
    u8 objects[JSON_MAX_DEPTH / 64]; /* bit d set: level d + 1 is an object */
} json;

VELMO_EXTERN_C_BEGIN

/* The key of the parse records on the thread's stacked locals. */
extern VELMO_HIDDEN const char jsonkey;

/* Ends the parse p with the message fmt: writes it into p's error buffer
 * followed by ", line N, \"context\"" (N counting the newlines before read,
 * the context running from prev to the end of its line; no suffix when prev
 * is not set), then jumps back to the parse. */
VELMO_HIDDEN void json_fail_at(json *p, const char *read, const char *fmt, ...)
    __attribute__((noreturn, format(printf, 3, 4)));

/* json_fail_at with reading standing at prev. */
VELMO_HIDDEN void json_fail(json *p, const char *fmt, ...)
    __attribute__((noreturn, format(printf, 2, 3)));

/* Reads length bytes of text (text[length] is 0) as jsonParse does; a zero
 * byte inside fails the UTF-8 check like any other invalid byte. */
VELMO_HIDDEN int json_parse_text(const char *text, size_t length, json_cb cb,
                                 void *arg, char *errbuf, u8 errlen);

/* What an unquoted word other than false, true and null means. */
typedef enum JsonWord {
    JSON_WORD_STRING,       /* not a number: the word itself */
    JSON_WORD_INTEGER,      /* *value holds int_value */
    JSON_WORD_FLOAT,        /* *value holds double_value */
    JSON_WORD_OUT_OF_RANGE, /* a number beyond the range of a double */
    JSON_WORD_NO_MEMORY     /* no memory to read it with */
} JsonWord;

/* The powers of ten that are exact doubles: 1e0 to 1e22. */
#define JSON_MAX_EXACT_POWER 22
static constexpr double json_exact_powers_of_ten[JSON_MAX_EXACT_POWER + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* Classifies the word of length bytes (no terminator needed). */
VELMO_HIDDEN JsonWord json_number_word(const char *word, size_t length,
                                       JSONVal *value);

VELMO_EXTERN_C_END

#endif /* VELMO_JSON_INTERNAL_H */
