// SPDX-License-Identifier: Apache-2.0
/*
 * logging_funcs.h - the test every log site makes before it prints.
 *
 * A log site reads its module's level from its own library's _logLevels
 * and calls the front end only when the level allows the message. The test
 * is one relaxed load and one compare (a plain load on x86-64): levels may
 * be changed by other threads at any time, and a site sees the new value
 * at its next test. The message's arguments are evaluated only when the
 * message is printed.
 */
#ifndef VELMO_LOGGING_FUNCS_H
#define VELMO_LOGGING_FUNCS_H

#include <stdarg.h>

#include "logging_types.h"

VELMO_EXTERN_C_BEGIN

extern VELMO_HIDDEN MsgLevel _logLevels[] VELMO_LOG_PRIVATE_NAME(_logLevels);

/* The current level of module (a LogModule of the calling library). */
static inline MsgLevel logGetMsgLevel(int module)
{
    return __atomic_load_n(&_logLevels[module], __ATOMIC_RELAXED);
}

/* True when module prints messages of level. */
static inline bool logEnabled(int module, MsgLevel level)
{
    return logGetMsgLevel(module) >= level;
}

/* Stores a module level so that concurrent log sites read it race-free. */
static inline void logStoreMsgLevel(MsgLevel *slot, MsgLevel level)
{
    __atomic_store_n(slot, level, __ATOMIC_RELAXED);
}

/* ---- Printing (libvelutil) ----------------------------------------------
 * The printing entry points print unconditionally: the log site has
 * already decided that the message is wanted. A line is the decorations
 * selected by the decoration word, each in brackets, one blank when the word
 * is not 0, the message cut to 1022 characters, and a newline unless the
 * message ends in one. It reaches the module's stream with one write and is
 * flushed at once: whole, through interrupted and short writes, or, when
 * the write fails (a full disk), not at all in a log file. Printing leaves
 * the caller's last error as it was. */

/* As _logforceprintv, with decorations instead of the module's own word.
 * module is an index into loggers' table. */
VELMO_API void _logforceprintdecorationsv(logger *loggers, int module,
                                          MsgLevel level, s4 decorations,
                                          const char *fmt, va_list args)
    __attribute__((format(printf, 5, 0)));
