// SPDX-License-Identifier: Apache-2.0
/* What the consumer library offers its probe. */
#ifndef CONSUMER_LIBRARY_H
#define CONSUMER_LIBRARY_H

#include <velmo/osal_timing_types.h>

#ifdef __cplusplus
#define CONSUMER_API extern "C" __attribute__((visibility("default")))
#else
#define CONSUMER_API __attribute__((visibility("default")))
#endif

/* Logs text in module (0 "orders", 1 "billing") at level, when the
 * module's level allows it, as the library's own log sites do. */
CONSUMER_API void consumer_log(int module, int level, const char *text);
/* The counter frequency and multiplier that the library's own code
 * converts with. */
CONSUMER_API counterfreq consumer_frequency(void);
CONSUMER_API double consumer_multiplier(void);

#endif
