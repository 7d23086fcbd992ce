// SPDX-License-Identifier: Apache-2.0
// Processor and process loads as differences of tick counters, the
// context-switch rate, the memory figures' single getters, and the table
// of the bare-metal runtime's counter functions.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "osal_timing.h"
#include "osal_vmemory.h"
#include "perf_internal.h"

using namespace velmo::perf;

// The exported variables have the runtime's signatures.
static_assert(std::is_same_v<osalNumContextSwitchesFunction, baremetal::GetNumContextSwitchesFn>);
static_assert(std::is_same_v<osalBootTimeFunction, baremetal::GetBootTimeFn>);
static_assert(std::is_same_v<osalCPULoadFunction, baremetal::GetCPULoadFn>);
static_assert(std::is_same_v<osalOSThreadCPUTimeFunction, baremetal::GetOSThreadCPUTimeFn>);
static_assert(std::is_same_v<osalMemInfoFunction, baremetal::GetMemInfoFn>);

extern "C" {

VELMO_API osalNumContextSwitchesFunction bm_get_num_context_switches = nullptr;
VELMO_API osalBootTimeFunction bm_get_boot_time = nullptr;
VELMO_API osalCPULoadFunction bm_get_cpu_load = nullptr;
VELMO_API osalOSThreadCPUTimeFunction bm_get_os_thread_cpu_time = nullptr;
VELMO_API osalMemInfoFunction bm_get_mem_info = nullptr;

VELMO_API baremetal_function_pair baremetal_functions[] = {
    {reinterpret_cast<void **>(&bm_get_num_context_switches), baremetal::kGetNumContextSwitches},
    {reinterpret_cast<void **>(&bm_get_boot_time), baremetal::kGetBootTime},
    {reinterpret_cast<void **>(&bm_get_cpu_load), baremetal::kGetCPULoad},
    {reinterpret_cast<void **>(&bm_get_os_thread_cpu_time), baremetal::kGetOSThreadCPUTime},
    {reinterpret_cast<void **>(&bm_get_mem_info), baremetal::kGetMemInfo},
    {nullptr, nullptr},
};

}  // extern "C"

namespace {

enum CpuLoadTarget { CPU_LOAD_VM_ONLY = 0, CPU_LOAD_GLOBAL = 1 };

static_assert(std::atomic<u8>::is_always_lock_free);

// One baseline. Concurrent measurements of one target share it without a
// lock: each field is read and written whole, and a baseline that mixes
// two readings still gives a load in range (see loadBetween).
struct baseline {
    std::atomic<u8> used, usedKernel, total;

    ticks load() const
    {
        return ticks{used.load(std::memory_order_relaxed),
                     usedKernel.load(std::memory_order_relaxed),
                     total.load(std::memory_order_relaxed)};
    }
    void store(const ticks &t)
    {
        used.store(t.used, std::memory_order_relaxed);
        usedKernel.store(t.usedKernel, std::memory_order_relaxed);
        total.store(t.total, std::memory_order_relaxed);
    }
};

// The baselines: one per processor and, in the last slot, the machine; and
// the process's own. Created once by perfInit and kept for the life of the
// process.
struct perfbuf {
    s4 nProcs;
    baseline jvmTicks;
    baseline *cpus;
};
constinit perfbuf counters{};

std::atomic<bool> running{false};
bool inited = false;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

// The previous context-switch reading, in wall-clock milliseconds. lastTime
// is also read outside the lock, to learn whether a first stamp is needed.
millitime lastTime = 0;
u8 lastSwitches = 0;
double lastRate = 0.0;
pthread_mutex_t contextSwitchLock = PTHREAD_MUTEX_INITIALIZER;

// A failed reading leaves its baseline zero.
template <typename Read>
void takeBaseline(baseline *b, Read read)
{
    ticks t{};
    read(&t);
    b->store(t);
}

void takeBaselines()
{
    counters.nProcs = osGetNumberOfProcessors();
    const size_t n = static_cast<size_t>(counters.nProcs) + 1;
    counters.cpus = static_cast<baseline *>(calloc(n, sizeof(baseline)));
    for (size_t i = 0; counters.cpus != nullptr && i < n; i++)
        new (&counters.cpus[i]) baseline();
    if (counters.cpus != nullptr && get_systemtype() != BAREMETAL) {
        takeBaseline(&counters.cpus[counters.nProcs], [](ticks *t) { return getTotalTicks(-1, t); });
        for (s4 i = 0; i < counters.nProcs; i++)
            takeBaseline(&counters.cpus[i], [i](ticks *t) { return getTotalTicks(i, t); });
        takeBaseline(&counters.jvmTicks, get_jvmticks);
    }
    inited = counters.cpus != nullptr;
}

// The user load of the target since its previous measurement, with the
// kernel load in *kernel; negative on a failed reading.
double get_cpuload(s4 which, double *kernel, CpuLoadTarget target)
{
    *kernel = 0.0;
    if (perfInit() != 0)
        return 0.0;
    if (get_systemtype() == BAREMETAL)
        return bm_get_cpu_load(which, kernel);

    baseline *record;
    ticks now;
    int read;
    if (target == CPU_LOAD_GLOBAL) {
        // Records exist for the machine and its processors only.
        if (which < -1 || which >= counters.nProcs)
            return 0.0;
        record = &counters.cpus[which == -1 ? counters.nProcs : which];
        read = getTotalTicks(which, &now);
    } else {
        record = &counters.jvmTicks;
        read = get_jvmticks(&now);
    }
    if (read != 0)
        return -1.0;
    const ticks before = record->load();
    record->store(now);
    return loadBetween(before, now, kernel);
}

double clampToShare(double load) { return load > 0.0 ? std::min(load, 1.0) : 0.0; }

}  // namespace

