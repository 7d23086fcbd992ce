// SPDX-License-Identifier: Apache-2.0
// The start-up of libvelutil: the stacked thread-local key, the
// registration of the "util" log table, and the registration of the
// counter-frequency copies with the clocks, in that order.
//
// The order must hold however the program loads the libraries. When it
// loads libvelosal (or both, at program start), this library's initialiser
// runs inside the load that libvelosal's log bridge makes. When it opens
// libvelutil itself, the loader starts libvelosal first, and the bridge's
// nested load returns without starting this library at all: the
// initialiser would run only after libvelosal has registered its table and
// started its subsystems. So the sequence runs once, from whichever comes
// first: the initialiser, or one of the two entry points that the bridge
// binds (_log_add_logger and _logforceprintv).

#include <atomic>

#include "osal_timing_static_gen.h"
#include "startup_trace.h"
#include "util_internal.h"

namespace {

enum StartupState { NOT_STARTED, STARTING, STARTED };
std::atomic<int> state{NOT_STARTED};

}  // namespace

// The loader runs initialisers one at a time and nothing else calls in
// before it returns, so there is never a second thread here: a call that
// finds the sequence under way is a nested call from the sequence itself
// (its registration of the "util" table), which must go on at once.
VELMO_HIDDEN void velutilStartup(void)
{
    if (state.load(std::memory_order_acquire) == STARTED)
        return;
    int expected = NOT_STARTED;
    if (!state.compare_exchange_strong(expected, STARTING, std::memory_order_acq_rel))
        return;
    startupTraceStep("util", "_sisltls");
    _sisltls();
    startupTraceStep("util", "_siloginit");
    _siloginit();
    startupTraceStep("util", "_siinit_timing_vars");
    _siinit_timing_vars();
    state.store(STARTED, std::memory_order_release);
}

__attribute__((constructor)) static void velutilLoad(void) { velutilStartup(); }
