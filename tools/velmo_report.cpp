// velmo-report: prints what libvelosal and libvelutil know about this
// machine and process, and one line through the log front end.

#include <cstdio>

#include "osal.h"
#include "stringutil.h"

// The report's own log module, a log site of a library other than
// libvelutil: until such a library is bound to libvelutil at load time its
// WARN messages go raw to standard error.
#define LOG_MODULES(X) X(DBG_REPORT, "report", NULL, MSG_WARN, SANITY_NONE, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include "logging_static_gen.h"
#include "logging_funcs.h"

namespace {

void row(const char *name, const char *value)
{
    std::printf("  %-22s %s\n", name, value);
}

}  // namespace

int main()
{
    char value[64];

    std::printf("Process\n");
    velmo_util_snprintf(value, sizeof value, "%d", osGetProcessID());
    row("id", value);

    std::printf("Processor\n");
    velmo_util_snprintf(value, sizeof value, "%d", osGetNumberOfProcessors());
    row("online processors", value);
    std::fflush(stdout);

    LOG_MSG(DBG_REPORT, MSG_WARN, "velmo-report: %d processors online\n",
            osGetNumberOfProcessors());
    return 0;
}