/* The variadic form of _logforceprintdecorationsv. */
VELMO_API void _logforceprintdecorations(logger *loggers, int module,
                                         MsgLevel level, s4 decorations,
                                         const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* Formats into buf with *bytesLeft bytes as the bound (always terminated;
 * nothing written when *bytesLeft is 0), lowers *bytesLeft by the bytes
 * written and returns the position of the terminator. For decorators. */
VELMO_API char *log_sprintf(char *buf, u8 *bytesLeft, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- The registry (libvelutil) -------------------------------------------
 * The pair (l, module) selects modules: l NULL means every module of every
 * registered table (module is ignored); l with LOG_ALL_MODULES (-1) every
 * module of l; l with an index that one module. The modules that a selected
 * module links to are selected with it. */

/* Sets the message level of the selected modules; their log sites test it
 * at their next message. */
VELMO_API void _log_set_msglevel(logger *l, int module, MsgLevel level);
/* Sets the sanity level of the selected modules. */
VELMO_API void _log_set_sanitylevel(logger *l, int module, SanityLevel level);
/* Sets the given bits in the decoration word of the selected modules. */
VELMO_API void _log_set_decorations(logger *l, int module, u4 decorations);
/* Clears the given bits in the decoration word of the selected modules. */
VELMO_API void _log_clear_decorations(logger *l, int module, u4 decorations);
/* The decoration word of entry module of l itself (no link followed). */
VELMO_API u4 _log_get_decorations(logger *l, int module);
/* The module's names: the name, then the alias; *pcount is 2 when there is
 * an alias, else 1. */
VELMO_API const char **_log_get_aliases(logger *l, int module, s4 *pcount);

/* Every module of every table back to its table's default level
 * (msg_default). */
VELMO_API void logResetMsgLevels(void);
/* Every module of every table back to its table's default sanity level
 * (sanity_default). */
VELMO_API void logResetSanityLevels(void);

/* Writes one line per selected module that follows no other, sorted by
 * name: "\t<name>[ (<alias>)]: level=<L>, decorations=<hex>, sanity=<S>". */
VELMO_API void _log_do_print_moduleinfo(logger *l, int module, log_output out);

/* A walk over selected modules: tables newest first, modules in index
 * order, each followed by the chain it links to. The walk holds the
 * registry's lock for reading from its start until logiter_destroy, so the
 * list cannot change under it. */
typedef struct logiter {
    logger *log;     /* current table */
    logmodule *link; /* next module of a link chain, or NULL */
    bool all;        /* walk every registered table */
    u8 low;          /* next index of the current table */
    u8 high;         /* end of the range in the current table */
} logiter;

/* Stores the next module in *pm; false at the end of the walk. */
VELMO_API bool logiter_next(logiter *iter, logmodule **pm);
/* Ends the walk and releases the registry's lock. */
VELMO_API void logiter_destroy(logiter *iter);

/* ---- Configuration (libvelutil) ----------------------------------------
 * Four option strings, each a comma-separated list walked as argument
 * items (name or name=value, the value possibly quoted), applied item by
 * item; the items before a failing one keep their effect. A name is taken
 * as a module (or alias) first, with regard to case; level and sanity
 * names are matched without. Error texts go into errbuf, cut to errlen
 * bytes (nothing is written for errlen 0 or a NULL errbuf).
 *
 * Message levels: "module=LEVEL" (the module and the modules linked to
 * it), "module" (INFO), "LEVEL" (every module). An empty or NULL list sets
 * the modules flagged is_default to INFO. Sanity levels likewise, with
 * CHECK for a bare module; an empty list sets every module to CHECK. Log
 * files: "module=file", "file" (every module); "stdout", "stderr" and
 * ">module" (the stream that module has now) name streams; an empty list
 * changes nothing. warn_deprecated, when given, receives the text about a
 * deprecated module name that is still accepted (by default it is printed
 * under "util" as a warning). Each returns 0, or -1 for the first failing
 * item. */
VELMO_API int logParseMsgLevelsEx(const char *args, char *errbuf, u8 errlen,
                                  s4 (*warn_deprecated)(const char *message));
/* The sanity-level string: "module=LEVEL", "module" (CHECK), "LEVEL"
 * (every module) with the names NONE, MINIMAL, CHECK, DEBUG and TRACE; an
 * empty or NULL list sets every module to CHECK. 0, or -1 for the first
 * failing item. */
VELMO_API int logParseSanityLevelsEx(const char *args, char *errbuf, u8 errlen,
                                     s4 (*warn_deprecated)(const char *message));
/* The log-file string: "module=file", "file" (every module), where
 * "stdout", "stderr" and ">module" name streams; a file is created or
 * truncated when first named, shared by every module routed to it and
 * closed when its last module leaves it. An empty or NULL list changes
 * nothing. 0, or -1 for the first failing item ("Could not open stream
 * '%s'" when a file cannot be opened). */
VELMO_API int logParseLogFilesEx(const char *args, char *errbuf, u8 errlen,
                                 s4 (*warn_deprecated)(const char *message));

/* Replaces the decorations of every module by those named in args
 * (LEVEL, MODULE, TIMESTAMP, MILLIS, NANOS, OSTHREADID, PID, or a table's
 * extended decorator; without regard to case; values are ignored). An
 * empty or NULL list means MODULE, TIMESTAMP and PID. The list is kept and
 * applied to every table registered later. 0, or -1 at the first name that
 * is no decoration (the names before it stay applied) or when the list
 * cannot be walked or kept. */
VELMO_API int logParseLogDecorations(const char *args);

/* As logParseLogDecorations for the modules of the_logger only (every
 * table when NULL), without keeping the list. */
VELMO_API int apply_log_decorations(logger *the_logger, const char *args);

/* Sets, on every module of l (not on the modules of other tables they link
 * to), the bit of l's extended decorator named token (without regard to
 * case); false when l has none of that name. */
VELMO_API bool apply_extended_log_decorations(logger *l, const char *token);

VELMO_EXTERN_C_END

/* The log site: LOG_MSG(DBG_OSAL, MSG_WARN, "format %d\n", value).
 * Requires the library's logging_static_gen.h for _loggers. */
#define LOG_MSG(module, level, ...)                                   \
    do {                                                              \
        if (logEnabled((module), (level)))                            \
            _logforceprint(&_loggers, (module), (level), __VA_ARGS__); \
    } while (0)

#endif /* VELMO_LOGGING_FUNCS_H */
