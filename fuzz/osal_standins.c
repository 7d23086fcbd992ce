// SPDX-License-Identifier: Apache-2.0
/* Stand-ins for the parts of libvelosal that fuzz targets compiling some of
 * its sources do not take along: a silent log front end (every module at
 * MSG_QUIET; the table, a record with a flexible array member, is defined
 * in C) and a fixed processor count. */
#include "osal_internal.h"

MsgLevel _logLevels[NumLogModules];
SanityLevel _sanityLevels[NumLogModules];
logger _loggers;

void _logforceprint(logger *loggers, LogModule module, MsgLevel level, const char *fmt, ...)
{
    (void)loggers;
    (void)module;
    (void)level;
    (void)fmt;
}

s4 osGetNumberOfProcessors(void) { return 4; }
