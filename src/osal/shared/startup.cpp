// SPDX-License-Identifier: Apache-2.0
// The load-time start-up of libvelosal. The library has no initialisation
// call: when the dynamic loader returns from loading it, libvelutil is
// loaded and bound as the log output of every module here, both log tables
// are registered, and every subsystem is initialised. Any failure ends the
// process, since nothing of the library may be used half started.
//
// The start-up is one initialiser in an object of its own, which the
// white-box archive of the library's objects leaves out: programs that link
// those objects start the subsystems they test themselves. The start-up
// tests build it a second time with its steps traced (startup_trace.h).

#include <cstdio>
#include <cstdlib>

#include "osal_cpu.h"
#include "osal_internal.h"
#include "osal_mspace.h"
#include "osal_thread.h"
#include "osal_timing.h"
#include "osal_vmemory.h"
#include "startup_trace.h"

namespace {

// One subsystem's start-up; true when it returned OSAL_OK.
template <typename Step>
bool started(const char *name, Step step)
{
    startupTraceStep("osal", name);
    if (startupTraceFails(name))
        return false;
    return static_cast<int>(step()) == OSAL_OK;
}

// Every subsystem, in order; the first that fails has logged its reason
// and ends the process before the later ones run.
void _siosal_init()
{
    startupTraceStep("osal", "_siosal_init");
    startupTraceStep("osal", "cpuSystemInit");
    cpuSystemInit();
    if (!started("timingInit", timingInit) || !started("vmmiInit", vmmiInit) ||
        !started("msInit", msInit) || !started("threadInit", threadInit) ||
        !started("perfiInit", perfiInit))
        abort();
}

// The log bridge of the generated front end (logging_static_gen.h) loads
// libvelutil beside this library, which starts it (unless the program is
// loading libvelutil itself: then the bridge's registration does), binds
// its printing and registration entry points and registers this library's
// table; then every subsystem starts.
__attribute__((constructor)) void velosalStart()
{
    startupTraceStep("osal", "_siloginit");
    _siloginit();
    _siosal_init();
}

}  // namespace
