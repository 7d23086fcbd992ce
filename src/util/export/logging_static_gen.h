/*
 * logging_static_gen.h - turns a library's list of log modules into its
 * private log table, level arrays and printing front end.
 *
 * A library lists its modules once, in order, as an X-macro and includes
 * this header after it:
 *
 *     #define LOG_MODULES(X) \
 *         X(DBG_OSAL,   "osal",   NULL, MSG_WARN, SANITY_NONE, 3, 0) \
 *         X(DBG_TIMING, "timing", NULL, MSG_WARN, SANITY_NONE, 3, 0)
 *     #include "logging_static_gen.h"
 *
 * The columns are: LogModule constant, module name, alias (or NULL),
 * initial level, initial sanity level, decoration word, and flags
 * (LOG_MODULE_IS_DEFAULT, LOG_MODULE_IS_LINKED or 0).
 *
 * Every includer gets the LogModule enumeration and the declarations. Exactly
 * one source file of the library defines LOGGING_STATIC_GEN_DEFINE before
 * the include and so gets the definitions. These optional settings apply to
 * the table and default as shown:
 *
 *     LOG_TABLE_MAX_DECORATION_SIZE  0
 *     LOG_TABLE_NUM_OBSOLETES        0      LOG_TABLE_OBSOLETES  NULL
 *     LOG_TABLE_MSG_DEFAULT          MSG_WARN
 *     LOG_TABLE_SANITY_DEFAULT       SANITY_NONE
 *     LOG_TABLE_EXTENDED_DECORATORS  all eight slots empty
 *
 * libvelutil itself defines VELMO_BUILDING_VELUTIL: its front end calls the
 * printing entry point directly. Every other library prints through a
 * pointer that starts at the raw fallback printer and is bound to
 * libvelutil once, at load time.
 *
 * The names are private to each library, and libvelutil's carry link names
 * of their own (VELMO_LOG_PRIVATE_NAME), so that a program that links the
 * objects of several libraries statically, as white-box tests do, still
 * gets one table per library.
 */
#ifndef VELMO_LOGGING_STATIC_GEN_H
#define VELMO_LOGGING_STATIC_GEN_H

#include <stdarg.h>
#include <stdio.h>

#include "logging_funcs.h"
#include "logging_types.h"

#ifndef LOG_MODULES
#error "define LOG_MODULES(X) before including logging_static_gen.h"
#endif

#define LOG_MODULE_IS_DEFAULT 1u
#define LOG_MODULE_IS_LINKED 2u

VELMO_EXTERN_C_BEGIN

#define LOG_GEN_ENUM_(id, name, alias, level, sanity, decorations, flags) id,
typedef enum LogModule {
    LOG_ALL_MODULES = -1,
    LOG_MODULES(LOG_GEN_ENUM_)
    NumLogModules
} LogModule;
#undef LOG_GEN_ENUM_

typedef void (*log_print_function)(logger *loggers, LogModule module,
                                   MsgLevel level, const char *fmt,
                                   va_list args);
typedef void (*log_register_function)(logger *log);

extern VELMO_HIDDEN logger _loggers VELMO_LOG_PRIVATE_NAME(_loggers);
extern VELMO_HIDDEN MsgLevel _logLevels[] VELMO_LOG_PRIVATE_NAME(_logLevels);
extern VELMO_HIDDEN SanityLevel _sanityLevels[]
    VELMO_LOG_PRIVATE_NAME(_sanityLevels);

/* Prints one message of module at level, unconditionally: the caller has
 * already tested the level (logEnabled). */
VELMO_HIDDEN void _logforceprint(logger *loggers, LogModule module,
                                 MsgLevel level, const char *fmt, ...)
    VELMO_LOG_PRIVATE_NAME(_logforceprint)
    __attribute__((format(printf, 4, 5)));

/* Direct access to the stream of a module of l: takes the module's lock for
 * reading and returns its stream, which stays open and in place until the
 * matching release. */
VELMO_HIDDEN log_output _log_acquire_stream(logger *l, LogModule module)
    VELMO_LOG_PRIVATE_NAME(_log_acquire_stream);
VELMO_HIDDEN void _log_release_stream(logger *l, LogModule module,
                                      log_output f)
    VELMO_LOG_PRIVATE_NAME(_log_release_stream);

#ifdef VELMO_BUILDING_VELUTIL
VELMO_API void _logforceprintv(logger *loggers, LogModule module,
                               MsgLevel level, const char *fmt, va_list args);
VELMO_API void _log_add_logger(logger *log);
/* Writes one line per module of (l, module) to f, sorted by name. */
VELMO_HIDDEN void _log_print_moduleinfo(logger *l, LogModule module,
                                        log_output f)
    VELMO_LOG_PRIVATE_NAME(_log_print_moduleinfo);
#else
/* Bound at load time to libvelutil's entry points of the same names. Their
 * link names differ from those entry points, so that a program linking the
 * objects of both libraries statically gets both. */
extern VELMO_HIDDEN log_print_function _logforceprintv
    __asm__("_log_bound_forceprintv");
