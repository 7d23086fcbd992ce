// SPDX-License-Identifier: Apache-2.0
// Loads both libraries and prints each library's own counter-frequency
// copies, read through the library's own handle, the platform tick rate
// they should hold and whether fast time (the time-stamp counter) is on
// instead. Usage: copies_probe osal-first|util-first LIBDIR
// Built a second time, linked against libvelosal alone, it reports a
// program that the loader starts with libvelosal in the global scope (and
// libvelutil loaded by libvelosal's start-up).

#include <dlfcn.h>

#include <cstdio>

#include "load_in_order.h"
#include "osal_types.h"

namespace {

void *opened(const char *soname)
{
    return dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
}

bool report(const char *name, void *handle)
{
    auto *frequency = static_cast<counterfreq *>(dlsym(handle, "counterFrequency"));
    auto *multiplier = static_cast<double *>(dlsym(handle, "counterToNanoMultiplier"));
    if (frequency == nullptr || multiplier == nullptr)
        return false;
    printf("%s: %llu %.17g\n", name, static_cast<unsigned long long>(*frequency), *multiplier);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
#ifndef VELMO_LINKED_OSAL_PROBE
    if (argc != 3)
        return 2;
    if (!loadInOrder("copies_probe", argv[1], argv[2]))
        return 1;
#else
    (void)argc;
    (void)argv;
#endif
    void *osal = opened("libvelosal.so");
    void *util = opened("libvelutil.so");
    if (osal == nullptr || util == nullptr)
        return 1;
    auto platform = reinterpret_cast<counterfreq (*)()>(
        dlsym(osal, "timingGetCounterFreqPlatform"));
    auto fast = reinterpret_cast<bool (*)()>(dlsym(osal, "timingGetFastTimeEnabled"));
    if (platform == nullptr || fast == nullptr || !report("osal", osal) || !report("util", util))
        return 1;
    printf("platform: %llu\n", static_cast<unsigned long long>(platform()));
    printf("fast: %d\n", fast() ? 1 : 0);
    return 0;
}
