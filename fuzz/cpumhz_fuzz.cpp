// SPDX-License-Identifier: Apache-2.0
// The "cpu MHz" figure against a plain reference in 128-bit arithmetic:
// the same verdict on every line, and the same number of hertz.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "sysinfo_internal.h"
#include "timing_internal.h"

// The parser built alone: the system files stood in for.
namespace velmo::sysinfo {
VELMO_HIDDEN FILE *openSystemFile(const char *) { return nullptr; }
}  // namespace velmo::sysinfo

namespace {

// After the first colon and blanks: digits, '.', digits; the fraction in
// millionths, digits past the sixth dropped.
bool reference(const std::string &line, unsigned __int128 *hz)
{
    size_t i = line.find(':');
    if (i == std::string::npos)
        return false;
    for (i++; i < line.size() && (line[i] == ' ' || line[i] == '\t'); i++) {
    }
    unsigned __int128 mhz = 0;
    size_t digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++, digits++) {
        mhz = mhz * 10 + static_cast<unsigned>(line[i] - '0');
        if (mhz > UINT64_MAX)
            return false;
    }
    if (digits == 0 || i >= line.size() || line[i] != '.')
        return false;
    unsigned __int128 fraction = 0;
    size_t fractionDigits = 0;
    for (i++; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++, fractionDigits++)
        if (fractionDigits < 6)
            fraction = fraction * 10 + static_cast<unsigned>(line[i] - '0');
    if (fractionDigits == 0)
        return false;
    for (size_t d = fractionDigits; d < 6; d++)
        fraction *= 10;
    *hz = mhz * 1000000 + fraction;
    return *hz <= UINT64_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\0'));
    unsigned __int128 expected = 0;
    const bool ok = reference(line, &expected);
    ProcessorTime hz = 0;
    check(timingiParseCpuMhz(line.c_str(), &hz) == ok);
    if (ok)
        check(hz == static_cast<ProcessorTime>(expected));
    return 0;
}
