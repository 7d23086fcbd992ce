// SPDX-License-Identifier: Apache-2.0
// The processor frequency as the kernel states it: the first "cpu MHz"
// line of /proc/cpuinfo.

#include <cstdio>
#include <cstring>

#include "sysinfo_internal.h"
#include "timing_internal.h"

namespace {

constexpr char kKey[] = "cpu MHz";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at *text into *value; false on none or overflow.
bool readUnsigned(const char **text, u8 *value)
{
    const char *p = *text;
    u8 v = 0;
    for (; isDigit(*p); p++)
        if (__builtin_mul_overflow(v, u8{10}, &v) || __builtin_add_overflow(v, u8(*p - '0'), &v))
            return false;
    if (p == *text)
        return false;
    *text = p;
    *value = v;
    return true;
}

// Reads the fraction's digits at *text as millionths (hertz per megahertz):
// "4" is 400000, "122" 122000; digits past the sixth are dropped.
bool readFraction(const char **text, u8 *hz)
{
    const char *p = *text;
    u8 v = 0;
    int digits = 0;
    for (; isDigit(*p); p++, digits++)
        if (digits < 6)
            v = v * 10 + static_cast<u8>(*p - '0');
    if (digits == 0)
        return false;
    for (; digits < 6; digits++)
        v *= 10;
    *text = p;
    *hz = v;
    return true;
}

}  // namespace

bool timingiParseCpuMhz(const char *line, ProcessorTime *hz)
{
    const char *p = strchr(line, ':');
    if (p == nullptr)
        return false;
    for (p++; *p == ' ' || *p == '\t'; p++) {
    }
    u8 megahertz, fraction, whole;
    if (!readUnsigned(&p, &megahertz) || *p++ != '.' || !readFraction(&p, &fraction) ||
        __builtin_mul_overflow(megahertz, u8{1000000}, &whole) ||
        __builtin_add_overflow(whole, fraction, &whole))
        return false;
    *hz = whole;
    return true;
}

extern "C" {

VELMO_API osalError timingReadFrequencyFromOS(ProcessorTime *frequency)
{
    FILE *file = velmo::sysinfo::openSystemFile("/proc/cpuinfo");
    if (file == nullptr)
        return OSAL_ERROR;
    // Lines are read in pieces of at most 79 characters; only a piece that
    // starts a line can be the key's line.
    char line[80];
    bool atLineStart = true, found = false;
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        const size_t n = strlen(line);
        found = atLineStart && strncmp(line, kKey, sizeof kKey - 1) == 0;
        atLineStart = n > 0 && line[n - 1] == '\n';
    }
    fclose(file);
    ProcessorTime hz;
    if (!found || !timingiParseCpuMhz(line, &hz))
        return OSAL_ERROR;
    *frequency = hz;
    return OSAL_OK;
}

}  // extern "C"
