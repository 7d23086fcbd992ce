// SPDX-License-Identifier: Apache-2.0
// Assertion reports: the message is formatted into a fixed buffer, handed to
// the installed hook, and unless the hook declines, printed and followed by
// SIGABRT.

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "osal_internal.h"

namespace {

// Installing hooks from several threads at once is the caller's business;
// the relaxed atomic only keeps a concurrent report from reading a torn or
// racy pointer.
std::atomic<assertion_hook> assert_hook{nullptr};

constexpr size_t kMessageSize = 128;

// Formats fmt into message as a blank followed by at most 126 characters.
// Returns false when there is no message (fmt absent or empty).
bool formatMessage(char (&message)[kMessageSize], const char *fmt, va_list args)
{
    if (fmt == nullptr || fmt[0] == '\0')
        return false;
    message[0] = ' ';
    vsnprintf(message + 1, kMessageSize - 1, fmt, args);
    message[kMessageSize - 1] = '\0';
    return true;
}

}  // namespace

extern "C" {

VELMO_API void assertReport(const char *expr, const char *file, s4 line,
                            const char *func, const char *fmt, ...)
{
    char message[kMessageSize] = {};
    va_list args;
    va_start(args, fmt);
    const bool hasMessage = formatMessage(message, fmt, args);
    va_end(args);

    assertion_hook hook = assert_hook.load(std::memory_order_relaxed);
    if (hook != nullptr &&
        !hook(expr, file, line, func, hasMessage ? message : nullptr))
        return;

    fprintf(stderr, "Assertion failed: \"%s\"%s at %s (%s:%d)\n", expr,
            hasMessage ? message : "", func, file, line);
    raise(SIGABRT);
    abort();
}

VELMO_API assertion_hook setAssertHook(assertion_hook hook)
{
    assertion_hook previous = assert_hook.load(std::memory_order_relaxed);
    assert_hook.store(hook, std::memory_order_relaxed);
    return previous;
}

}  // extern "C"
