// What a process knows about the start-up once both libraries are loaded,
// however they were loaded: the recorder's trace of the start-up calls,
// every log module's settings, whether libvelutil's counter-frequency
// copy was filled, whether a global mspace exists, and one log line
// that libvelosal prints through its bound front end. Shared by the probe
// programs and the JNI probe; everything is reached through the loader, as
// the libraries may be loaded with local scope.
#ifndef VELMO_TEST_STARTUP_REPORT_H
#define VELMO_TEST_STARTUP_REPORT_H

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "logging_types.h"
#include "osal_types.h"

inline void *startupSymbol(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

// Writes the report to out and libvelosal's log line to standard error.
inline void writeStartupReport(FILE *out)
{
    const char *trace = static_cast<const char *>(dlsym(RTLD_DEFAULT, "velmo_startup_trace"));
    fprintf(out, "trace: %s\n", trace != nullptr ? trace : "(no recorder)");

    auto printInfo = reinterpret_cast<void (*)(logger *, int, FILE *)>(
        startupSymbol("libvelutil.so.0", "_log_do_print_moduleinfo"));
    if (printInfo != nullptr) {
        fflush(out);
        printInfo(nullptr, -1, out);
    }

    // libvelutil's own copy, which the clocks fill once it is registered.
    auto *utilFrequency = static_cast<counterfreq *>(startupSymbol("libvelutil.so.0", "counterFrequency"));
    fprintf(out, "frequency: %s\n",
            utilFrequency != nullptr && *utilFrequency != 0 ? "registered" : "missing");

    auto globalMSpace = reinterpret_cast<void *(*)()>(startupSymbol("libvelosal.so.0", "globalMSpace"));
    fprintf(out, "global mspace: %s\n",
            globalMSpace == nullptr ? "?" : globalMSpace() != nullptr ? "yes" : "none");
    fflush(out);

    // A failed load at debug level: libvelosal's own log site, through the
    // line builder of libvelutil.
    auto setLevel = reinterpret_cast<void (*)(logger *, int, MsgLevel)>(
        startupSymbol("libvelutil.so.0", "_log_set_msglevel"));
    auto load = reinterpret_cast<void *(*)(const char *, char *, size_t)>(
        startupSymbol("libvelosal.so.0", "sharedlibLoad"));
    if (setLevel != nullptr && load != nullptr) {
        setLevel(nullptr, -1, MSG_DEBUG);
        load("velmo-startup-probe-none", nullptr, 0);
        setLevel(nullptr, -1, MSG_WARN);
    }
}

#endif  // VELMO_TEST_STARTUP_REPORT_H
