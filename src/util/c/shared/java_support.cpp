// SPDX-License-Identifier: Apache-2.0
// Exceptions and strings for the Java natives (see java_internal.h).

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "java_internal.h"
#include "utf16_internal.h"

namespace {

// UTF-16 units read from a Java string at a time: a whole log message in
// one piece, since no unit makes less than one byte.
constexpr jsize kPiece = 1024;

bool isAscii(const char *text, size_t len)
{
    for (size_t i = 0; i < len; i++)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

}  // namespace

VELMO_HIDDEN void javaThrow(JNIEnv *env, const char *name, const char *message)
{
    jclass clazz = env->FindClass(name);
    if (clazz == nullptr)
        return;
    env->ThrowNew(clazz, message);
    env->DeleteLocalRef(clazz);
}

VELMO_HIDDEN void javaThrowOutOfMemory(JNIEnv *env, const char *message)
{
    if (!env->ExceptionCheck())
        javaThrow(env, "java/lang/OutOfMemoryError", message);
}

VELMO_HIDDEN size_t javaStringToUtf8(JNIEnv *env, jstring str, char *buf, size_t max,
                                     bool *complete)
{
    const jsize length = env->GetStringLength(str);
    jchar piece[kPiece];
    const size_t room = max - 1;
    size_t written = 0;
    jsize pos = 0;
    while (pos < length) {
        // No more units than bytes of room: each makes one byte at least.
        const jsize take = static_cast<jsize>(
            std::min<size_t>({static_cast<size_t>(length - pos), kPiece, room - written}));
        if (take == 0)
            break;
        env->GetStringRegion(str, pos, take, piece);
        size_t used = 0;
        written += utf16_to_utf8(piece, static_cast<size_t>(take), pos + take < length,
                                 buf + written, room - written, &used);
        if (used == 0)
            break;  // the next character does not fit
        pos += static_cast<jsize>(used);
    }
    buf[written] = '\0';
    if (complete != nullptr)
        *complete = pos == length;
    return written;
}

VELMO_HIDDEN jstring javaNewString(JNIEnv *env, const char *text)
{
    const size_t len = strlen(text);
    jstring result;
    if (isAscii(text, len)) {
        // ASCII reads the same in modified UTF-8.
        result = env->NewStringUTF(text);
    } else {
        jchar stackUnits[128];
        jchar *units = len <= 128 ? stackUnits
                                  : static_cast<jchar *>(malloc(len * sizeof(jchar)));
        if (units == nullptr) {
            javaThrowOutOfMemory(env, "no room for a string");
            return nullptr;
        }
        const size_t n = utf8_to_utf16(text, len, units);
        result = env->NewString(units, static_cast<jsize>(n));
        if (units != stackUnits)
            free(units);
    }
    if (result == nullptr)
        javaThrowOutOfMemory(env, "no room for a string");
    return result;
}

JavaUtf8::JavaUtf8(JNIEnv *env, jstring str)
{
    bool complete = false;
    javaStringToUtf8(env, str, inline_, sizeof inline_, &complete);
    if (complete) {
        text_ = inline_;
        return;
    }
    // Three bytes per unit at most: a pair of units makes four.
    const size_t max = static_cast<size_t>(env->GetStringLength(str)) * 3 + 1;
    heap_ = static_cast<char *>(malloc(max));
    if (heap_ == nullptr) {
        javaThrowOutOfMemory(env, "no room for a string");
        return;
    }
    javaStringToUtf8(env, str, heap_, max, nullptr);
    text_ = heap_;
}

JavaUtf8::~JavaUtf8() { free(heap_); }
