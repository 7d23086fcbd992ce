/*
 * osal_timing_static_gen.h - a library's own copies of the counter
 * frequency and multiplier, for every library other than libvelosal that
 * converts counter time.
 *
 * Exactly one source file of the library defines
 * OSAL_TIMING_STATIC_GEN_DEFINE before including this header and so gets
 * the definitions: the exported variables counterFrequency and
 * counterToNanoMultiplier (both names go on the library's export list) and
 * the initialiser _siinit_timing_vars, which registers them with the clocks
 * of libvelosal. The library runs _siinit_timing_vars once at load time,
 * before it converts any counter time; until then its copies are 0.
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

VELMO_EXTERN_C_BEGIN

/* The storage has hidden names, and the registration hands over their
 * addresses: the exported names may resolve to another library's copies
 * (libvelosal's, when it comes earlier in the lookup order), which would
 * leave this library's own copies 0. */
VELMO_HIDDEN counterfreq _timing_own_counterFrequency = 0;
VELMO_HIDDEN double _timing_own_counterToNanoMultiplier = 0.0;

/* The exported names are aliases of the storage. Weak, so that a program
 * linking this library's objects together with libvelosal's (white-box
 * tests do) resolves the names to libvelosal's. */
VELMO_API extern counterfreq counterFrequency
    __attribute__((weak, alias("_timing_own_counterFrequency")));
VELMO_API extern double counterToNanoMultiplier
    __attribute__((weak, alias("_timing_own_counterToNanoMultiplier")));

VELMO_HIDDEN void _siinit_timing_vars(void)
{
    _timing_get_vars(&_timing_own_counterFrequency, &_timing_own_counterToNanoMultiplier);
}

VELMO_EXTERN_C_END

#endif /* OSAL_TIMING_STATIC_GEN_DEFINE */
