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

/* Weak, so that a program linking this library's objects together with
 * libvelosal's (white-box tests do) keeps a single copy: libvelosal's. */
VELMO_API __attribute__((weak)) counterfreq counterFrequency = 0;
VELMO_API __attribute__((weak)) double counterToNanoMultiplier = 0.0;

VELMO_HIDDEN void _siinit_timing_vars(void)
{
    _timing_get_vars(&counterFrequency, &counterToNanoMultiplier);
}

VELMO_EXTERN_C_END

#endif /* OSAL_TIMING_STATIC_GEN_DEFINE */
