// SPDX-License-Identifier: Apache-2.0
// osal_baremetal.h - the interface to the optional bare-metal runtime.
//
// When the runtime runs directly on a hypervisor, a bare-metal runtime
// provides the operating-system services and exports functions of its own
// into the global symbol scope of the process. It is not part of this
// library: these are the names looked up there, their signatures, and one
// small cached lookup. Each user looks a name up once per process and keeps
// the result, found or not; a name that is absent is never called.
//
// What the callers rely on:
//   GetVersionString        never called; its presence alone means the
//                           process runs on the bare-metal runtime
//   SetThreadName           takes the thread's full name; nothing returns
//   GetPhysicalMachineId    fills the buffer itself; 0 when delivered
//   GetNumContextSwitches   stores the count; 0 on success
//   GetBootTime             stores seconds since the epoch; < 0 on failure
//   GetCPULoad              processor number (-1 for all): returns the user
//                           load (0 to 1), stores the kernel load; < 0 on
//                           failure
//   GetOSThreadCPUTime      stores user and system nanoseconds of a thread;
//                           < 0 on failure
//   GetMemInfo              stores virtual bytes, resident bytes and page
//                           faults for the pointers given (each may be
//                           null); < 0 on failure
#ifndef VELMO_OSAL_BAREMETAL_H
#define VELMO_OSAL_BAREMETAL_H

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "osal_types.h"

namespace baremetal {

inline constexpr char kGetVersionString[] = "baremetalGetVersionString";
inline constexpr char kSetThreadName[] = "baremetalSetThreadName";
inline constexpr char kGetPhysicalMachineId[] = "baremetalGetPhysicalMachineId";
inline constexpr char kGetNumContextSwitches[] = "baremetalGetNumContextSwitches";
inline constexpr char kGetBootTime[] = "baremetalGetBootTime";
inline constexpr char kGetCPULoad[] = "baremetalGetCPULoad";
inline constexpr char kGetOSThreadCPUTime[] = "baremetalGetOSThreadCPUTime";
inline constexpr char kGetMemInfo[] = "baremetalGetMemInfo";

using GetVersionStringFn = const char *(*)(void);
using SetThreadNameFn = void (*)(pthread_t thread, const char *name);
using GetPhysicalMachineIdFn = s4 (*)(char *buf, size_t *size);
using GetNumContextSwitchesFn = s4 (*)(u8 *switches);
using GetBootTimeFn = s4 (*)(u8 *secondsSinceEpoch);
using GetCPULoadFn = double (*)(s4 cpu, double *kernelLoad);
using GetOSThreadCPUTimeFn = s4 (*)(s4 tid, u8 *userNanos, u8 *systemNanos);
using GetMemInfoFn = s4 (*)(s8 *virtualBytes, s8 *residentBytes,
                            s8 *pageFaults);

// The address of name in the global symbol scope of the process, or null.
void *lookup(const char *name);

// One name, looked up on first use and cached, found or not. The result is
// published before the lookup is marked done, so a thread that sees it done
// also sees the result. Concurrent first uses may each look the name up;
// they all store the same answer. Constant-initialised, so it may be used
// from load-time code.
template <typename Fn>
class Entry {
public:
    explicit constexpr Entry(const char *name) : name_(name) {}

    Fn get()
    {
        if (looked_.load(std::memory_order_acquire))
            return fn_.load(std::memory_order_relaxed);
        Fn fn = reinterpret_cast<Fn>(lookup(name_));
        fn_.store(fn, std::memory_order_relaxed);
        looked_.store(true, std::memory_order_release);
        return fn;
    }

private:
    const char *name_;
    std::atomic<Fn> fn_{nullptr};
    std::atomic<bool> looked_{false};
};

}  // namespace baremetal

#endif  // VELMO_OSAL_BAREMETAL_H
