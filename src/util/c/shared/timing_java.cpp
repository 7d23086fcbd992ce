// SPDX-License-Identifier: Apache-2.0
// The native methods of norvane.velmo.os.Timing. counterTime is not
// exported under a JNI name: Timing.init registers it on the class, and
// hands Java the counter frequency that converts its ticks.
//
// The runtime calls Timing.init after timingUpdateFrequency: until that
// update has completed it may still move counter time to another source
// with another frequency, and the frequency Java took would no longer fit
// the ticks it reads. An earlier call still returns the frequency in force
// at the moment, and says so in module "timing" at MSG_INFO: a Java program
// that no runtime prepared makes that call on every start, so at the
// default level it is silent.

#include "java_internal.h"
#include "logging_internal.h"
#include "osal_timing.h"

namespace {

jlong JNICALL java_counterTime(JNIEnv *, jobject) { return timingGetCounterTime(); }

JNINativeMethod timingMethods[] = {
    {const_cast<char *>("counterTime"), const_cast<char *>("()J"),
     reinterpret_cast<void *>(java_counterTime)},
};

void noteFrequencyNotFinal(counterfreq frequency)
{
    logger *l = nullptr;
    u8 index = 0;
    if (!find_logmodule(nullptr, "timing", &l, &index, nullptr, 0))
        return;
    const logmodule &m = l->loggers[index];
    if (__atomic_load_n(m.pMsgLevel, __ATOMIC_RELAXED) < MSG_INFO)
        return;
    _logforceprintdecorations(
        l, static_cast<int>(index), MSG_INFO, static_cast<s4>(_log_get_decorations(l, index)),
        "Timing.init before the counter frequency update completed: %luhz may still change\n",
        static_cast<unsigned long>(frequency));
}

}  // namespace

extern "C" VELMO_API jlong JNICALL Java_norvane_velmo_os_Timing_init(JNIEnv *env, jclass c)
{
    if (env->RegisterNatives(c, timingMethods, 1) != JNI_OK)
        return 0;
    const counterfreq frequency = timingGetCounterFreq();
    if (!timingGetFrequencyUpdated())
        noteFrequencyNotFinal(frequency);
    return static_cast<jlong>(frequency);
}
