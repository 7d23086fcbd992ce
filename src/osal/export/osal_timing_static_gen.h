// SPDX-License-Identifier: Apache-2.0
/*
 * osal_timing_static_gen.h - a library's own copies of the counter
 * frequency and multiplier, for every library other than libvelosal that
 * converts counter time.
 *
 * Exactly one source file of the library defines
 * OSAL_TIMING_STATIC_GEN_DEFINE before including this header and so gets
 * the definitions: the exported variables counterFrequency and
 * counterToNanoMultiplier (both names go on the library's export list) and
 * the load-time initialiser _siinit_timing_vars, which registers the
 * library's copies with the clocks of libvelosal. From then on libvelosal
 * keeps them equal to its own, through every change of the frequency.
 * Including the header is all a library does: the initialiser runs when
 * the loader loads the library, after libvelosal has started, after the
 * log initialiser of logging_static_gen.h and before the library's own
 * initialisers without a priority.
 *
 * The registration hands over the addresses of the copies' own storage,
 * which has hidden names: the exported names may resolve to another
 * library's copies (libvelosal's, when it comes earlier in the lookup
 * order), and a library linked with -Bsymbolic reads its own storage
 * whatever the lookup order; either way the copies it converts with are
 * current.
 *
 * A library whose own start-up runs its initialisers in an order of its
 * own (libvelutil does) defines VELMO_STARTUP_CALLS_INITIALISERS:
 * _siinit_timing_vars is then a plain function that its start-up calls.
 */
#ifndef VELMO_OSAL_TIMING_STATIC_GEN_H
#define VELMO_OSAL_TIMING_STATIC_GEN_H

#include "osal_timing.h"

VELMO_EXTERN_C_BEGIN

/* Hands the addresses of this library's copies to _timing_get_vars. */
VELMO_HIDDEN void _siinit_timing_vars(void);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_TIMING_STATIC_GEN_H */

#if defined(OSAL_TIMING_STATIC_GEN_DEFINE) && !defined(VELMO_OSAL_TIMING_STATIC_GEN_DEFINED)
#define VELMO_OSAL_TIMING_STATIC_GEN_DEFINED

/* After the log initialiser (LOG_INIT_PRIORITY, 110): a library's log
 * output is bound before its clocks copies are. */
#ifndef TIMING_INIT_PRIORITY
#define TIMING_INIT_PRIORITY 120
#endif
#ifdef VELMO_STARTUP_CALLS_INITIALISERS
#define VELMO_TIMING_INITIALISER_
#else
#define VELMO_TIMING_INITIALISER_ __attribute__((constructor(TIMING_INIT_PRIORITY)))
#endif

VELMO_EXTERN_C_BEGIN

VELMO_HIDDEN counterfreq _timing_own_counterFrequency = 0;
VELMO_HIDDEN double _timing_own_counterToNanoMultiplier = 0.0;

/* The exported names are aliases of the storage. Weak, so that a program
 * linking this library's objects together with libvelosal's (white-box
 * tests do) resolves the names to libvelosal's. The library's counter
 * frequency in ticks per second (see osal_timing.h). */
VELMO_API extern counterfreq counterFrequency
    __attribute__((weak, alias("_timing_own_counterFrequency")));
/* The library's nanoseconds per tick (see osal_timing.h). */
VELMO_API extern double counterToNanoMultiplier
    __attribute__((weak, alias("_timing_own_counterToNanoMultiplier")));

VELMO_TIMING_INITIALISER_ VELMO_HIDDEN void _siinit_timing_vars(void)
{
    _timing_get_vars(&_timing_own_counterFrequency, &_timing_own_counterToNanoMultiplier);
}

VELMO_EXTERN_C_END

#endif /* OSAL_TIMING_STATIC_GEN_DEFINE */
