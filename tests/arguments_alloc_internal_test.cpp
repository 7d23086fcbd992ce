// SPDX-License-Identifier: Apache-2.0
// Allocation failures of the argument parser, through its allocation seam:
// each allocation in turn is refused, and the caller still gets a clear
// answer, nothing leaks (LeakSanitizer in the sanitizer build) and nothing
// is freed that was not allocated.

#include <gtest/gtest.h>

#include <string>

#include "arguments.h"
#include "arguments_internal.h"
#include "osal_msmalloc.h"

namespace {

// Refuses allocation number refuse (counting from 0); the others come
// from the global mspace as usual.
int allocations = 0;
int refuse = -1;
void *refusing(size_t size)
{
    return allocations++ == refuse ? nullptr : gsMalloc(size);
}

class Refusing : public testing::Test {
protected:
    void refuseAllocation(int n)
    {
        allocations = 0;
        refuse = n;
        argiMalloc = refusing;
    }
    void TearDown() override { argiMalloc = gsMalloc; }
};

}  // namespace

TEST_F(Refusing, ParseWithoutMemoryForTheTextStillGivesAMessage)
{
    argsParse a{};
    refuseAllocation(0);  // the copy of the text; the message block succeeds
    EXPECT_EQ(argParse(&a, "x=1", 3, ','), -1);
    EXPECT_STREQ(argError(&a), "Could not allocate memory");
    argFree(&a);

    refuseAllocation(0);
    argiMalloc = [](size_t) -> void * { return nullptr; };  // and the message too
    EXPECT_EQ(argParse(&a, "x=1", 3, ','), -1);
    EXPECT_STREQ(argError(&a), "Could not allocate memory");
    argFree(&a);
    EXPECT_STREQ(argError(&a), "");
}

TEST_F(Refusing, AnErrorWithoutMemoryForItsMessageIsStillAnError)
{
    argsParse a{};
    refuseAllocation(1);  // the message block of "Unknown parameter z"
    EXPECT_EQ(argParse(&a, "z=1", 3, ','), -1);
    EXPECT_STRNE(argError(&a), "");
    EXPECT_STREQ(argError(&a), "Could not allocate memory");
    // A later parse releases it without freeing the constant text.
    argiMalloc = gsMalloc;
    EXPECT_EQ(argParse(&a, "z=1", 3, ','), -1);
    EXPECT_STREQ(argError(&a), "Unknown parameter z");
    argFree(&a);
}

TEST_F(Refusing, GetNextConsumesTheItemWhenACopyFails)
{
    for (int n : {0, 1}) {
        refuseAllocation(n);  // the name, then the value
        ArgIter it;
        argIterInitDefault(&it, "a=1,b=2");
        char *name = nullptr, *value = nullptr;
        EXPECT_FALSE(argIterGetNext(&it, &name, &value));
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(value, nullptr);
        EXPECT_FALSE(argIterDone(&it)) << "a failure, not the end of the list";
        ASSERT_TRUE(argIterGetNext(&it, &name, &value));
        EXPECT_EQ(std::string(name) + "=" + value, "b=2");
        gsFree(name);
        gsFree(value);
        EXPECT_TRUE(argIterDone(&it));
    }
}
