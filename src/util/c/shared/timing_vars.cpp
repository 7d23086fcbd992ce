// SPDX-License-Identifier: Apache-2.0
// libvelutil's own copies of the counter frequency and multiplier, which
// the clocks of libvelosal keep current once _siinit_timing_vars (the third
// step of the start-up) has registered them.

#include "util_internal.h"
#define OSAL_TIMING_STATIC_GEN_DEFINE
#include "osal_timing_static_gen.h"
