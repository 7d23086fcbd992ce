// SPDX-License-Identifier: Apache-2.0
// The native half of the Java benchmark (BenchNatives.java): the same log
// line printed by a native log site, n times in one call, and standard
// error pointed at /dev/null so that the lines cost a write but fill no
// terminal.

#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include "logging_funcs.h"

extern "C" {

JNIEXPORT void JNICALL Java_norvane_velmo_bench_BenchNatives_nativeOutput(JNIEnv *env, jclass,
                                                                         jlong handle,
                                                                         jint level,
                                                                         jstring text, jint n)
{
    auto *m = reinterpret_cast<logmodule *>(handle);
    const char *chars = env->GetStringUTFChars(text, nullptr);
    if (chars == nullptr)
        return;
    logger *l = m->log;
    const int module = static_cast<int>(m - l->loggers);
    for (jint i = 0; i < n; i++) {
        // What a native log site does: test the level, then print.
        if (__atomic_load_n(m->pMsgLevel, __ATOMIC_RELAXED) >= level)
            _logforceprintdecorations(l, module, static_cast<MsgLevel>(level),
                                      static_cast<s4>(m->decorations), "%s", chars);
    }
    env->ReleaseStringUTFChars(text, chars);
}

JNIEXPORT jboolean JNICALL Java_norvane_velmo_bench_BenchNatives_discardStandardError(JNIEnv *,
                                                                                     jclass)
{
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return JNI_FALSE;
    const bool ok = dup2(fd, 2) == 2;
    close(fd);
    return ok ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
