// SPDX-License-Identifier: Apache-2.0
/* A library for the Java tests that registers after libvelosal: it has a
 * module linked to libvelosal's "osal", one with an alias, and two
 * deprecated names. */
#include "logging_types.h"

#define LOG_MODULES(X)                                                         \
    X(JAVA_OSAL, "osal", NULL, MSG_WARN, SANITY_NONE, 3, LOG_MODULE_IS_LINKED) \
    X(JAVA_EXTRA, "javaextra", "jx", MSG_INFO, SANITY_CHECK, 3, 0)

static const logobsolete java_obsoletes[] = {
    {"javaold", "javaextra", 1, MSG_INFO, OBSOLETE_WARN},
    {"javagone", NULL, 0, MSG_INFO, OBSOLETE_FAIL},
};
#define LOG_TABLE_NUM_OBSOLETES 2
#define LOG_TABLE_OBSOLETES java_obsoletes
#define LOGGING_STATIC_GEN_DEFINE
#include "logging_static_gen.h"
