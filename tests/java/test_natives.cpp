// SPDX-License-Identifier: Apache-2.0
// The native half of the Java tests (TestNatives.java): a log site of a
// module given by its Java handle, and the native view of the process id
// and counter time, to compare with what the Java natives return.

#include <jni.h>

#include "logging_funcs.h"
#include "osal.h"
#include "osal_timing.h"

namespace {

// A handle is the address of a logmodule carried in a jlong. Nothing is checked here, so each
// caller must pass the handle of a module that still exists.
logmodule *moduleAt(jlong handle) { return reinterpret_cast<logmodule *>(handle); }

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_norvane_velmo_test_TestNatives_logAt(JNIEnv *env, jclass,
                                                                    jlong handle, jint level,
                                                                    jstring text)
{
    // With the module's level at 2, a call at level 2 prints and one at level 4 returns JNI_FALSE
    // before the text is touched.
    logmodule *m = moduleAt(handle);
    // The test every log site makes, on the level array the module points at.
    if (__atomic_load_n(m->pMsgLevel, __ATOMIC_RELAXED) < level)
        return JNI_FALSE;
    const char *chars = env->GetStringUTFChars(text, nullptr);
    // A null result leaves an OutOfMemoryError pending in the VM, so return at once and let Java
    // throw it.
    if (chars == nullptr)
        return JNI_FALSE;
    logger *l = m->log;
    // The module's index is its distance from the start of the logger's array, counted in whole
    // entries: the fourth entry gives 3. The text goes in through "%s", so a percent sign in it is
    // not read as a format.
    _logforceprintdecorations(l, static_cast<int>(m - l->loggers), static_cast<MsgLevel>(level),
                              static_cast<s4>(m->decorations), "%s", chars);
    env->ReleaseStringUTFChars(text, chars);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_norvane_velmo_test_TestNatives_printModuleInfo(JNIEnv *, jclass,
                                                                          jlong handle)
{
    logmodule *m = moduleAt(handle);
    _log_do_print_moduleinfo(m->log, static_cast<int>(m - m->log->loggers), stderr);
}

JNIEXPORT jint JNICALL Java_norvane_velmo_test_TestNatives_levelOf(JNIEnv *, jclass,
                                                                  jlong handle)
{
    return __atomic_load_n(moduleAt(handle)->pMsgLevel, __ATOMIC_RELAXED);
}

JNIEXPORT jint JNICALL Java_norvane_velmo_test_TestNatives_sanityOf(JNIEnv *, jclass,
                                                                   jlong handle)
{
    return __atomic_load_n(moduleAt(handle)->pSanityLevel, __ATOMIC_RELAXED);
}

JNIEXPORT void JNICALL Java_norvane_velmo_test_TestNatives_setLevel(JNIEnv *, jclass,
                                                                   jlong handle, jint level)
{
    logmodule *m = moduleAt(handle);
    // The level is passed on as given, with no range check on this side.
    _log_set_msglevel(m->log, static_cast<int>(m - m->log->loggers), static_cast<MsgLevel>(level));
}

JNIEXPORT jlong JNICALL Java_norvane_velmo_test_TestNatives_moduleSize(JNIEnv *, jclass)
{
    // This is also the distance in bytes between neighbouring entries of a loggers array, so a
    // handle plus this size is the address of the next entry.
    return sizeof(logmodule);
}

JNIEXPORT jint JNICALL Java_norvane_velmo_test_TestNatives_nativePid(JNIEnv *, jclass)
{
    return osGetProcessID();
}

JNIEXPORT jlong JNICALL Java_norvane_velmo_test_TestNatives_nativeCounterFrequency(JNIEnv *,
                                                                                  jclass)
{
    return static_cast<jlong>(timingGetCounterFreq());
}

JNIEXPORT jlong JNICALL Java_norvane_velmo_test_TestNatives_nativeCounterTime(JNIEnv *, jclass)
{
    return timingGetCounterTime();
}

JNIEXPORT jint JNICALL Java_norvane_velmo_test_TestNatives_updateFrequency(JNIEnv *, jclass,
                                                                          jboolean useFastTimer)
{
    // The product is 86,400,000,000,000, too large for a 32-bit int, hence the LL suffixes.
    const nanotime day = 86400LL * 1000000000LL;
    return timingUpdateFrequency(useFastTimer == JNI_TRUE, false, day);
}

}  // extern "C"