namespace velmo::perf {

VELMO_HIDDEN double loadBetween(const ticks &before, const ticks &now, double *kernel)
{
    const u8 kdiff = now.usedKernel > before.usedKernel ? now.usedKernel - before.usedKernel : 0;
    const u8 udiff = now.used > before.used ? now.used - before.used : 0;
    u8 tdiff = now.total - before.total;
    *kernel = 0.0;
    if (tdiff == 0)
        return 0.0;
    // Counters are read one after another: never let the busy share of one
    // reading exceed its total.
    tdiff = std::max(tdiff, kdiff + udiff);
    *kernel = clampToShare(static_cast<double>(kdiff) / static_cast<double>(tdiff));
    return clampToShare(static_cast<double>(udiff) / static_cast<double>(tdiff));
}

}  // namespace velmo::perf

extern "C" {

VELMO_API osalError perfiInit(void) { return OSAL_OK; }

VELMO_API s4 perfInit(void)
{
    if (running.load(std::memory_order_acquire))
        return 0;
    pthread_mutex_lock(&lock);
    if (!inited)
        takeBaselines();
    running.store(inited, std::memory_order_release);
    pthread_mutex_unlock(&lock);
    return inited ? 0 : -1;
}

VELMO_API double perfGetCPULoad(s4 which)
{
    double kernel;
    const double user = get_cpuload(which, &kernel, CPU_LOAD_GLOBAL);
    return user < 0.0 ? 0.0 : std::min(user + kernel, 1.0);
}

VELMO_API double perfGetProcessLoad(void)
{
    double kernel;
    const double user = get_cpuload(-1, &kernel, CPU_LOAD_VM_ONLY);
    return user < 0.0 ? 0.0 : user + kernel;
}

VELMO_API double perfGetProcessLoad2(double *pjvmUserLoad, double *pjvmKernelLoad)
{
    double kernel;
    const double user = get_cpuload(-1, &kernel, CPU_LOAD_VM_ONLY);
    if (user < 0.0) {
        *pjvmUserLoad = *pjvmKernelLoad = 0.0;
        return 0.0;
    }
    const double machine = perfGetCPULoad(-1);
    *pjvmUserLoad = user;
    *pjvmKernelLoad = kernel;
    const double process = std::min(user + kernel, 1.0);
    return process > machine ? process : machine;
}

VELMO_API osalError perfGetContextSwitchRate(double *rate)
{
    millitime first = 0;
    if (__atomic_load_n(&lastTime, __ATOMIC_ACQUIRE) == 0) {
        u8 bootTime;
        if (perfiGetBootTime(&bootTime) < 0)
            return OSAL_ERROR;
        first = static_cast<millitime>(bootTime) * 1000;
    }
    pthread_mutex_lock(&contextSwitchLock);
    millitime last = __atomic_load_n(&lastTime, __ATOMIC_RELAXED);
    if (last == 0)
        last = first;
    // Wall-clock milliseconds, the time base of the first stamp.
    const millitime now = timingGetCurrentTimeMillis();
    double r = lastRate;
    if (now != last) {
        u8 switches;
        if (perfiGetNoofContextSwitches(&switches) != 0) {
            LOG_MSG(DBG_OSAL, MSG_INFO, "Could not read context switch count");
            __atomic_store_n(&lastTime, last, __ATOMIC_RELEASE);
            *rate = 0.0;
            pthread_mutex_unlock(&contextSwitchLock);
            return OSAL_ERROR;
        }
        r = static_cast<double>(static_cast<s8>(switches - lastSwitches)) /
            static_cast<double>(now - last) * 1000.0;
        lastSwitches = switches;
        last = now;
    }
    __atomic_store_n(&lastTime, last, __ATOMIC_RELEASE);
    if (r < 0.0)
        r = 0.0;
    lastRate = r;
    pthread_mutex_unlock(&contextSwitchLock);
    *rate = r;
    return OSAL_OK;
}

VELMO_API u8 perfGetVirtualBytesUsed(void)
{
    u8 bytes;
    return perfGetMemInfo(&bytes, nullptr, nullptr) == OSAL_OK ? bytes : 0;
}

VELMO_API u8 perfGetPhysicalBytesUsed(void)
{
    u8 bytes;
    return perfGetMemInfo(nullptr, &bytes, nullptr) == OSAL_OK ? bytes : 0;
}

VELMO_API u8 perfGetNumberOfPageFaults(void)
{
    u8 faults;
    return perfGetMemInfo(nullptr, nullptr, &faults) == OSAL_OK ? faults : 0;
}

VELMO_API size_t vmmGetUsedVirtualMemory(void) { return perfGetVirtualBytesUsed(); }

VELMO_API size_t vmmGetUsableVirtualMemory(void)
{
    return reinterpret_cast<uintptr_t>(vmmGetHighestAccessibleAddress()) -
           reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress()) -
           vmmGetUsedVirtualMemory();
}

}  // extern "C"
