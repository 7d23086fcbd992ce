// SPDX-License-Identifier: Apache-2.0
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
 * The definitions include the library's load-time initialiser _siloginit,
 * which hands the table to the registry of libvelutil: in libvelutil by
 * registering it directly; in every other library by loading libvelutil
 * (it is found beside libvelosal), binding its printing and registration
 * entry points and registering. A library that cannot load libvelutil or
 * bind either entry point ends the process: it prints the system's reason
 * for the failed load, or "Could not bind _logforceprintv" / "Could not
 * bind _log_add_logger", and aborts. The initialiser runs when the loader
 * loads the library, after libvelosal and libvelutil have started and
 * before the library's own initialisers without a priority (its C++
 * dynamic initialisers among them), so every module logs through the
 * logging system from the library's first line of code on. Nothing else
 * is needed: including this header with LOGGING_STATIC_GEN_DEFINE in one
 * source file is all a library does.
 *
 * A library whose own start-up runs its initialisers in an order of its
 * own (libvelosal and libvelutil do) defines VELMO_STARTUP_CALLS_INITIALISERS:
 * _siloginit is then a plain function that its start-up calls.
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

/* Hands _loggers to the registry of libvelutil (see above): the library's
 * load-time initialiser, or a step of its start-up. */
VELMO_HIDDEN void _siloginit(void) VELMO_LOG_PRIVATE_NAME(_siloginit);

#ifdef VELMO_BUILDING_VELUTIL
/* Prints one line for entry module of loggers with that module's own
 * decoration word (see _logforceprintdecorationsv). fmt NULL prints the
 * decorations alone. */
VELMO_API void _logforceprintv(logger *loggers, LogModule module,
                               MsgLevel level, const char *fmt, va_list args);
/* Registers a library's table: its modules write to standard error, a
 * module flagged linked follows the module of the same name of a library
 * registered earlier (its levels and stream), and a decoration list given
 * to logParseLogDecorations before is applied. Each table is registered
 * once, before anything is printed through it, and stays registered. */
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

#include <stddef.h>

#include "osal_spinlocks.h"

#ifndef VELMO_BUILDING_VELUTIL
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "osal.h"

/* The load-time initialiser's priority: after libvelosal's and libvelutil's
 * start-up (which run first as the libraries this one needs), before the
 * library's own unprioritised initialisers and its counter-frequency
 * registration (osal_timing_static_gen.h). */
#ifndef LOG_INIT_PRIORITY
#define LOG_INIT_PRIORITY 110
#endif
#ifdef VELMO_STARTUP_CALLS_INITIALISERS
#define VELMO_LOG_INITIALISER_
#else
#define VELMO_LOG_INITIALISER_ __attribute__((constructor(LOG_INIT_PRIORITY)))
#endif
#endif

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

/* The table's initial contents. */
#define LOG_GEN_TABLE_                                                       \
    {NULL, NumLogModules, LOG_TABLE_MAX_DECORATION_SIZE,                     \
     LOG_TABLE_NUM_OBSOLETES, LOG_TABLE_OBSOLETES, LOG_TABLE_MSG_DEFAULT,     \
     LOG_TABLE_SANITY_DEFAULT, LOG_TABLE_EXTENDED_DECORATORS,                 \
     {LOG_MODULES(LOG_GEN_MODULE_)}}

#if defined(__cplusplus) && defined(__clang__)
/* clang++ cannot initialise a flexible array member. There the table is a
 * record of the logger fields with the module array at its full length,
 * which has the layout of a logger and a plain static initialiser, stored
 * under the link name of _loggers: every source of the library, this one
 * included, reaches it through the declaration of _loggers as a logger,
 * and nothing names the storage itself. */
struct log_gen_table {
    VELMO_LOGGER_FIELDS(NumLogModules);
};
static_assert(offsetof(struct log_gen_table, loggers) == offsetof(logger, loggers),
              "the generated table has the layout of a logger");
VELMO_HIDDEN struct log_gen_table _log_gen_table VELMO_LOG_LINK_NAME(_loggers) =
    LOG_GEN_TABLE_;
#else
/* gcc, g++ and clang initialise the module array of a logger itself (an
 * extension of both languages), so that _loggers has one type wherever it
 * is declared: link-time optimisation sees every declaration of a symbol
 * at once and rejects one of another type. */
__extension__ VELMO_HIDDEN logger _loggers = LOG_GEN_TABLE_;
#endif

#undef LOG_GEN_LEVEL_
#undef LOG_GEN_SANITY_
#undef LOG_GEN_MODULE_
#undef LOG_GEN_TABLE_

#ifndef VELMO_BUILDING_VELUTIL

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

/* Nothing of a library whose log output cannot be bound may run. */
__attribute__((noreturn)) static void _log_bridge_fail(const char *text)
{
    fputs(text, stderr);
    abort();
}

/* The entry point name of libvelutil (handle util), or the end of the
 * process with "Could not bind <name>". Function and object pointers are
 * converted through memcpy, which C and C++ both allow. */
static void _log_bridge_bind(void *util, const char *name, const char *failure,
                             void *fn, size_t fn_size)
{
    void *entry = sharedlibFindEntry(util, name);
    if (entry == NULL)
        _log_bridge_fail(failure);
    memcpy(fn, &entry, fn_size);
}

VELMO_LOG_INITIALISER_ VELMO_HIDDEN void _siloginit(void)
{
    char error[256];
    log_print_function print;
    log_register_function add;
    void *util = sharedlibLoadEx("velutil", error, sizeof error);
    if (util == NULL) {
        /* The system's text for the failed load. */
        fprintf(stderr, "%s\n", error);
        abort();
    }
    _log_bridge_bind(util, "_logforceprintv", "Could not bind _logforceprintv\n",
                     &print, sizeof print);
    _log_bridge_bind(util, "_log_add_logger", "Could not bind _log_add_logger\n",
                     &add, sizeof add);
    _log_add_logger = add;
    /* When the program is loading libvelutil itself, this registration is
     * what starts it (its own initialisers run later). Until the table is
     * registered its modules have no stream, so the printing entry point
     * is bound only afterwards: a message of this library printed while
     * libvelutil starts goes to the raw fallback. */
    _log_add_logger(&_loggers);
    /* From here every message of this library goes through the line
     * builder of libvelutil. */
    _logforceprintv = print;
}
#else
/* The second step of libvelutil's start-up: the registry starts with this
 * table before any other library registers. */
VELMO_HIDDEN void _siloginit(void)
{
    _log_add_logger(&_loggers);
}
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
