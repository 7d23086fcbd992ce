// SPDX-License-Identifier: Apache-2.0
// The root under which the library reads the machine's files.

#include <cerrno>
#include <climits>
#include <cstdio>

#include "sysinfo_internal.h"

namespace velmo::sysinfo {

VELMO_HIDDEN const char *systemRoot = "";

VELMO_HIDDEN bool systemPath(char (&out)[PATH_MAX], const char *path)
{
    const int n = snprintf(out, sizeof out, "%s%s", systemRoot, path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

VELMO_HIDDEN FILE *openSystemFile(const char *path)
{
    char rooted[PATH_MAX];
    if (!systemPath(rooted, path))
        return nullptr;
    // Close-on-exec: a thread of the caller may fork and exec meanwhile.
    return fopen(rooted, "re");
}

}  // namespace velmo::sysinfo
