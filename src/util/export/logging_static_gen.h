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
 */
#ifndef VELMO_LOGGING_STATIC_GEN_H
#define VELMO_LOGGING_STATIC_GEN_H

#include <stdarg.h>
#include <stdio.h>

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

extern VELMO_HIDDEN logger _loggers;
extern VELMO_HIDDEN MsgLevel _logLevels[];
extern VELMO_HIDDEN SanityLevel _sanityLevels[];

/* Prints one message of module at level, unconditionally: the caller has
 * already tested the level (logEnabled). */
VELMO_HIDDEN void _logforceprint(logger *loggers, LogModule module,
                                 MsgLevel level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef VELMO_BUILDING_VELUTIL
VELMO_API void _logforceprintv(logger *loggers, LogModule module,
                               MsgLevel level, const char *fmt, va_list args);
#else
/* Bound at load time to libvelutil's entry points of the same names. */
extern VELMO_HIDDEN log_print_function _logforceprintv;
extern VELMO_HIDDEN log_register_function _log_add_logger;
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
VELMO_HIDDEN void _log_fallback(logger *loggers, LogModule module,
                                MsgLevel level, const char *fmt, va_list args)
{
    (void)loggers;
    (void)module;
    if ((unsigned)level <= (unsigned)MSG_WARN && fmt != NULL)
        vfprintf(stderr, fmt, args);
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

VELMO_EXTERN_C_END

#endif /* LOGGING_STATIC_GEN_DEFINE */
