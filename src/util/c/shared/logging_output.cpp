// SPDX-License-Identifier: Apache-2.0
// The line builder: a module's decorations and the formatted message are
// built in a buffer on the printing thread's stack, then written to the
// module's stream whole (log_write_line), under the module's lock held for
// reading. Nothing is allocated on the heap.

#include <alloca.h>
#include <cstdio>
#include <cstring>

#include "logging_internal.h"
#include "osal_spinlocks.h"
#include "osal_thread.h"
#include "osal_timing.h"
#include "stringutil.h"

namespace {

constexpr const char *kMsgLevelNames[] = {"QUIET", "ERROR", "WARN",
                                          "INFO",  "DEBUG", "TRACE"};
constexpr const char *kSanityLevelNames[] = {"NONE", "MINIMAL", "CHECK",
                                             "DEBUG", "TRACE"};
static_assert(sizeof kMsgLevelNames / sizeof *kMsgLevelNames == MSG_MAX);
static_assert(sizeof kSanityLevelNames / sizeof *kSanityLevelNames == SANITY_MAX);

constexpr u4 kStandardBits = (1u << NUM_STD_DECORATIONS) - 1;
constexpr int kTimeBufferSize = 30;

// What "[%-W.Ws]" prints of text: the text cut or padded with blanks to W
// characters, in brackets, written without the formatter. The level and
// module are the first two decorations of a line, so they always fit the
// budget; were one not to, it would be left out whole.
template <size_t W>
char *bracketed(char *pos, u8 *budget, const char *text)
{
    if (*budget < W + 3)
        return pos;
    const size_t len = strnlen(text, W);
    pos[0] = '[';
    memcpy(pos + 1, text, len);
    memset(pos + 1 + len, ' ', W - len);
    pos[W + 1] = ']';
    pos[W + 2] = '\0';
    *budget -= W + 2;
    return pos + W + 2;
}

// Writes the standard decoration of bit at pos within the budget.
char *standardDecoration(char *pos, u8 *budget, int bit, MsgLevel level)
{
    switch (bit) {
    case 0:
        return bracketed<5>(pos, budget, log_msglevel_name(level));
    case 2: {
        char stamp[kTimeBufferSize];
        if (!timingFormatCurrentTime(stamp))
            return pos;  // no time stamp on this line
        return log_sprintf(pos, budget, "[%s]", stamp);
    }
    case 3:
        return log_sprintf(pos, budget, "[%ld]",
                           static_cast<long>(timingGetCurrentTimeMillis()));
    case 4:
        return log_sprintf(pos, budget, "[%ld]",
                           static_cast<long>(timingGetCurrentTimeNanos()));
    case 5:
        return log_sprintf(pos, budget, "[%-5.5i]", threadGetCurrentID());
    case 6:
        return log_sprintf(pos, budget, "[%-5.5i]", osGetProcessID());
    default:
        return pos;
    }
}

// Writes every decoration of d in bit order; returns the end of them.
char *decorate(char *pos, u8 *budget, logger *loggers, const logmodule *m,
               u4 d, MsgLevel level)
{
    for (int bit = 0; d >> bit != 0; bit++) {
        if ((d & (1u << bit)) == 0)
            continue;
        if (bit == 1) {
            pos = bracketed<7>(pos, budget, m->names[0]);
        } else if (bit < NUM_STD_DECORATIONS) {
            pos = standardDecoration(pos, budget, bit, level);
        } else {
            const log_decorator func =
                loggers->extended_decorators[bit - NUM_STD_DECORATIONS].func;
            if (func != nullptr)
                pos = func(pos, budget);
        }
    }
    return pos;
}

// The whole line as one locked stream operation, so that no other writer
// of the stream comes in between.
void writeLine(logmodule *m, const char *line, size_t len)
{
    rwReadLock(&m->lock);
    FILE *out = m->out;
    flockfile(out);
    log_write_line(out, line, len);
    funlockfile(out);
    rwReadUnlock(&m->lock);
}

}  // namespace

extern "C" {

VELMO_HIDDEN const char *log_msglevel_name(s4 level)
{
    return level >= 0 && level < MSG_MAX ? kMsgLevelNames[level] : "?";
}

VELMO_HIDDEN const char *log_sanitylevel_name(s4 level)
{
    return level >= 0 && level < SANITY_MAX ? kSanityLevelNames[level] : "?";
}

VELMO_HIDDEN char *log_vsnprintf(char *buf, u8 max, const char *fmt,
                                 va_list *args)
{
    if (max == 0)
        return buf;
    if (args == nullptr) {
        const size_t len = strnlen(fmt, max - 1);
        memcpy(buf, fmt, len);
        buf[len] = '\0';
        return buf + len;
    }
    const int n = velmo_util_vsnprintf(buf, max, fmt, *args);
    if (n >= 0)
        return buf + n;
    // Cut or failed: the text ends at its terminator, which is at the end
    // of the buffer when it was cut and where the formatter stopped after
    // an error.
    return buf + strnlen(buf, max - 1);
}

VELMO_API char *log_sprintf(char *buf, u8 *bytesLeft, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *end = log_vsnprintf(buf, *bytesLeft, fmt, &args);
    va_end(args);
    *bytesLeft -= static_cast<u8>(end - buf);
    return end;
}

VELMO_HIDDEN void logprint(logger *loggers, logmodule *m, u4 d, MsgLevel level,
                           const char *fmt, va_list *args)
{
    const s4 savedError = osGetLastError();
    // Only the fifteen defined bits select decorations.
    d &= DECORATION_ALL_DEFINED;
    u8 budget = LOG_DECORATION_BUDGET;
    if ((d & ~kStandardBits) != 0)
        budget += loggers->max_decoration_size;
    // Decorations, one blank, the message with its terminator, a newline.
    char *const line = static_cast<char *>(alloca(budget + 1 + LOG_MESSAGE_MAX + 2));
    char *pos = decorate(line, &budget, loggers, m, d, level);
    if (d != 0)
        *pos++ = ' ';
    if (fmt != nullptr) {
        char *const text = pos;
        // The decorations may have changed errno (the time stamp reads the
        // time zone); the message is formatted with the caller's, so that
        // "%m" names the caller's error.
        osSetLastError(savedError);
        pos = log_vsnprintf(pos, LOG_MESSAGE_MAX + 1, fmt, args);
        if (pos == text || pos[-1] != '\n')
            *pos++ = '\n';
    }
    writeLine(m, line, static_cast<size_t>(pos - line));
    osSetLastError(savedError);
}

VELMO_API void _logforceprintv(logger *loggers, LogModule module,
                               MsgLevel level, const char *fmt, va_list args)
{
    velutilStartup();  // libvelosal's bridge may be the first to call in
    logmodule *m = &loggers->loggers[module];
    va_list copy;
    va_copy(copy, args);
    logprint(loggers, m, __atomic_load_n(&m->decorations, __ATOMIC_RELAXED),
             level, fmt, &copy);
    va_end(copy);
}

VELMO_API void _logforceprintdecorationsv(logger *loggers, int module,
                                          MsgLevel level, s4 decorations,
                                          const char *fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    logprint(loggers, &loggers->loggers[module], static_cast<u4>(decorations),
             level, fmt, &copy);
    va_end(copy);
}

VELMO_API void _logforceprintdecorations(logger *loggers, int module,
                                         MsgLevel level, s4 decorations,
                                         const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    _logforceprintdecorationsv(loggers, module, level, decorations, fmt, args);
    va_end(args);
}

}  // extern "C"
