// Wall-clock milliseconds and printable time stamps.

#include <sys/time.h>
#include <time.h>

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
    buf[24] = '\0'; // the newline
    return true;
}

VELMO_API bool timingFormatCurrentTime(char *buf)
{
    const time_t now = ::time(nullptr);
    return timingFormatTime(&now, buf);
}

}  // extern "C"
