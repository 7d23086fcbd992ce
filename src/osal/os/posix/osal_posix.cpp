// SPDX-License-Identifier: Apache-2.0
// The POSIX half of the core frame: the thread's last error and its text,
// the process id and the processor count.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "osal_internal.h"
#include "stringutil_pd.h"

namespace {

// -1 until the first call asks the system. Concurrent first calls compute
// and store the same value.
std::atomic<s4> numberOfProcessors{-1};

}  // namespace

extern "C" {

VELMO_API void osSetLastError(s4 error) { errno = error; }

VELMO_API s4 osGetLastError(void) { return errno; }

VELMO_API size_t osGetErrorString(s4 error, char *buf, size_t len)
{
    if (len == 0)
        return 0;
    char scratch[256];
    // The GNU strerror_r returns the text, in scratch or in static storage.
    const char *text = strerror_r(error, scratch, sizeof scratch);
    velmo_util_strncpy(buf, text, len);
    return strlen(buf);
}

VELMO_API size_t osGetLastErrorString(char *buf, size_t len)
{
    const s4 error = errno;
    if (error == 0) {
        if (len > 0)
            buf[0] = '\0';
        return 0;
    }
    const size_t n = osGetErrorString(error, buf, len);
    errno = error;
    return n;
}

VELMO_API OSPID osGetProcessID(void) { return getpid(); }

VELMO_API s4 osGetNumberOfProcessors(void)
{
    s4 count = numberOfProcessors.load(std::memory_order_relaxed);
    if (count == -1) {
        const s4 online = static_cast<s4>(sysconf(_SC_NPROCESSORS_ONLN));
        count = online > 0 ? online : 2;
        numberOfProcessors.store(count, std::memory_order_relaxed);
    }
    return count;
}

}  // extern "C"
