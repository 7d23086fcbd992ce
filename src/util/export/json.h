// SPDX-License-Identifier: Apache-2.0
/*
 * json.h - a streaming, callback-driven JSON reader.
 *
 * JSON text, from a string or a file, is read as a stream of typed events
 * (object and array boundaries, keys, scalar values) handed to a callback;
 * nothing is built in memory. The text must be valid UTF-8 (modified UTF-8
 * as utf8_validate accepts it, without four-byte sequences), and the reader
 * takes more than strict JSON: unquoted words as keys and values, single
 * quotes, "=" for ":", ";" for "," between members, trailing and repeated
 * commas, blank-separated array values, and comments of both slash forms
 * (two comments with nothing between them are skipped where a key or a
 * value starts, not before a ":" or after a member). The top level must be
 * an object or an array; text after it is not read.
 *
 * Errors: the first one ends the parse with one message in the caller's
 * buffer, the line number and the rest of that line from the place of the
 * error ("Unexpected char, line 1, \"1}\""). A callback may end the parse
 * the same way with jsonAbort. Events delivered before an error stand.
 * The messages of the reader:
 *   "Illegal UTF8 text stream"   the text is not valid UTF-8 (this one
 *                                alone has no line or context)
 *   "Object must start with '{'" the top level is no object or array
 *   "Object must end with '}'"   the text ends inside an object
 *   "Unexpected char"            a key is not followed by ":" or "="
 *   "Bad character"              a member is not followed by ",", ";", "}"
 *   "Missing value"              no key or value where one must be, also
 *                                the text ending inside an array
 *   "Unterminated string"        a quoted string meets a newline, a
 *                                carriage return or the end of the text
 *   "Bad escape sequence"        a backslash before anything but b, f, n,
 *                                r, t, u, x
 *   "Bad format number"          a backslash-u (backslash-x) escape whose
 *                                next 4 (2) characters are no hex digits
 *   "Unexpected end of input"    the text ends inside such an escape
 *   "Number out of range"        a number word beyond the range of a double
 *   "Nesting too deep"           more than JSON_MAX_DEPTH levels
 *   "Out of memory"              a value or a number word found no memory
 * and those of jsonParseFile and jsonAbort, below.
 *
 * Not promised: strict JSON validation, or numbers as strict JSON defines
 * them. A word with "." or a lower-case "e" that is wholly a decimal number
 * is a JSON_FLOAT; a word that is wholly a C integer (decimal, "0x" hex,
 * octal with a leading 0, optionally signed) a JSON_INTEGER, or a JSON_FLOAT
 * of its value beyond the signed 64-bit range; any other word a JSON_STRING.
 * Number words read the same in every locale.
 */
#ifndef VELMO_JSON_H
#define VELMO_JSON_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

typedef enum JSONType {
    JSON_NONE = 0, /* never sent */
    JSON_ARRAY_BEGIN = 1,
    JSON_ARRAY_END = 2,
    JSON_OBJECT_BEGIN = 3,
    JSON_OBJECT_END = 4,
    JSON_INTEGER = 5,
    JSON_FLOAT = 6,
    JSON_NULL = 7,
    JSON_TRUE = 8,
    JSON_FALSE = 9,
    JSON_STRING = 10,
    JSON_KEY = 11,
    JSON_MAX = 12 /* the count */
} JSONType;

/* The value of an event. A string is modified UTF-8: the code point 0 is
 * the two bytes C0 80, so the bytes hold no zero before the terminator that
 * follows them (not counted in length). */
typedef union JSONVal {
    s8 int_value;        /* JSON_INTEGER */
    double double_value; /* JSON_FLOAT */
    struct {
        const char *utf8;
        u8 length;
    } str;               /* JSON_STRING, JSON_KEY */
} JSONVal;

/* Receives every event. val is NULL for the events without a value (array
 * and object boundaries, null, true, false); a string's bytes are valid only
 * during the call that receives them. */
typedef void (*json_cb)(JSONType type, const JSONVal *val, void *arg);

/* Objects and arrays nest at most this deep (the top level counts as 1);
 * one more fails with "Nesting too deep". */
#define JSON_MAX_DEPTH 1024

/* Reads the zero-terminated text str, calling cb with arg for every event.
 * 0 when the top-level object or array was read to its end, -1 after an
 * error, whose message is then in errbuf (cut to errlen bytes and
 * terminated; nothing is written when errbuf is NULL or errlen 0). On
 * success errbuf is left as it was. A callback may start a parse of its
 * own; parses on different threads are independent. */
VELMO_API int jsonParse(const char *str, json_cb cb, void *arg, char *errbuf,
                        u8 errlen);

/* As jsonParse on the whole content of the file path; -1 also when the file
 * cannot be opened, sized, allocated for or read ("Could not open %s",
 * "Too large file: %s", "Could not allocate %lu%sB bytes", "Could not read
 * %s", without line or context). A zero byte in the file fails the UTF-8
 * check. */
VELMO_API int jsonParseFile(const char *path, json_cb cb, void *arg,
                            char *errbuf, u8 errlen);

/* Ends the innermost parse running on the calling thread with the message
 * fmt (followed by the line and context), from inside one of its callbacks:
 * that jsonParse returns -1. Never returns. The jump leaves the callback's
 * frames at once, so they must hold nothing that needs to be released.
 * Called outside a parse, it reports a failed assertion. */
VELMO_API void jsonAbort(const char *fmt, ...)
    __attribute__((noreturn, format(printf, 1, 2)));

VELMO_EXTERN_C_END

#endif /* VELMO_JSON_H */
