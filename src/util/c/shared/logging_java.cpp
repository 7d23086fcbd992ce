// SPDX-License-Identifier: Apache-2.0
// The native methods of norvane.velmo.log.NativeLogModule: the Java side of
// the log modules. initIDs caches the class and its constructor; the module
// objects that getModule0 makes carry direct byte buffers over the module's
// level and sanity level, so Java tests and changes the very values that
// native log sites read, and calls output only for a message it wants.
//
// Everything Java hands in is checked before it is used: a module handle
// must be the address of a module entry of a registered table, a level one
// of the defined levels, a string not null. A fault is a Java exception,
// never a read through a stray pointer. No JNI call is made while the
// registry's spinning lock is held, since a JNI call may wait at a
// safepoint for as long as the virtual machine likes.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "java_internal.h"
#include "logging_internal.h"

namespace {

const char kConstructorSignature[] =
    "(J[Ljava/lang/String;Ljava/nio/ByteBuffer;Ljava/nio/ByteBuffer;II)V";

// The references initIDs caches, for the life of the process. The first
// initIDs that completes publishes them; any later one keeps them.
struct NativeLogModuleIds {
    jclass nlmClazz;
    jclass strClazz;
    jmethodID nlmInit;
};
NativeLogModuleIds ids;
enum IdsState { kIdsNone, kIdsPublishing, kIdsReady };
std::atomic<int> idsState{kIdsNone};

static_assert(sizeof(MsgLevel) == 4 && sizeof(SanityLevel) == 4,
              "the level buffers are four bytes");

// True when initIDs has succeeded; else throws IllegalStateException.
bool idsReady(JNIEnv *env)
{
    if (idsState.load(std::memory_order_acquire) == kIdsReady)
        return true;
    javaThrow(env, "java/lang/IllegalStateException", "NativeLogModule.initIDs has not succeeded");
    return false;
}

void publishIds(JNIEnv *env, const NativeLogModuleIds &mine)
{
    int expected = kIdsNone;
    if (idsState.compare_exchange_strong(expected, kIdsPublishing,
                                         std::memory_order_acq_rel)) {
        ids = mine;
        idsState.store(kIdsReady, std::memory_order_release);
        return;
    }
    // Another call came first: its references stay, these go.
    env->DeleteGlobalRef(mine.nlmClazz);
    env->DeleteGlobalRef(mine.strClazz);
    while (idsState.load(std::memory_order_acquire) != kIdsReady)
        __builtin_ia32_pause();
}

// Runs f on every registered table, newest first, with the registry's lock
// held for reading throughout; f returns false to stop.
template <typename F>
void forEachTable(F f)
{
    logiter iter;
    logiter_init(&iter, nullptr, LOG_ALL_MODULES);
    for (logger *t = iter.log; t != nullptr; t = t->next)
        if (!f(t))
            break;
    logiter_destroy(&iter);
}

// The module entry at address handle, when it is one of a registered
// table; else NULL.
logmodule *registeredModule(jlong handle)
{
    const auto address = static_cast<uintptr_t>(handle);
    logmodule *found = nullptr;
    forEachTable([&](logger *t) {
        const auto first = reinterpret_cast<uintptr_t>(&t->loggers[0]);
        const uintptr_t offset = address - first;
        if (address >= first && offset < t->num_loggers * sizeof(logmodule) &&
            offset % sizeof(logmodule) == 0) {
            found = &t->loggers[offset / sizeof(logmodule)];
            return false;
        }
        return true;
    });
    return found;
}

// Copies the names of every registered module, the tables walked without
// following links, into names (room for capacity), all under one hold of
// the registry's lock; returns how many modules there are, which is more
// than were copied when they did not fit.
size_t copyModuleNames(const char **names, size_t capacity)
{
    size_t count = 0;
    forEachTable([&](logger *t) {
        for (u8 i = 0; i < t->num_loggers; i++, count++)
            if (count < capacity)
                names[count] = t->loggers[i].names[0];
        return true;
    });
    return count;
}

jobjectArray newStringArray(JNIEnv *env, const char *const *texts, size_t count)
{
    jobjectArray array =
        env->NewObjectArray(static_cast<jsize>(count), ids.strClazz, nullptr);
    if (array == nullptr) {
        javaThrowOutOfMemory(env, "no room for the module names");
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        jstring s = javaNewString(env, texts[i]);
        if (s == nullptr)
            return nullptr;
        env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
        env->DeleteLocalRef(s);
    }
    return array;
}

jobject newLevelBuffer(JNIEnv *env, void *level)
{
    jobject buffer = env->NewDirectByteBuffer(level, 4);
    if (buffer == nullptr)
        javaThrowOutOfMemory(env, "no direct buffer over a module level");
    return buffer;
}

bool byName(const char *a, const char *b) { return strcmp(a, b) < 0; }
bool sameName(const char *a, const char *b) { return strcmp(a, b) == 0; }

}  // namespace

