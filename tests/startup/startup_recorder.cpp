// Records the order of the load-time start-up. This library defines the
// functions that the start-up of both libraries calls in libvelosal (and
// the registration that libvelutil calls in itself); placed in the global
// scope ahead of the libraries (linked first, or preloaded), it receives
// those calls, notes each in a trace and forwards it to the real function.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging_types.h"
#include "osal_timing_types.h"
#include "osal_types.h"

extern "C" {

// The calls in order, separated by blanks.
__attribute__((visibility("default"))) char velmo_startup_trace[4096];

}  // extern "C"

namespace {

// VELMO_RECORDER_ECHO=1 also writes each call to standard error as it
// happens, for processes that do not live to print the trace.
void note(const char *what)
{
    if (getenv("VELMO_RECORDER_ECHO") != nullptr)
        fprintf(stderr, "call: %s\n", what);
    const size_t used = strlen(velmo_startup_trace);
    snprintf(velmo_startup_trace + used, sizeof velmo_startup_trace - used, "%s%s",
             used ? " " : "", what);
}

// The real function: the libraries are loaded (if not yet started) when
// they call in here.
void *real(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    void *fn = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (fn == nullptr) {
        fprintf(stderr, "recorder: no %s in %s\n", name, library);
        abort();
    }
    return fn;
}

template <typename Fn>
Fn osal(const char *name)
{
    return reinterpret_cast<Fn>(real("libvelosal.so.0", name));
}

}  // namespace

#define VISIBLE extern "C" __attribute__((visibility("default")))

VISIBLE osalError tlsAlloc(u4 *key)
{
    note("tlsAlloc");
    return osal<osalError (*)(u4 *)>("tlsAlloc")(key);
}

VISIBLE void _timing_get_vars(counterfreq *frequency, double *multiplier)
{
    note("_timing_get_vars");
    osal<void (*)(counterfreq *, double *)>("_timing_get_vars")(frequency, multiplier);
}

VISIBLE void cpuSystemInit(void)
{
    note("cpuSystemInit");
    osal<void (*)()>("cpuSystemInit")();
}

// VELMO_RECORDER_FAIL=<step> makes that start-up step fail instead of
// running it, as if the subsystem could not start.
bool failing(const char *step)
{
    const char *fail = getenv("VELMO_RECORDER_FAIL");
    return fail != nullptr && strcmp(fail, step) == 0;
}

#define FORWARD_STEP(type, name)                                 \
    VISIBLE type name(void)                                      \
    {                                                            \
        note(#name);                                             \
        if (failing(#name))                                      \
            return static_cast<type>(OSAL_ERROR);                \
        return osal<type (*)()>(#name)();                        \
    }
FORWARD_STEP(osalError, timingInit)
FORWARD_STEP(osalError, vmmiInit)
FORWARD_STEP(s4, msInit)
FORWARD_STEP(osalError, threadInit)
FORWARD_STEP(osalError, perfiInit)

// libvelutil registering a table through its own entry point.
VISIBLE void _log_add_logger(logger *log)
{
    char what[64];
    snprintf(what, sizeof what, "_log_add_logger(%s)", log->loggers[0].names[0]);
    note(what);
    reinterpret_cast<void (*)(logger *)>(real("libvelutil.so.0", "_log_add_logger"))(log);
}
