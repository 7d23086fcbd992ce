// SPDX-License-Identifier: Apache-2.0
/*
 * logging_internal.h - the parts of the logging system that libvelutil
 * shares between its sources: the line builder, the registry's lookup and
 * iteration, and the counted log streams.
 *
 * Locks: the registry list is guarded by a reader-writer spin lock held for
 * reading by every walk and for writing only while a table is prepended;
 * the open log files by another, always taken for writing; each module's
 * stream by the module's own lock word. A module lock is released before
 * the streams lock is taken, except in redirect_logmodule, which counts the
 * stream it reads while holding the source module's lock for reading; no
 * path takes a module lock while holding the streams lock.
 */
#ifndef VELMO_LOGGING_INTERNAL_H
#define VELMO_LOGGING_INTERNAL_H

#include <stdarg.h>

#include "util_internal.h"

VELMO_EXTERN_C_BEGIN

/* ---- Line builder ------------------------------------------------------ */

/* Bytes all standard decorations of one line may use together. */
#define LOG_DECORATION_BUDGET 100
/* Longest message text of one line, without its terminator. */
#define LOG_MESSAGE_MAX 1022

/* Builds one line for module m of loggers with decoration word d and writes
 * it to m's stream (see logging_funcs.h). args NULL: fmt is plain text,
 * printed literally. */
VELMO_HIDDEN void logprint(logger *loggers, logmodule *m, u4 d, MsgLevel level,
                           const char *fmt, va_list *args);

/* Writes the len bytes of a line to out whole, or not at all (a failed
 * write leaves no part of the line in a log file; see logging_write.cpp).
 * The caller holds out's lock (flockfile). */
VELMO_HIDDEN void log_write_line(log_output out, const char *line, size_t len);

/* Formats fmt with *args (or copies fmt as plain text when args is NULL)
 * into buf, at most max bytes with the terminator, and returns the position
 * of the terminator. max 0 writes nothing and returns buf; after a
 * formatting error the text ends where the formatter stopped. */
VELMO_HIDDEN char *log_vsnprintf(char *buf, u8 max, const char *fmt,
                                 va_list *args);

/* The printed name of a level or sanity level; a value outside the table
 * gives "?" rather than a read past it. */
VELMO_HIDDEN const char *log_msglevel_name(s4 level);
VELMO_HIDDEN const char *log_sanitylevel_name(s4 level);

/* ---- Registry ---------------------------------------------------------- */

/* The callbacks of one configuration option (used by its parser); a lookup
 * considers deprecated names only when it is given one. */
typedef struct parse_callback {
    s4 (*cb_ok)(logger *l, u8 module, const char *value, char *errbuf,
                u8 errlen);
    s4 (*cb_not_module)(const char *name, const char *value, char *errbuf,
                        u8 errlen);
    s4 (*cb_deprecated)(const char *message);
} parse_callback;

/* Finds a module by name or alias in the registered tables, newest first,
 * and with cb also by deprecated name. True with *ppl and *pmindex set; on
 * failure the reason goes to errbuf (cut to errlen, none when NULL). Reads
 * the list without the lock: tables are only ever prepended, whole. */
VELMO_HIDDEN bool find_logmodule(const parse_callback *cb, const char *name,
                                 logger **ppl, u8 *pmindex, char *errbuf,
                                 u8 errlen);

/* Starts a walk over (l, m) and takes the registry lock for reading; end it
 * with logiter_destroy. */
VELMO_HIDDEN void logiter_init(logiter *iter, logger *l, int m);

/* Orders modules by name (strcmp), for qsort-like use. */
VELMO_HIDDEN bool compare_module(const logmodule *a, const logmodule *b);

/* Set by the log configuration (a releasing store) once it has stored a
 * default decoration list: applies that list to a table registered
 * afterwards. NULL until then, and registration then leaves the
 * decorations as built. */
extern VELMO_HIDDEN void (*log_apply_default_decorations)(logger *log);

/* The lock of the list of tables: held for reading by every walk (walks
 * may nest), for writing only while a table is prepended. */
extern VELMO_HIDDEN volatile s4 loggers_lock;

/* The newest registered table; the older ones follow through next. */
VELMO_HIDDEN logger *log_newest_table(void);

/* ---- Streams ----------------------------------------------------------- */

/* "stdout" and "stderr" give the standard streams, never counted or
 * closed. Any other name opens (and truncates) the file, or finds it open
 * under this or another path, and counts one hold for the caller, who gives
 * it back with release_stream once its modules are attached. NULL when the
 * file cannot be opened or its path is too long; nothing is created then
 * unless the file could be opened. */
VELMO_HIDDEN log_output register_stream(const char *filename);

/* Counts one more holder of f; nothing for a stream without record. */
VELMO_HIDDEN void use_stream(log_output f);

/* Gives back one hold of f, closing it with its last holder. */
VELMO_HIDDEN void release_stream(log_output f);

/* Points module to at f and gives back its old stream's hold. The caller
 * has counted f for to. */
VELMO_HIDDEN void set_stream(logmodule *to, log_output f);

/* Points to at the stream from writes to now, counted for to. */
VELMO_HIDDEN void redirect_logmodule(logmodule *from, logmodule *to);

VELMO_EXTERN_C_END

#endif /* VELMO_LOGGING_INTERNAL_H */
