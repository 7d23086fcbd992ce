// SPDX-License-Identifier: Apache-2.0
// The POSIX half of threads: start-up, starting detached threads, sleeping,
// attach records of foreign threads, and thread-local storage keys.

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "osal_internal.h"
#include "osal_thread_internal.h"

static_assert(std::is_same_v<TLSKey, pthread_key_t>,
              "TLSKey must be the thread library's key type");

ThreadKey tid_key;
ThreadKey stored_sigset_key;
nanosleep_f threadiNanosleep = nanosleep;

namespace {

// Creation of the keys is a start-up action, but tests call threadInit
// explicitly as well: the mutex keeps a key from being made twice.
pthread_mutex_t keyCreation = PTHREAD_MUTEX_INITIALIZER;

// What a started thread runs: the caller's routine, which returns nothing.
struct StartRecord {
    threadFunction proc;
    void *arg;
};

void *startTrampoline(void *record)
{
    const StartRecord start = *static_cast<StartRecord *>(record);
    free(record);
    start.proc(start.arg);
    return nullptr;
}

constexpr s8 kNanosPerMilli = 1000000;
constexpr s8 kNanosPerSecond = 1000000000;

timespec toTimespec(s8 nanos)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    return ts;
}

s8 toNanos(const timespec &ts)
{
    return static_cast<s8>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// The next request after an interrupted sleep of request that left
// remaining. A sleep that made no progress asks for a millisecond less, so
// that a stream of interruptions still ends.
s8 nextRequest(s8 request, s8 remaining)
{
    if (remaining < request)
        return remaining;
    if (remaining == request)
        return request - kNanosPerMilli;
    return 2 * request - remaining;
}

sigset_t *storedSignalMask()
{
    return static_cast<sigset_t *>(threadiGetValue(stored_sigset_key));
}

}  // namespace

osalError threadiCreateKey(ThreadKey &key)
{
    if (key.ready.load(std::memory_order_acquire))
        return OSAL_OK;
    pthread_mutex_lock(&keyCreation);
    osalError result = OSAL_OK;
    if (!key.ready.load(std::memory_order_relaxed)) {
        result = tlsAlloc(&key.key);
        if (result == OSAL_OK)
            key.ready.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&keyCreation);
    return result;
}

void *threadiGetValue(const ThreadKey &key)
{
    if (!key.ready.load(std::memory_order_acquire))
        return nullptr;
    return pthread_getspecific(key.key);
}

extern "C" {

VELMO_API osalError threadInit(void)
{
    const osalError result = threadiCreateKey(stored_sigset_key);
    if (result != OSAL_OK)
        return result;
    return threadUnixOSInit();
}

VELMO_API osalError threadStart(threadFunction proc, void *arg,
                                size_t stackSize, char *errorMsgBuf,
                                size_t errorMsgBufLen)
{
    auto *record = static_cast<StartRecord *>(malloc(sizeof(StartRecord)));
    int error = ENOMEM;
    if (record != nullptr) {
        *record = StartRecord{proc, arg};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // A refused setting leaves the system's default in place.
        pthread_attr_setstacksize(&attr, stackSize);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
        pthread_attr_setguardsize(&attr, 0);
        pthread_t thread;
        error = pthread_create(&thread, &attr, startTrampoline, record);
        pthread_attr_destroy(&attr);
        if (error == 0)
            return OSAL_OK;
        free(record);
    }
    osGetErrorString(error, errorMsgBuf, errorMsgBufLen);
    // pthread_create gives its reason as a result: it becomes the last
    // error, where every failed call of the library leaves its reason.
    errno = error;
    return OSAL_ERROR;
}

VELMO_API void threadYield(void) { sched_yield(); }

VELMO_API void threadSleep(u4 milliseconds)
{
    s8 request = static_cast<s8>(milliseconds) * kNanosPerMilli;
    for (;;) {
        const timespec ask = toTimespec(request);
        timespec remaining{};
        if (threadiNanosleep(&ask, &remaining) == 0)
            return;
        // Only an interruption is worth another try; any other failure
        // would fail again at once.
        if (errno != EINTR)
            return;
        request = nextRequest(request, toNanos(remaining));
        if (request <= 0)
            return;
    }
}

VELMO_API osalError threadGetPriority(OSTID tid, OSALThreadPrio *ppriority)
{
    (void)tid;
    (void)ppriority;
    return OSAL_ERROR;
}

VELMO_API osalError threadAttachCurrent(void)
{
    if (!stored_sigset_key.ready.load(std::memory_order_acquire))
        return OSAL_ERROR;
    // A second attach keeps the mask of the first: that is the one the
    // thread had when it came to the runtime.
    if (storedSignalMask() != nullptr)
        return OSAL_OK;
    auto *mask = static_cast<sigset_t *>(malloc(sizeof(sigset_t)));
    if (mask == nullptr)
        return OSAL_OUT_OF_RESOURCES;
    pthread_sigmask(SIG_SETMASK, nullptr, mask);
    tlsSet(stored_sigset_key.key, mask);
    return OSAL_OK;
}

VELMO_API void threadDetachCurrent(void)
{
    sigset_t *mask = storedSignalMask();
    if (mask == nullptr)
        return;
    pthread_sigmask(SIG_SETMASK, mask, nullptr);
    tlsSet(stored_sigset_key.key, nullptr);
    free(mask);
}

VELMO_API bool threadIsAttached(void) { return storedSignalMask() != nullptr; }

VELMO_API osalError tlsAlloc(TLSKey *pkey)
{
    return pthread_key_create(pkey, nullptr) == 0 ? OSAL_OK
                                                  : OSAL_OUT_OF_RESOURCES;
}

VELMO_API void tlsFree(TLSKey key) { pthread_key_delete(key); }

VELMO_API void tlsSet(TLSKey key, void *value)
{
    pthread_setspecific(key, value);
}

VELMO_API void *tlsGet(TLSKey key) { return pthread_getspecific(key); }

}  // extern "C"
