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

/* The log module of libvelutil. */
#define LOG_MODULES(X) X(DBG_UTIL, "util", NULL, MSG_WARN, SANITY_NONE, 3, 0)

#include "logging_static_gen.h"
#include "logging_funcs.h"

/* libvelutil's load-time initialisers run in this order, inside the load
 * that libvelosal's log bridge makes: the stacked thread-local key, then
 * the registration of the "util" table, then the counter-frequency copies. */
#define VELUTIL_INIT_STACKED_LOCALS 101
#define VELUTIL_INIT_LOG_TABLE 102
#define VELUTIL_INIT_TIMING_VARS 103

#endif /* VELMO_UTIL_INTERNAL_H */
