// SPDX-License-Identifier: Apache-2.0
// A stand-in for the bare-metal runtime's thread naming: exports
// baremetalSetThreadName into the global scope of the process that loads
// it and records what it was handed, for the tests to read.

#include <pthread.h>

#include <cstring>

extern "C" {

__attribute__((visibility("default"))) char standin_thread_name[256] = "";
__attribute__((visibility("default"))) pthread_t standin_thread_handle;
__attribute__((visibility("default"))) int standin_thread_name_calls = 0;

__attribute__((visibility("default"))) void baremetalSetThreadName(pthread_t thread,
                                                                   const char *name)
{
    ++standin_thread_name_calls;
    standin_thread_handle = thread;
    strncpy(standin_thread_name, name, sizeof standin_thread_name - 1);
}

}  // extern "C"
