// SPDX-License-Identifier: Apache-2.0
/*
 * util_internal.h - what every source of libvelutil shares: the library's
 * log module, its front end, and the order of its load-time initialisers.
 */
#ifndef VELMO_UTIL_INTERNAL_H
#define VELMO_UTIL_INTERNAL_H

/* Whoever includes this header is part of libvelutil: its front end calls
 * the printing entry point directly. */
#ifndef VELMO_BUILDING_VELUTIL
#define VELMO_BUILDING_VELUTIL 1
#endif

#include "osal.h"

/* The start-up of libvelutil (startup.cpp) runs the generated initialisers
 * _siloginit and _siinit_timing_vars itself, in its order. */
#define VELMO_STARTUP_CALLS_INITIALISERS 1

/* The log module of libvelutil. */
#define LOG_MODULES(X) X(DBG_UTIL, "util", NULL, MSG_WARN, SANITY_NONE, 3, 0)

#include "logging_static_gen.h"
#include "logging_funcs.h"

/* The start-up of libvelutil (startup.cpp): runs its three steps once and in
 * order, the stacked thread-local key, the registration of the "util"
 * table, the counter-frequency copies. The load-time initialiser and every
 * entry point that libvelosal binds call it first. */
VELMO_HIDDEN void velutilStartup(void);
VELMO_HIDDEN void _sisltls(void);

#endif /* VELMO_UTIL_INTERNAL_H */