extern "C" {

VELMO_API void JNICALL Java_norvane_velmo_log_NativeLogModule_initIDs(JNIEnv *env,
                                                                     jclass clazz)
{
    if (idsState.load(std::memory_order_acquire) == kIdsReady)
        return;
    NativeLogModuleIds mine{};
    mine.nlmClazz = static_cast<jclass>(env->NewGlobalRef(clazz));
    if (mine.nlmClazz == nullptr) {
        javaThrowOutOfMemory(env, "no global reference to NativeLogModule");
        return;
    }
    jclass str = env->FindClass("java/lang/String");
    if (str != nullptr) {
        mine.strClazz = static_cast<jclass>(env->NewGlobalRef(str));
        env->DeleteLocalRef(str);
        if (mine.strClazz == nullptr)
            javaThrowOutOfMemory(env, "no global reference to String");
    }
    if (mine.strClazz != nullptr)
        mine.nlmInit = env->GetMethodID(clazz, "<init>", kConstructorSignature);
    if (mine.nlmInit == nullptr) {
        // FindClass and GetMethodID have thrown; nothing is kept.
        javaThrowOutOfMemory(env, "NativeLogModule set-up failed");
        env->DeleteGlobalRef(mine.nlmClazz);
        if (mine.strClazz != nullptr)
            env->DeleteGlobalRef(mine.strClazz);
        return;
    }
    publishIds(env, mine);
}

VELMO_API jobjectArray JNICALL
Java_norvane_velmo_log_NativeLogModule_getModuleNames0(JNIEnv *env, jclass)
{
    if (!idsReady(env))
        return nullptr;
    const char *onStack[64];
    const char **names = onStack;
    size_t capacity = sizeof onStack / sizeof *onStack;
    size_t count;
    // A library registering in between can make the list longer than the
    // room: then again, with room for what it had grown to.
    while ((count = copyModuleNames(names, capacity)) > capacity) {
        if (names != onStack)
            free(names);
        capacity = count;
        names = static_cast<const char **>(malloc(capacity * sizeof *names));
        if (names == nullptr) {
            javaThrowOutOfMemory(env, "no room for the module names");
            return nullptr;
        }
    }
    // Modules that share a name (linked ones do) are listed once.
    std::sort(names, names + count, byName);
    count = static_cast<size_t>(std::unique(names, names + count, sameName) - names);
    jobjectArray result = newStringArray(env, names, count);
    if (names != onStack)
        free(names);
    return result;
}

VELMO_API jobject JNICALL Java_norvane_velmo_log_NativeLogModule_getModule0(JNIEnv *env,
                                                                           jobject,
                                                                           jstring name)
{
    if (!idsReady(env))
        return nullptr;
    if (name == nullptr) {
        javaThrow(env, "java/lang/NullPointerException", "");
        return nullptr;
    }
    logger *pl = nullptr;
    u8 index = 0;
    {
        JavaUtf8 text(env, name);
        if (text.text() == nullptr)
            return nullptr;
        if (!find_logmodule(nullptr, text.text(), &pl, &index, nullptr, 0)) {
            javaThrow(env, "java/lang/IllegalArgumentException", "no such logmodule");
            return nullptr;
        }
    }
    logmodule *m = &pl->loggers[index];
    const size_t nameCount = m->names[1] != nullptr ? 2 : 1;
    jobjectArray names = newStringArray(env, m->names, nameCount);
    if (names == nullptr)
        return nullptr;
    jobject level = newLevelBuffer(env, m->pMsgLevel);
    if (level == nullptr)
        return nullptr;
    jobject sanity = newLevelBuffer(env, m->pSanityLevel);
    if (sanity == nullptr)
        return nullptr;
    const auto handle = static_cast<jlong>(reinterpret_cast<uintptr_t>(m));
    return env->NewObject(ids.nlmClazz, ids.nlmInit, handle, names, level, sanity,
                          static_cast<jint>(pl->msg_default),
                          static_cast<jint>(pl->sanity_default));
}

VELMO_API void JNICALL Java_norvane_velmo_log_NativeLogModule_output(JNIEnv *env, jclass,
                                                                    jlong module, jint level,
                                                                    jstring str)
{
    if (!idsReady(env))
        return;
    logmodule *m = registeredModule(module);
    if (m == nullptr) {
        javaThrow(env, "java/lang/IllegalArgumentException", "no such logmodule");
        return;
    }
    // The level is printed by name: only the defined ones have one.
    if (level < MSG_QUIET || level >= MSG_MAX) {
        javaThrow(env, "java/lang/IllegalArgumentException", "no such loglevel");
        return;
    }
    if (str == nullptr) {
        javaThrow(env, "java/lang/NullPointerException", "");
        return;
    }
    char text[LOG_MESSAGE_MAX + 1];
    javaStringToUtf8(env, str, text, sizeof text, nullptr);
    logprint(m->log, m, __atomic_load_n(&m->decorations, __ATOMIC_RELAXED),
             static_cast<MsgLevel>(level), text, nullptr);
}

}  // extern "C"
