// SPDX-License-Identifier: Apache-2.0
/*
 * osal_types_pd.h - the Linux half of osal_types.h: process and kernel
 * thread ids.
 */
#ifndef VELMO_OSAL_TYPES_PD_H
#define VELMO_OSAL_TYPES_PD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSPID; /* process id, as getpid() returns it */
typedef int32_t OSTID; /* kernel thread id, as gettid() returns it */

#ifdef __cplusplus
}
#endif

#endif /* VELMO_OSAL_TYPES_PD_H */
