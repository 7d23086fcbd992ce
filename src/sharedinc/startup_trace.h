// SPDX-License-Identifier: Apache-2.0
/*
 * startup_trace.h - a trace of the load-time start-up of both libraries,
 * for the start-up tests.
 *
 * The start-up sources of libvelosal and libvelutil name each of their
 * steps here as they run it. In the libraries as built and installed this
 * is nothing: both functions are empty inline stubs and the start-up runs
 * straight through. The start-up tests build a second copy of both
 * libraries whose start-up objects define VELMO_STARTUP_TRACE; that copy
 * writes one line "velmo-startup: <library> <step>" per step to standard
 * error, with one write system call and before the step runs (so a
 * process that aborts has told how far it came), and makes the step named
 * by the environment variable VELMO_STARTUP_FAIL fail without running it,
 * as a subsystem that cannot start would.
 *
 * It does not promise anything about steps of other libraries or about the
 * order of lines written by several processes.
 */
#ifndef VELMO_STARTUP_TRACE_H
#define VELMO_STARTUP_TRACE_H

#ifdef VELMO_STARTUP_TRACE
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

/* Notes that library (a short name: "osal", "util") starts step. */
static inline void startupTraceStep(const char *library, const char *step)
{
#ifdef VELMO_STARTUP_TRACE
    char line[128];
    static const char prefix[] = "velmo-startup: ";
    size_t n = 0;
    const char *parts[] = {prefix, library, " ", step, "\n"};
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++) {
        size_t len = strlen(parts[i]);
        if (len > sizeof line - n)
            len = sizeof line - n;
        memcpy(line + n, parts[i], len);
        n += len;
    }
    /* The system call itself: a fault injector preloaded to sweep the
     * start-up neither counts nor fails the trace's own writes. */
    long written = syscall(SYS_write, 2L, line, (long)n);
    (void)written;
#else
    (void)library;
    (void)step;
#endif
}

/* True when the traced start-up was asked to fail step. */
static inline int startupTraceFails(const char *step)
{
#ifdef VELMO_STARTUP_TRACE
    const char *failing = getenv("VELMO_STARTUP_FAIL");
    return failing != NULL && strcmp(failing, step) == 0;
#else
    (void)step;
    return 0;
#endif
}

#endif /* VELMO_STARTUP_TRACE_H */
