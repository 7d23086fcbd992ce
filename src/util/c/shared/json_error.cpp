// SPDX-License-Identifier: Apache-2.0
// How a parse of the JSON reader ends early: the message with its line and
// context goes into the caller's buffer, and a longjmp returns to the
// parse's own frame. jsonAbort does the same for the innermost parse of
// the calling thread, found through the thread's stacked locals.

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "json_internal.h"
#include "osal.h"
#include "stacked_threadlocal.h"
#include "stringutil.h"

const char jsonkey = 0;

namespace {

// The source as assertion reports name it.
constexpr const char *kUnit = "src/util/c/shared/json_error";

// The line that reading stands on at read: one more than the newlines
// before it (lines wrap around as the counter of 32 bits does).
u4 lineAt(const json *p, const char *read)
{
    u4 line = 1;
    for (const char *s = p->text;; s++) {
        s = static_cast<const char *>(memchr(s, '\n', static_cast<size_t>(read - s)));
        if (s == nullptr)
            return line;
        line++;
    }
}

// The message, then ", line N, \"" and the text from prev to the end of its
// line, and a closing quote when two bytes of room are left for it and the
// terminator. Everything is cut to errlen bytes.
void writeMessage(const json *p, const char *read, const char *fmt, va_list args)
{
    char *buf = p->errbuf;
    const u8 len = p->errlen;
    if (buf == nullptr || len == 0)
        return;
    velmo_util_vsnprintf(buf, len, fmt, args);
    const char *context = p->prev;
    if (context == nullptr)
        return;
    u8 used = strlen(buf);
    velmo_util_snprintf(buf + used, len - used, ", line %u, \"", lineAt(p, read));
    used += strlen(buf + used);
    char *out = buf + used;
    u8 room = len - used;
    while (room > 2 && *context != '\n' && *context != '\0') {
        *out++ = *context++;
        room--;
    }
    if (room >= 2)
        *out++ = '"';
    *out = '\0';
}

}  // namespace

VELMO_HIDDEN void json_fail_at(json *p, const char *read, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeMessage(p, read, fmt, args);
    va_end(args);
    longjmp(p->jmp, -1);
}

VELMO_HIDDEN void json_fail(json *p, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeMessage(p, p->prev, fmt, args);
    va_end(args);
    longjmp(p->jmp, -1);
}

extern "C" VELMO_API void jsonAbort(const char *fmt, ...)
{
    json *p = static_cast<json *>(stackedLocalGet(&jsonkey));
    if (p == nullptr) {
        assertReport("parse != NULL", kUnit, __LINE__, "jsonAbort",
                     "jsonAbort called outside a parse");
        abort();  // there is no parse to return to
    }
    va_list args;
    va_start(args, fmt);
    writeMessage(p, p->prev, fmt, args);
    va_end(args);
    longjmp(p->jmp, -1);
}
