// libvelutil's own copies of the counter frequency and multiplier, which
// the clocks of libvelosal keep current once _siinit_timing_vars has
// registered them.

#define OSAL_TIMING_STATIC_GEN_DEFINE
#include "osal_timing_static_gen.h"
