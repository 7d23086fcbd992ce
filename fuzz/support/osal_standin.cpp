// SPDX-License-Identifier: Apache-2.0
// The few calls of libvelosal that libvelutil's text code makes, for fuzz
// targets built from that code alone: one thread-local slot per key, heap
// blocks from the system allocator (as the global mspace gives them by
// default), and assertion reports that end the process.

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "osal.h"
#include "osal_msmalloc.h"
#include "osal_thread.h"

extern "C" {

osalError tlsAlloc(TLSKey *pkey)
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return OSAL_ERROR;
    *pkey = static_cast<TLSKey>(key);
    return OSAL_OK;
}

void tlsSet(TLSKey key, void *value) { pthread_setspecific(key, value); }
void *tlsGet(TLSKey key) { return pthread_getspecific(key); }

void *gsMalloc(size_t size) { return malloc(size); }
void *gsRealloc(void *mem, size_t size) { return realloc(mem, size); }
void gsFree(void *mem) { free(mem); }

void assertReport(const char *expr, const char *file, s4 line, const char *func,
                  const char *fmt, ...)
{
    fprintf(stderr, "assertion %s failed at %s:%d in %s\n", expr, file, line, func);
    (void)fmt;
    abort();
}

}  // extern "C"
