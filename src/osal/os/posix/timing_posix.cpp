// SPDX-License-Identifier: Apache-2.0
// Wall-clock milliseconds and printable time stamps.

#include <sys/time.h>
#include <time.h>

#include <cstring>

#include "osal_internal.h"
#include "osal_timing.h"

extern "C" {

VELMO_API millitime timingGetCurrentTimeMillis(void)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<millitime>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

VELMO_API bool timingFormatTime(const time_t *time, char *buf)
{
    if (ctime_r(time, buf) == nullptr)
        return false;
    // The system's text ends in a newline: at index 24 for a four-digit
    // year, earlier for a shorter one.
    char *newline = static_cast<char *>(memchr(buf, '\n', TIMING_FORMAT_BUFFER_SIZE));
    if (newline != nullptr)
        *newline = '\0';
    return true;
}

VELMO_API bool timingFormatCurrentTime(char *buf)
{
    const time_t now = ::time(nullptr);
    return timingFormatTime(&now, buf);
}

}  // extern "C"
