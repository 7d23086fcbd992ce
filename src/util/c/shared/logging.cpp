// The log table of libvelutil: its one module "util", its level arrays and
// front end, and the load-time registration that starts the registry with
// this table before any other library can register.

#define LOGGING_STATIC_GEN_DEFINE
#include "util_internal.h"

__attribute__((constructor(VELUTIL_INIT_LOG_TABLE))) static void _siloginit()
{
    _log_add_logger(&_loggers);
}
