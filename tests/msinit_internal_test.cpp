// SPDX-License-Identifier: Apache-2.0
// The start-up step of the memory spaces under each environment setting.
// Every case runs in a process of its own, so each sets its environment and
// runs the start-up once.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "mspace_internal.h"
#include "osal_vmemory.h"

namespace {

using velmo::ms::locks;
using velmo::ms::toState;

// Clears the three variables first, so a value inherited from the shell or left by an earlier pass
// cannot reach the case, then sets only the listed ones. msInit is left to the caller, which can
// install a hook or restrict the process in between. A failed assertion here returns from this
// helper only, not from the test.
void startUp(std::initializer_list<std::pair<const char *, const char *>> env)
{
    unsetenv("TRACE_ALLOC_SITES");
    unsetenv("USE_OS_MALLOC");
    unsetenv("MSMALLOC_GLOBAL_CHUNK_SIZE");
    for (auto [name, value] : env)
        setenv(name, value, 1);
    ASSERT_EQ(vmmiInit(), OSAL_OK);
}

// The texts are copies of the latest report, while count adds up over all of them, so a count of 1
// also proves that the texts belong to the only report.
struct Report {
    int count = 0;
    std::string expr, func, message;
};
Report report;
// A null message is stored as an empty string, because assigning a null pointer to std::string is
// undefined.
bool recordReport(const char *expr, const char *, s4, const char *func, const char *message)
{
    report.count++;
    report.expr = expr;
    report.func = func;
    report.message = message ? message : "";
    return false;
}

TEST(MsInit, WithoutEnvironmentTheSystemAllocatorServes)
{
    startUp({});
    ASSERT_EQ(msInit(), OSAL_OK);
    EXPECT_EQ(globalMSpace(), nullptr);
    EXPECT_FALSE(default_is_tracing_state);
    void *p = gsMalloc(100);
    // malloc_usable_size accepts only blocks of the system allocator and may return more than was
    // asked for, hence the lower bound instead of equality.
    EXPECT_GE(malloc_usable_size(p), 100u);
    gsFree(p);
}

TEST(MsInit, UseOsMallocTrueKeepsTheSystemAllocator)
{
    for (const char *value : {"1", "true", "TRUE", "True"}) {
        startUp({{"USE_OS_MALLOC", value}});
        ASSERT_EQ(msInit(), OSAL_OK);
        EXPECT_EQ(globalMSpace(), nullptr) << value;
    }
}

class GlobalMspace : public ::testing::TestWithParam<const char *> {};

TEST_P(GlobalMspace, AnyOtherValueCreatesVelmoMalloc)
{
    startUp({{"USE_OS_MALLOC", GetParam()}});
    ASSERT_EQ(msInit(), OSAL_OK);
    mspace g = globalMSpace();
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(msName(g), "Velmo malloc");
    EXPECT_EQ(msFootprint(g), 8u << 20);
    EXPECT_TRUE(locks(toState(g)));
    EXPECT_FALSE(toState(g)->is_tracing);
    void *p = gsMalloc(1000);
    EXPECT_EQ(msCheckOwnership(g, p), MS_INSIDE_OF_MSPACE);
    // The block may move when it grows from 1000 to 5000 bytes, so ownership is checked again on
    // the returned pointer.
    p = gsRealloc(p, 5000);
    EXPECT_EQ(msCheckOwnership(g, p), MS_INSIDE_OF_MSPACE);
    gsFree(p);
    auto *z = static_cast<unsigned char *>(gsCallocAt(10, 10, nullptr));
    EXPECT_EQ(msCheckOwnership(g, z), MS_INSIDE_OF_MSPACE);
    // Index 99 is the last of the 10 * 10 bytes requested.
    EXPECT_EQ(z[99], 0);
    gsFree(z);
}

INSTANTIATE_TEST_SUITE_P(Values, GlobalMspace, ::testing::Values("0", "false", "no", ""));

TEST(MsInit, TraceAllocSitesTurnsTracingOnForEveryMspace)
{
    startUp({{"TRACE_ALLOC_SITES", "TRUE"}, {"USE_OS_MALLOC", "0"}});
    ASSERT_EQ(msInit(), OSAL_OK);
    EXPECT_TRUE(default_is_tracing_state);
    EXPECT_TRUE(toState(globalMSpace())->is_tracing);
    // Created after msInit, so it shows that the default reaches later mspaces and not just the
    // global one.
    mspace later = msCreateStdMSpaceThreadUnsafe(0, "later");
    EXPECT_TRUE(toState(later)->is_tracing);
    EXPECT_TRUE(toState(later)->always_traced);
    EXPECT_TRUE(locks(toState(later))) << "a tracing mspace always locks";
    // The call site is only a marker value; nothing here dereferences it.
    void *p = msMallocAt(later, 10, reinterpret_cast<void *>(0x42));
    // The smallest untraced block has 24 usable bytes; the call-site word takes 8 of them, which
    // leaves 16.
    EXPECT_EQ(msBlockSize(later, p), 16u);
    msFree(later, p);
    msDestroyMSpace(later);
}

TEST(MsInit, TraceAllocSitesOtherWordsLeaveTracingOff)
{
    for (const char *value : {"yes", "on", "2", "0", ""}) {
        startUp({{"TRACE_ALLOC_SITES", value}});
        ASSERT_EQ(msInit(), OSAL_OK);
        EXPECT_FALSE(default_is_tracing_state) << value;
    }
    // The same thread-unsafe creation gives a locking mspace when tracing is on by default, so
    // this check depends on the loop above having left it off.
    mspace unsafe = msCreateStdMSpaceThreadUnsafe(0, "unsafe");
    EXPECT_FALSE(locks(toState(unsafe)));
    mspace safe = msCreateStdMSpace(0, "safe");
    EXPECT_TRUE(locks(toState(safe)));
    msDestroyMSpace(unsafe);
    msDestroyMSpace(safe);
}

TEST(MsInit, GlobalChunkSizeSetsTheSmallestGrowth)
{
    startUp({{"USE_OS_MALLOC", "false"}, {"MSMALLOC_GLOBAL_CHUNK_SIZE", "16777216"}});
    ASSERT_EQ(msInit(), OSAL_OK);
    mspace g = globalMSpace();
    EXPECT_EQ(msFootprint(g), 8u << 20) << "the initial mapping is made before the setting";
    // 9 MiB cannot fit in the initial 8 MiB, so this request forces a growth. The setting is 16
    // MiB, so the footprint must reach at least 8 + 16 = 24 MiB.
    void *p = gsMalloc(9u << 20);  // needs growth
    ASSERT_NE(p, nullptr);
    EXPECT_GE(msFootprint(g), (8u << 20) + (16u << 20));
    gsFree(p);
}

TEST(MsInit, GlobalChunkSizeIsIgnoredWithTheSystemAllocator)
{
    // The hook has to be in place before msInit runs, or a report made during start-up would not
    // be counted.
    setAssertHook(recordReport);
    startUp({{"MSMALLOC_GLOBAL_CHUNK_SIZE", "junk"}});
    ASSERT_EQ(msInit(), OSAL_OK);
    EXPECT_EQ(report.count, 0);
}

class BadChunkSize : public ::testing::TestWithParam<const char *> {};

TEST_P(BadChunkSize, IsReported)
{
    setAssertHook(recordReport);
    startUp({{"USE_OS_MALLOC", "0"}, {"MSMALLOC_GLOBAL_CHUNK_SIZE", GetParam()}});
    // A bad value is reported but does not fail the start-up.
    ASSERT_EQ(msInit(), OSAL_OK);
    EXPECT_EQ(report.count, 1);
    // The expression is compared as text, so renaming the variable in msInit's check breaks this
    // test.
    EXPECT_EQ(report.expr, "min_global_chunk_size != 0");
    EXPECT_EQ(report.func, "msInit");
    EXPECT_EQ(report.message, " Bad value for MSMALLOC_GLOBAL_CHUNK_SIZE");
    // Growth then asks for what it needs only.
    mspace g = globalMSpace();
    const size_t before = msFootprint(g);
    void *p = gsMalloc(9u << 20);
    ASSERT_NE(p, nullptr);
    // The 9 MiB request may add less than 1 MiB on top of itself; a 16 MiB smallest growth, as in
    // the case above, would exceed this bound.
    EXPECT_LT(msFootprint(g) - before, 10u << 20);
    gsFree(p);
}

// Beyond the user address space (2**47 less a page), also once rounded up
// to whole pages, and digits beyond 64 bits either way.
INSTANTIATE_TEST_SUITE_P(Values, BadChunkSize,
                         ::testing::Values("0", "abc", "", "-5", "-9223372036854775807",
                                           "9223372036854775807", "140737488355328",
                                           "140737488351233", "99999999999999999999999",
                                           "-99999999999999999999999"));

// The value is 2**47 - 4096, the largest one accepted; one byte more is among the bad values
// above.
TEST(MsInit, GlobalChunkSizeUpToTheUserAddressSpaceIsTaken)
{
    setAssertHook(recordReport);
    startUp({{"USE_OS_MALLOC", "0"}, {"MSMALLOC_GLOBAL_CHUNK_SIZE", "140737488351232"}});
    ASSERT_EQ(msInit(), OSAL_OK);
    EXPECT_EQ(report.count, 0);
}

TEST(MsInit, FailingToCreateTheGlobalMspaceReturnsMinusOne)
{
    // Runs in the parent, before the address space is limited, so that only msInit meets the
    // failing mapping. The child inherits the environment set here.
    startUp({{"USE_OS_MALLOC", "0"}});
    // In a child with no address space to spare, so the 8 MiB mapping fails.
    EXPECT_EXIT(
        {
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = 1;
            setrlimit(RLIMIT_AS, &limit);
            const s4 rc = msInit();
            _exit(rc == -1 && globalMSpace() == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^Could not create global mspace$");
}

}  // namespace
