// SPDX-License-Identifier: Apache-2.0
/*
 * logging_types.h - the records and enumerations of log modules.
 *
 * Every library that logs declares its modules at build time in one table
 * (a logger record holding one logmodule per module) through
 * logging_static_gen.h. The field order and widths of these records are
 * shared by every library of the runtime; only the length of the module
 * array differs from library to library.
 */
#ifndef VELMO_LOGGING_TYPES_H
#define VELMO_LOGGING_TYPES_H

#include <stdio.h>

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

typedef enum MsgLevel {
    MSG_QUIET = 0,
    MSG_ERROR = 1,
    MSG_WARN = 2,
    MSG_INFO = 3,
    MSG_DEBUG = 4,
    MSG_TRACE = 5,
    MSG_MAX = 6
} MsgLevel;

typedef enum SanityLevel {
    SANITY_NONE = 0,
    SANITY_MINIMAL = 1,
    SANITY_CHECK = 2,
    SANITY_DEBUG = 3,
    SANITY_TRACE = 4,
    SANITY_MAX = 5
} SanityLevel;

typedef enum failhow {
    OBSOLETE_FAIL = 0,
    OBSOLETE_WARN = 1
} failhow;

/* Bits of a module's decoration word. Bits 0 to 6 are the standard
 * decorations in the order they are printed; bits 7 to 14 select the
 * extended decorators 0 to 7 of the module's own table. */
enum {
    DECORATION_LEVEL = 1u << 0,
    DECORATION_MODULE = 1u << 1,
    DECORATION_TIMESTAMP = 1u << 2,
    DECORATION_MILLIS = 1u << 3,
    DECORATION_NANOS = 1u << 4,
    DECORATION_OSTHREADID = 1u << 5,
    DECORATION_PID = 1u << 6
};
#define NUM_STD_DECORATIONS 7
#define NUM_EXTENDED_DECORATORS 8
#define DECORATION_EXTENDED(i) (1u << (NUM_STD_DECORATIONS + (i)))
#define DECORATION_ALL_DEFINED 0x7fffu

/* The link name of a private front-end definition: libvelutil's carry a
 * prefix, so that they never meet those of another library in a program
 * that links the objects of both statically. VELMO_LOG_PRIVATE_NAME goes on
 * a declaration of the name itself; VELMO_LOG_LINK_NAME gives that same
 * link name to a definition under another name. */
#ifdef VELMO_BUILDING_VELUTIL
#define VELMO_LOG_PRIVATE_NAME(name) __asm__("_velutil" #name)
#define VELMO_LOG_LINK_NAME(name) __asm__("_velutil" #name)
#else
#define VELMO_LOG_PRIVATE_NAME(name)
#define VELMO_LOG_LINK_NAME(name) __asm__(#name)
#endif

/* A log stream: standard output, standard error or a counted log file. */
typedef FILE *log_output;

/* Writes one decoration at pos, at most *bytesLeft bytes, lowers *bytesLeft
 * by what it wrote and returns the position after it. */
typedef char *(*log_decorator)(char *pos, u8 *bytesLeft);

typedef struct log_decorator_entry {
    const char *name;
    log_decorator func; /* NULL: this slot is not a decorator */
} log_decorator_entry;

typedef struct logger logger;
typedef struct logmodule logmodule;

struct logmodule {
    log_output out;          /* NULL until the table is registered */
    const char *names[2];    /* module name, then alias or NULL */
    volatile s4 lock;        /* reader-writer spin lock guarding out */
    MsgLevel *pMsgLevel;     /* element of the owner's _logLevels */
    SanityLevel *pSanityLevel; /* element of the owner's _sanityLevels */
    logger *log;             /* the table holding this entry */
    logmodule *link;         /* module of an earlier table it follows */
    unsigned is_default : 1; /* switched to MSG_INFO by a bare enable */
    unsigned is_linked : 1;  /* link to a same-named module at registration */
    u4 decorations;
};

typedef struct logobsolete {
    const char *old_name;
    const char *new_name; /* NULL: no replacement */
    const s4 new_module;  /* index of the replacing module */
    const MsgLevel new_level;
    failhow how;
} logobsolete;

/* The fields of a logger record, its module array of length num_modules
 * last. The record itself leaves the length open (a flexible array of
 * num_loggers entries). Where a compiler cannot initialise a flexible array
 * (clang++), a library's generated table (logging_static_gen.h) is a
 * record of these same fields with the length of its module list, so it
 * has this layout and a plain initialiser. */
#define VELMO_LOGGER_FIELDS(num_modules)                                   \
    logger *next; /* registry list; NULL in the build-time table */       \
    const u8 num_loggers;                                                  \
    const u8 max_decoration_size;                                          \
    const u8 num_obsoletes;                                                \
    const logobsolete *obsoletes;                                          \
    MsgLevel msg_default;                                                  \
    SanityLevel sanity_default;                                            \
    log_decorator_entry extended_decorators[NUM_EXTENDED_DECORATORS];     \
    logmodule loggers[num_modules]

struct logger {
    VELMO_LOGGER_FIELDS(); /* loggers: num_loggers entries */
};

VELMO_EXTERN_C_END

#endif /* VELMO_LOGGING_TYPES_H */
