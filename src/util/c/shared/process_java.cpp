// SPDX-License-Identifier: Apache-2.0
// The native method of norvane.velmo.os.Process.

#include "java_internal.h"

extern "C" VELMO_API jint JNICALL Java_norvane_velmo_os_Process_getpid(JNIEnv *, jclass)
{
    return osGetProcessID();
}
