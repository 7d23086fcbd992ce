// SPDX-License-Identifier: Apache-2.0
// The log table of libvelutil: its one module "util", its level arrays and
// front end, and _siloginit, the load-time registration that starts the
// registry with this table before any other library can register.

#define LOGGING_STATIC_GEN_DEFINE
#include "util_internal.h"
