// SPDX-License-Identifier: Apache-2.0
// What a process knows about the start-up once both libraries are loaded,
// however they were loaded: every log module's settings, whether libvelutil's counter-frequency
// copy was filled, whether a global mspace exists, and one log line
// that libvelosal prints through its bound front end. Shared by the probe
// programs and the JNI probe; everything is reached through the loader, as
// the libraries may be loaded with local scope.
#ifndef VELMO_TEST_STARTUP_REPORT_H
#define VELMO_TEST_STARTUP_REPORT_H

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logging_types.h"
#include "osal_types.h"

inline void *startupSymbol(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

// Makes libvelosal print a warning of its own: with no descriptor left,
// the memory figures cannot open /proc/self/statm. The descriptor limit is
// lowered for the moment, so few need to be taken.
inline void provokeOsalWarning()
{
    auto memInfo = reinterpret_cast<osalError (*)(u8 *, u8 *, u8 *)>(
        startupSymbol("libvelosal.so", "perfGetMemInfo"));
    struct rlimit saved;
    if (memInfo == nullptr || getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return;
    struct rlimit low = saved;
    low.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        taken.push_back(fd);
    u8 size = 0;
    memInfo(&size, nullptr, nullptr);
    for (int fd : taken)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Writes the report to out and libvelosal's log lines to standard error.
// provoke: also make libvelosal print a warning (not in a Java VM, whose
// threads may need descriptors meanwhile).
inline void writeStartupReport(FILE *out, bool provoke = true)
{
    auto printInfo = reinterpret_cast<void (*)(logger *, int, FILE *)>(
        startupSymbol("libvelutil.so", "_log_do_print_moduleinfo"));
    if (printInfo != nullptr) {
        fflush(out);
        printInfo(nullptr, -1, out);
    }

    // libvelutil's own copy, which the clocks fill once it is registered.
    auto *utilFrequency = static_cast<counterfreq *>(startupSymbol("libvelutil.so", "counterFrequency"));
    fprintf(out, "frequency: %s\n",
            utilFrequency != nullptr && *utilFrequency != 0 ? "registered" : "missing");

    auto globalMSpace = reinterpret_cast<void *(*)()>(startupSymbol("libvelosal.so", "globalMSpace"));
    fprintf(out, "global mspace: %s\n",
            globalMSpace == nullptr ? "?" : globalMSpace() != nullptr ? "yes" : "none");
    fflush(out);

    // A failed load at debug level: libvelosal's own log site, through the
    // line builder of libvelutil.
    auto setLevel = reinterpret_cast<void (*)(logger *, int, MsgLevel)>(
        startupSymbol("libvelutil.so", "_log_set_msglevel"));
    auto load = reinterpret_cast<void *(*)(const char *, char *, size_t)>(
        startupSymbol("libvelosal.so", "sharedlibLoad"));
    if (setLevel != nullptr && load != nullptr) {
        setLevel(nullptr, -1, MSG_DEBUG);
        load("velmo-startup-probe-none", nullptr, 0);
        setLevel(nullptr, -1, MSG_WARN);
    }
    if (provoke)
        provokeOsalWarning();
}

#endif  // VELMO_TEST_STARTUP_REPORT_H
