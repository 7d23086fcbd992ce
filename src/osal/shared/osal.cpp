// SPDX-License-Identifier: Apache-2.0
// The log table of libvelosal: its four modules, their level arrays and the
// front end that prints through the raw fallback until libvelutil is bound.

#define LOGGING_STATIC_GEN_DEFINE
#include "osal_internal.h"
