// SPDX-License-Identifier: Apache-2.0
/*
 * osal_types.h - the types shared by every interface of libvelosal and
 * libvelutil: result codes, fixed-width integers, time types, process and
 * thread ids, and the one macro that marks a name as exported.
 *
 * Plain C: this header compiles in a C11 translation unit and in C++.
 */
#ifndef VELMO_OSAL_TYPES_H
#define VELMO_OSAL_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Marks a function or variable as part of a library's interface. Everything
 * else is hidden: the libraries are built with hidden default visibility. */
#define VELMO_API __attribute__((visibility("default")))
/* Marks a definition private to the library that compiles it, also in
 * libraries that are not built with hidden default visibility. */
#define VELMO_HIDDEN __attribute__((visibility("hidden")))

#ifdef __cplusplus
#define VELMO_EXTERN_C_BEGIN extern "C" {
#define VELMO_EXTERN_C_END }
#else
#define VELMO_EXTERN_C_BEGIN
#define VELMO_EXTERN_C_END
#endif

VELMO_EXTERN_C_BEGIN

/* Result of the operations of libvelosal that can fail. The reason of a
 * failed system call stays in the thread's last error (osGetLastError).
 * OSAL_REFUSED is the answer of an operation that the object's state no
 * longer allows (a region search of a virtual memory space after something
 * was handed out); being negative it also makes the type signed, so a
 * caller's comparison with -1 means what it says. Callers test for OSAL_OK. */
typedef enum osalError {
    OSAL_REFUSED = -1,
    OSAL_OK = 0,
    OSAL_ERROR = 1,
    OSAL_OUT_OF_RESOURCES = 2,
    OSAL_BAD_ARGUMENT = 3
} osalError;

typedef uint8_t u1;
typedef uint32_t u4;
typedef uint64_t u8;
typedef int32_t s4;
typedef int64_t s8;

/* Counter ticks, nanoseconds and milliseconds are signed 64-bit; the
 * counter frequency is in hertz. ProcessorTime is a time-stamp-counter
 * reading or frequency. */
typedef int64_t countertime;
typedef int64_t nanotime;
typedef int64_t millitime;
typedef uint64_t counterfreq;
typedef uint64_t ProcessorTime;

VELMO_EXTERN_C_END

#include "osal_types_pd.h"

#endif /* VELMO_OSAL_TYPES_H */
