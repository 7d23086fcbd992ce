// SPDX-License-Identifier: Apache-2.0
// Lookups of the bare-metal runtime's names in a process without that
// runtime, and the caching of a lookup's result.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "osal_baremetal.h"
#include "osal_thread.h"

namespace {

TEST(BareMetalLookup, WithoutTheRuntimeNoNameIsFound)
{
    for (const char *name :
         {baremetal::kGetVersionString, baremetal::kSetThreadName,
          baremetal::kGetPhysicalMachineId, baremetal::kGetNumContextSwitches,
          baremetal::kGetBootTime, baremetal::kGetCPULoad,
          baremetal::kGetOSThreadCPUTime, baremetal::kGetMemInfo})
        EXPECT_EQ(baremetal::lookup(name), nullptr) << name;
    // Naming a thread then only names it for the kernel.
    threadSetNameInDebugger("no-runtime");
}

TEST(BareMetalLookup, AnEntryKeepsItsFirstAnswer)
{
    baremetal::Entry<baremetal::SetThreadNameFn> entry{baremetal::kSetThreadName};
    EXPECT_EQ(entry.get(), nullptr);

    // The runtime's name appears in the global scope only later.
    void *standin = dlopen(VELMO_THREAD_NAME_STANDIN, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(standin, nullptr) << dlerror();
    EXPECT_NE(baremetal::lookup(baremetal::kSetThreadName), nullptr);
    EXPECT_EQ(entry.get(), nullptr) << "looked up once per process";

    baremetal::Entry<baremetal::SetThreadNameFn> fresh{baremetal::kSetThreadName};
    EXPECT_EQ(reinterpret_cast<void *>(fresh.get()),
              dlsym(standin, baremetal::kSetThreadName));
}

}  // namespace
