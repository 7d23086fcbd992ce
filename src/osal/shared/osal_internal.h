// SPDX-License-Identifier: Apache-2.0
/*
 * osal_internal.h - what every source of libvelosal shares: the library's
 * log modules and front end, and the assertion site.
 */
#ifndef VELMO_OSAL_INTERNAL_H
#define VELMO_OSAL_INTERNAL_H

#include "osal.h"

/* The start-up of libvelosal (startup.cpp) runs the log bridge _siloginit
 * itself, before the subsystem start-up. */
#define VELMO_STARTUP_CALLS_INITIALISERS 1

/* The log modules of libvelosal, in table order. */
#define LOG_MODULES(X)                                               \
    X(DBG_OSAL, "osal", NULL, MSG_WARN, SANITY_NONE, 3, 0)           \
    X(DBG_TIMING, "timing", NULL, MSG_WARN, SANITY_NONE, 3, 0)       \
    X(DBG_CPUINFO, "cpuinfo", NULL, MSG_WARN, SANITY_NONE, 3, 0)     \
    X(DBG_CPUID, "cpuid", NULL, MSG_WARN, SANITY_NONE, 3, 0)

#include "logging_static_gen.h"
#include "logging_funcs.h"

#ifdef __cplusplus
#include <cstddef>

/* The name of a source file as assertion reports give it: its path in the
 * project without the extension ("src/osal/shared/sharedlib" for
 * "src/osal/shared/sharedlib.cpp"), made at compile time from the path
 * __FILE__ names. */
template <size_t N>
struct OsalSourceUnit {
    char text[N] = {};
    constexpr explicit OsalSourceUnit(const char (&path)[N])
    {
        size_t end = N - 1;
        for (size_t i = N - 1; i > 0 && path[i - 1] != '/'; i--)
            if (path[i - 1] == '.') {
                end = i - 1;
                break;
            }
        for (size_t i = 0; i < end; i++)
            text[i] = path[i];
    }
};

/* Reports expr as a failed assertion unless it holds; a format and its
 * values, when given, make the message. Execution continues after the
 * report when an assertion hook lets it return. */
#define OSAL_ASSERT(expr, ...)                                              \
    do {                                                                    \
        if (__builtin_expect(!(expr), 0)) {                                 \
            static constexpr OsalSourceUnit<sizeof(__FILE__)> unit_(__FILE__); \
            _Pragma("GCC diagnostic push")                                  \
            _Pragma("GCC diagnostic ignored \"-Wformat-zero-length\"")      \
            assertReport(#expr, unit_.text, __LINE__, __func__, "" __VA_ARGS__); \
            _Pragma("GCC diagnostic pop")                                   \
        }                                                                   \
    } while (0)
#endif

#endif /* VELMO_OSAL_INTERNAL_H */
