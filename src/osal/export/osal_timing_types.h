// SPDX-License-Identifier: Apache-2.0
/*
 * osal_timing_types.h - the records of the clocks that other libraries
 * share: the registry entry of one library's counter-frequency copies and
 * the size of a printable time stamp.
 *
 * The time types themselves (countertime, nanotime, millitime, counterfreq,
 * ProcessorTime) are in osal_types.h.
 */
#ifndef VELMO_OSAL_TIMING_TYPES_H
#define VELMO_OSAL_TIMING_TYPES_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* How many libraries can register their copies of the counter frequency. */
#define MAX_EXPORTED_TIMER_COUNTERS 16

/* One library's copies, as registered by _timing_get_vars: the clocks
 * rewrite both whenever the counter frequency changes. The registry only
 * points at them; they live as long as their library. */
typedef struct exported_counters {
    double *ptrCounterToNanoMultiplier;
    counterfreq *ptrCounterFrequence;
} exported_counters;

/* Bytes a time stamp of timingFormatTime needs: 24 characters and the
 * terminator, with room for the newline the platform writes first. */
#define TIMING_FORMAT_BUFFER_SIZE 26

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_TIMING_TYPES_H */
