// SPDX-License-Identifier: Apache-2.0
// The Linux half of threads: the NPTL check, kernel thread ids, signals to
// one thread, nice values and thread names.

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "osal_baremetal.h"
#include "osal_internal.h"
#include "osal_thread_internal.h"

namespace {

// The kernel keeps 15 characters of a thread's name.
constexpr size_t kKernelNameSize = 16;

baremetal::Entry<baremetal::SetThreadNameFn> setThreadName{
    baremetal::kSetThreadName};

pid_t kernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The child of a fork runs on a new kernel thread: forget the id the
// forking thread cached.
void forgetCachedIdInChild() { tlsSet(tid_key.key, nullptr); }

// The version text ("NPTL 2.36") is read into a buffer on the stack: a
// check that allocated could take a lack of memory for another thread
// library. A longer text is cut, and the name comes first in it.
bool threadLibraryIsNPTL()
{
    char version[64];
    if (confstr(_CS_GNU_LIBPTHREAD_VERSION, version, sizeof version) == 0)
        return false;
    return strstr(version, "NPTL") != nullptr;
}

void registerForkHandler()
{
    pthread_atfork(nullptr, nullptr, forgetCachedIdInChild);
}

}  // namespace

extern "C" {

VELMO_API osalError threadUnixOSInit(void)
{
    if (!tid_key.ready.load(std::memory_order_acquire)) {
        if (threadiCreateKey(tid_key) != OSAL_OK)
            return OSAL_OUT_OF_RESOURCES;
        // pthread_once rather than a guarded static: the library needs
        // nothing of the C++ runtime library.
        static pthread_once_t forkHandlerOnce = PTHREAD_ONCE_INIT;
        pthread_once(&forkHandlerOnce, registerForkHandler);
    }
    if (threadLibraryIsNPTL())
        return OSAL_OK;
    LOG_MSG(DBG_OSAL, MSG_ERROR, "Unsupported Non-NPTL System. Aborting...\n");
    return OSAL_ERROR;
}

VELMO_API const char *threadGetSystemName(void) { return "Linux NPTL"; }

VELMO_API s4 threadSystemIsNPTL(void) { return 1; }

VELMO_API osalError threadSetPriority(OSTID tid, OSALThreadPrio priority)
{
    const int nice = 2 * static_cast<int>(priority) - 4;
    // With the process selector and a thread id, Linux changes that thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0
               ? OSAL_OK
               : OSAL_ERROR;
}

VELMO_API s4 threadSignal(OSTID tid, s4 signo)
{
    // tgkill names the process as well, so a recycled id of a thread in
    // another process is never hit.
    return static_cast<s4>(syscall(SYS_tgkill, getpid(), tid, signo));
}

VELMO_API void threadSetNameInDebugger(const char *name)
{
    char kernelName[kKernelNameSize];
    strncpy(kernelName, name, kKernelNameSize - 1);
    kernelName[kKernelNameSize - 1] = '\0';
    prctl(PR_SET_NAME, kernelName, 0, 0, 0);
    if (baremetal::SetThreadNameFn forward = setThreadName.get())
        forward(pthread_self(), name);
}

VELMO_API OSTID threadGetCurrentID(void)
{
    // Before threadInit there is no key of ours to cache in.
    if (!tid_key.ready.load(std::memory_order_acquire))
        return kernelThreadId();
    const auto cached =
        static_cast<OSTID>(reinterpret_cast<intptr_t>(tlsGet(tid_key.key)));
    if (cached != 0)
        return cached;
    const OSTID tid = kernelThreadId();
    tlsSet(tid_key.key, reinterpret_cast<void *>(static_cast<intptr_t>(tid)));
    return tid;
}

}  // extern "C"
