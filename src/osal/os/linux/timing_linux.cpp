// SPDX-License-Identifier: Apache-2.0
// The platform counter on Linux: the monotonic clock_gettime of the
// real-time library, or gettimeofday where that is missing or unusable.

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <iterator>

#include "osal_internal.h"
#include "timing_internal.h"

namespace {

using clock_gettime_f = int (*)(clockid_t, struct timespec *);
using clock_getres_f = int (*)(clockid_t, struct timespec *);

// Written once, at set-up; read by every reader afterwards.
clock_gettime_f the_clock_gettime = nullptr;
counterfreq linux_counter_freq = 1000000000;
double linux_counter_to_nano = 1.0;
countertime time_base_value = 0;
bool platformReady = false;

void *openFirst(const char *const *libraries, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (void *handle = dlopen(libraries[i], RTLD_LAZY))
            return handle;
    return nullptr;
}

// The clock is reliable when both functions exist and both answer for the
// monotonic clock; the library then stays open for good.
void chooseClock(const char *const *libraries, size_t count)
{
    the_clock_gettime = nullptr;
    void *handle = openFirst(libraries, count);
    linux_counter_freq = 1000000;
    if (handle == nullptr)
        return;
    auto getres = reinterpret_cast<clock_getres_f>(dlsym(handle, "clock_getres"));
    auto gettime = reinterpret_cast<clock_gettime_f>(dlsym(handle, "clock_gettime"));
    timespec probe;
    if (getres != nullptr && gettime != nullptr &&
        getres(CLOCK_MONOTONIC, &probe) == 0 && gettime(CLOCK_MONOTONIC, &probe) == 0) {
        the_clock_gettime = gettime;
        linux_counter_freq = 1000000000;
        return;
    }
    dlclose(handle);
}

void takeTimeBase()
{
    linux_counter_to_nano = timingiNanosPerTick(linux_counter_freq);
    time_base_value = 0;
    time_base_value = timingGetPlatformCounterTime();
}

}  // namespace

void timingiInitClock(const char *const *libraries, size_t count)
{
    chooseClock(libraries, count);
    takeTimeBase();
    platformReady = true;
}

bool timingiUsesClockGettime() { return the_clock_gettime != nullptr; }

extern "C" {

VELMO_API void timingInitPlatform(void)
{
    // Once only: a second time base would shift every later reading.
    if (platformReady)
        return;
    timingiInitClock(kRealTimeLibraries, std::size(kRealTimeLibraries));
}

VELMO_API countertime timingGetPlatformCounterTime(void)
{
    if (the_clock_gettime != nullptr) {
        timespec now;
        the_clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<countertime>(now.tv_sec) * 1000000000 - time_base_value +
               now.tv_nsec;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<countertime>(now.tv_sec) * 1000000 - time_base_value +
           now.tv_usec;
}

VELMO_API counterfreq timingGetCounterFreqPlatform(void) { return linux_counter_freq; }

VELMO_API nanotime timingGetCurrentTimeNanos(void)
{
    const countertime ticks = timingGetPlatformCounterTime();
    if (linux_counter_to_nano == 1.0)
        return ticks;
    return static_cast<nanotime>(static_cast<double>(ticks) * linux_counter_to_nano);
}

}  // extern "C"
