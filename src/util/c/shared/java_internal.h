// SPDX-License-Identifier: Apache-2.0
/*
 * java_internal.h - what the Java natives of libvelutil share: throwing
 * Java exceptions, and Java strings to and from standard UTF-8 (see
 * utf16_internal.h for what cannot be converted as it is).
 *
 * Strings are read with GetStringRegion, a piece at a time into a buffer on
 * the stack: nothing is pinned or copied by the virtual machine, and no
 * call here can fail on a string that is not null. Every function that
 * can fail leaves a Java exception pending when it does.
 */
#ifndef VELMO_JAVA_INTERNAL_H
#define VELMO_JAVA_INTERNAL_H

#include <jni.h>

#include <stddef.h>

#include "util_internal.h"

/* Throws a new exception of class name (in the JNI's slash form) with
 * message. When the class cannot be found, that failure stays pending. */
VELMO_HIDDEN void javaThrow(JNIEnv *env, const char *name, const char *message);

/* Throws OutOfMemoryError with message unless an exception is pending: for
 * the JNI calls that report a shortage by their result alone. */
VELMO_HIDDEN void javaThrowOutOfMemory(JNIEnv *env, const char *message);

/* Writes str as standard UTF-8 into buf, at most max - 1 bytes cut at a
 * character boundary, and terminates it (max is at least 1). Returns the
 * length; *complete (when given) tells whether the whole string fitted. */
VELMO_HIDDEN size_t javaStringToUtf8(JNIEnv *env, jstring str, char *buf, size_t max,
                                     bool *complete);

/* A new Java string of the UTF-8 text (invalid bytes read as U+FFFD);
 * NULL with an exception pending when none can be made. */
VELMO_HIDDEN jstring javaNewString(JNIEnv *env, const char *text);

/* The whole of a Java string as standard UTF-8, for as long as the object
 * lives: on the stack when it is short, on the heap otherwise. */
class JavaUtf8 {
public:
    /* text() is NULL, with OutOfMemoryError pending, when the heap has no
     * room for a long string. */
    JavaUtf8(JNIEnv *env, jstring str);
    ~JavaUtf8();
    JavaUtf8(const JavaUtf8 &) = delete;
    JavaUtf8 &operator=(const JavaUtf8 &) = delete;

    const char *text() const { return text_; }

private:
    char inline_[128];
    char *heap_ = nullptr;
    const char *text_ = nullptr;
};

#endif /* VELMO_JAVA_INTERNAL_H */
