// The root under which the system-information code reads the machine's
// files.

#include <cerrno>
#include <climits>
#include <cstdio>

#include "sysinfo_internal.h"

namespace velmo::sysinfo {

VELMO_HIDDEN const char *systemRoot = "";

VELMO_HIDDEN FILE *openSystemFile(const char *path)
{
    char rooted[PATH_MAX];
    const int n = snprintf(rooted, sizeof rooted, "%s%s", systemRoot, path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof rooted) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Close-on-exec: a thread of the caller may fork and exec meanwhile.
    return fopen(rooted, "re");
}

}  // namespace velmo::sysinfo
