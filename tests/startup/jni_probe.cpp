// SPDX-License-Identifier: Apache-2.0
// The start-up report for a Java program: StartupProbe.report() returns it
// after the program has loaded the libraries with System.loadLibrary.

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "startup_report.h"

extern "C" JNIEXPORT jstring JNICALL Java_StartupProbe_report(JNIEnv *env, jclass)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    writeStartupReport(out, false);
    fclose(out);
    jstring result = env->NewStringUTF(text);
    free(text);
    return result;
}
