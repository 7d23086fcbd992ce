// The log table of libvelutil: its one module "util", its level arrays and
// front end, and the load-time registration that starts the registry with
// this table before any other library can register.

#define LOGGING_STATIC_GEN_DEFINE
#include "util_internal.h"

// The second step of libvelutil's start-up.
VELMO_HIDDEN void _siloginit()
{
    _log_add_logger(&_loggers);
}
