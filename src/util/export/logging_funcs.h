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

#include "logging_types.h"

VELMO_EXTERN_C_BEGIN

extern VELMO_HIDDEN MsgLevel _logLevels[];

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

VELMO_EXTERN_C_END

/* The log site: LOG_MSG(DBG_OSAL, MSG_WARN, "format %d\n", value).
 * Requires the library's logging_static_gen.h for _loggers. */
#define LOG_MSG(module, level, ...)                                   \
    do {                                                              \
        if (logEnabled((module), (level)))                            \
            _logforceprint(&_loggers, (module), (level), __VA_ARGS__); \
    } while (0)

#endif /* VELMO_LOGGING_FUNCS_H */
