// SPDX-License-Identifier: Apache-2.0
// With a bare-metal runtime that names threads (a stand-in linked into this
// test), a thread's name reaches it whole, and the kernel still gets the
// first 15 characters.

#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <string>
#include <thread>

#include "osal_thread.h"

extern "C" {
extern char standin_thread_name[256];
extern pthread_t standin_thread_handle;
extern int standin_thread_name_calls;
}

namespace {

TEST(BareMetalThreadName, TheRuntimeGetsTheWholeNameAndTheThread)
{
    std::thread([] {
        threadSetNameInDebugger("a-name-of-thirty-one-characters");
        EXPECT_STREQ(standin_thread_name, "a-name-of-thirty-one-characters");
        EXPECT_TRUE(pthread_equal(standin_thread_handle, pthread_self()));

        std::ifstream comm("/proc/thread-self/comm");
        std::string kernelName;
        std::getline(comm, kernelName);
        EXPECT_EQ(kernelName, "a-name-of-thirt");
    }).join();
    threadSetNameInDebugger("second");
    EXPECT_STREQ(standin_thread_name, "second");
    EXPECT_EQ(standin_thread_name_calls, 2);
}

}  // namespace
