// SPDX-License-Identifier: Apache-2.0
// osal_thread_internal.h - what the Linux and POSIX halves of the thread
// subsystem share: its two per-thread keys and the sleep seam for tests.
#ifndef VELMO_OSAL_THREAD_INTERNAL_H
#define VELMO_OSAL_THREAD_INTERNAL_H

#include <time.h>

#include <atomic>

#include "osal_thread.h"

// A key of the subsystem, created once by threadInit. Until then it holds
// no key at all: its number may belong to another library's key, so users
// test ready first and must not touch the number before.
struct ThreadKey {
    std::atomic<bool> ready{false};
    TLSKey key = 0;
};

// Creates key unless it exists: OSAL_OK, or OSAL_OUT_OF_RESOURCES.
osalError threadiCreateKey(ThreadKey &key);

// The calling thread's value for key; null before the key exists.
void *threadiGetValue(const ThreadKey &key);

// Caches the calling thread's kernel id (0 for none) and the signal mask it
// had when it attached.
extern ThreadKey tid_key;
extern ThreadKey stored_sigset_key;

// The sleep primitive of threadSleep: nanosleep, unless a test replaced it
// to see the requests and to simulate interruptions.
using nanosleep_f = int (*)(const struct timespec *request,
                            struct timespec *remaining);
extern nanosleep_f threadiNanosleep;

#endif  // VELMO_OSAL_THREAD_INTERNAL_H
