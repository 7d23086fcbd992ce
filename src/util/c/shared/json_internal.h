/*
 * json_internal.h - the state of one parse of the JSON reader and what its
 * sources share: the error exit and the reading of number words.
 *
 * The record lives on the stack of the parse; the thread's stacked locals
 * point at it under jsonkey, so that jsonAbort finds the innermost parse.
 * Errors leave the parse by longjmp to the frame that set jmp; the frames
 * in between hold plain data only.
 */
#ifndef VELMO_JSON_INTERNAL_H
#define VELMO_JSON_INTERNAL_H

#include <setjmp.h>

#include "json.h"
#include "osal_types.h"

#define JSON_STATIC_BUFFER_SIZE 256

typedef struct json {
    jmp_buf jmp;        /* where every error jumps to */
    const char *pos;    /* next byte to read */
    const char *prev;   /* the character read last: error context */
    const char *mark;   /* start of the value being scanned, or NULL */
    json_cb callback;
    void *arg;
    char *errbuf;
    u8 errlen;
    char *buffer;       /* static_buf, or a heap block once a value outgrew it */
    u8 used;            /* bytes in buffer, the terminator included once done */
    u8 size;            /* capacity of buffer */
    u4 line;            /* current line, from 1 */
    char static_buf[JSON_STATIC_BUFFER_SIZE];
    const char *end;    /* the terminator of the text */
    u4 depth;           /* open objects and arrays */
    u8 objects[JSON_MAX_DEPTH / 64]; /* bit d set: level d + 1 is an object */
} json;

VELMO_EXTERN_C_BEGIN

/* The key of the parse records on the thread's stacked locals. */
extern VELMO_HIDDEN const char jsonkey;

/* Ends the parse p with the message fmt: writes it into p's error buffer
 * followed by ", line N, \"context\"" (the context running from mark, else
 * from prev, to the end of its line; no suffix when neither is set), then
 * jumps back to the parse. */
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

/* Classifies the word of length bytes (no terminator needed). */
VELMO_HIDDEN JsonWord json_number_word(const char *word, size_t length,
                                       JSONVal *value);

VELMO_EXTERN_C_END

#endif /* VELMO_JSON_INTERNAL_H */
