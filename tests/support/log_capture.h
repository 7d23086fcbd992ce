// SPDX-License-Identifier: Apache-2.0
// What libvelosal prints, caught at its log front end: for white-box tests
// (they include osal_internal.h, which declares the front end).
#ifndef VELMO_TEST_LOG_CAPTURE_H
#define VELMO_TEST_LOG_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "osal_internal.h"

namespace log_capture {

// "<level>:<message>" for every message printed since start().
inline std::vector<std::string> lines;

inline void capture(logger *, LogModule, MsgLevel level, const char *fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    lines.push_back(std::to_string(level) + ":" + text);
}

// Catches every message of module up to level from now on.
inline void start(LogModule module, MsgLevel level)
{
    lines.clear();
    _logforceprintv = capture;
    _logLevels[module] = level;
}

inline bool printed(MsgLevel level, const std::string &text)
{
    for (const std::string &line : lines)
        if (line == std::to_string(level) + ":" + text)
            return true;
    return false;
}

// True when some message contains part.
inline bool printedPart(const std::string &part)
{
    for (const std::string &line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace log_capture

#endif  // VELMO_TEST_LOG_CAPTURE_H