extern VELMO_HIDDEN log_register_function _log_add_logger
    __asm__("_log_bound_add_logger");
/* Until then: the message raw on standard error, for QUIET, ERROR and WARN
 * only. */
VELMO_HIDDEN void _log_fallback(logger *loggers, LogModule module,
                                MsgLevel level, const char *fmt, va_list args);
#endif

VELMO_EXTERN_C_END

#endif /* VELMO_LOGGING_STATIC_GEN_H */

/* ---- Definitions: once per library ------------------------------------ */
#if defined(LOGGING_STATIC_GEN_DEFINE) && !defined(VELMO_LOGGING_STATIC_GEN_DEFINED)
#define VELMO_LOGGING_STATIC_GEN_DEFINED

#include "osal_spinlocks.h"

#ifndef LOG_TABLE_MAX_DECORATION_SIZE
#define LOG_TABLE_MAX_DECORATION_SIZE 0
#endif
#ifndef LOG_TABLE_NUM_OBSOLETES
#define LOG_TABLE_NUM_OBSOLETES 0
#endif
#ifndef LOG_TABLE_OBSOLETES
#define LOG_TABLE_OBSOLETES NULL
#endif
#ifndef LOG_TABLE_MSG_DEFAULT
#define LOG_TABLE_MSG_DEFAULT MSG_WARN
#endif
#ifndef LOG_TABLE_SANITY_DEFAULT
#define LOG_TABLE_SANITY_DEFAULT SANITY_NONE
#endif
#ifndef LOG_TABLE_EXTENDED_DECORATORS
#define LOG_TABLE_EXTENDED_DECORATORS \
    {{NULL, NULL}, {NULL, NULL}, {NULL, NULL}, {NULL, NULL}, \
     {NULL, NULL}, {NULL, NULL}, {NULL, NULL}, {NULL, NULL}}
#endif

VELMO_EXTERN_C_BEGIN

#define LOG_GEN_LEVEL_(id, name, alias, level, sanity, decorations, flags) level,
#define LOG_GEN_SANITY_(id, name, alias, level, sanity, decorations, flags) sanity,
#define LOG_GEN_MODULE_(id, name, alias, level, sanity, decorations, flags) \
    {NULL, {name, alias}, 0, &_logLevels[id], &_sanityLevels[id], &_loggers, \
     NULL, ((flags) & LOG_MODULE_IS_DEFAULT) != 0,                          \
     ((flags) & LOG_MODULE_IS_LINKED) != 0, (decorations)},

VELMO_HIDDEN MsgLevel _logLevels[NumLogModules] = {LOG_MODULES(LOG_GEN_LEVEL_)};
VELMO_HIDDEN SanityLevel _sanityLevels[NumLogModules] = {
    LOG_MODULES(LOG_GEN_SANITY_)};

/* The module array is the record's flexible member; its static
 * initialisation is a GNU C extension that every supported compiler has. */
__extension__ VELMO_HIDDEN logger _loggers = {
    NULL,
    NumLogModules,
    LOG_TABLE_MAX_DECORATION_SIZE,
    LOG_TABLE_NUM_OBSOLETES,
    LOG_TABLE_OBSOLETES,
    LOG_TABLE_MSG_DEFAULT,
    LOG_TABLE_SANITY_DEFAULT,
    LOG_TABLE_EXTENDED_DECORATORS,
    {LOG_MODULES(LOG_GEN_MODULE_)},
};

#undef LOG_GEN_LEVEL_
#undef LOG_GEN_SANITY_
#undef LOG_GEN_MODULE_

#ifndef VELMO_BUILDING_VELUTIL
#include <errno.h>

VELMO_HIDDEN void _log_fallback(logger *loggers, LogModule module,
                                MsgLevel level, const char *fmt, va_list args)
{
    (void)loggers;
    (void)module;
    if ((unsigned)level <= (unsigned)MSG_WARN && fmt != NULL) {
        const int saved = errno; /* printing never changes the caller's */
        vfprintf(stderr, fmt, args);
        errno = saved;
    }
}

VELMO_HIDDEN log_print_function _logforceprintv = _log_fallback;
VELMO_HIDDEN log_register_function _log_add_logger = NULL;
#endif

VELMO_HIDDEN void _logforceprint(logger *loggers, LogModule module,
                                 MsgLevel level, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    _logforceprintv(loggers, module, level, fmt, args);
    va_end(args);
}

VELMO_HIDDEN log_output _log_acquire_stream(logger *l, LogModule module)
{
    logmodule *m = &l->loggers[module];
    rwReadLock(&m->lock);
    return m->out;
}

VELMO_HIDDEN void _log_release_stream(logger *l, LogModule module,
                                      log_output f)
{
    (void)f;
    rwReadUnlock(&l->loggers[module].lock);
}

#ifdef VELMO_BUILDING_VELUTIL
VELMO_HIDDEN void _log_print_moduleinfo(logger *l, LogModule module,
                                        log_output f)
{
    _log_do_print_moduleinfo(l, module, f);
}
#endif

VELMO_EXTERN_C_END

#endif /* LOGGING_STATIC_GEN_DEFINE */
