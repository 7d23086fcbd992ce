// SPDX-License-Identifier: Apache-2.0
/* A library of the runtime, built as one is outside this project: from the
 * installed headers and the CMake package only. It declares two log
 * modules of its own and keeps its own counter-frequency copies; including
 * the two generated headers is all it does to get them registered. Built
 * once as C, once as C++ linked with -Bsymbolic (CONSUMER_PREFIX names
 * each build's functions). */
#define LOG_MODULES(X)                                                   \
    X(ORDERS, "orders", NULL, MSG_WARN, SANITY_NONE, 3, 0)               \
    X(BILLING, "billing", "payments", MSG_INFO, SANITY_CHECK, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include <velmo/logging_static_gen.h>
#define OSAL_TIMING_STATIC_GEN_DEFINE
#include <velmo/osal_timing_static_gen.h>

#include "consumer_library.h"

CONSUMER_API void consumer_log(int module, int level, const char *text)
{
    if (logEnabled((LogModule)module, (MsgLevel)level))
        _logforceprint(&_loggers, (LogModule)module, (MsgLevel)level, "%s\n", text);
}

CONSUMER_API counterfreq consumer_frequency(void)
{
    return timingGetCounterFreq();
}

CONSUMER_API double consumer_multiplier(void)
{
    return counterToNanoMultiplier;
}
