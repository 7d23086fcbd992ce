// SPDX-License-Identifier: Apache-2.0
// Stacked thread-local values: lookup by key through nested pushes, hiding
// and unhiding, and one stack per thread.

#include <gtest/gtest.h>

#include <thread>

#include "stacked_threadlocal.h"

namespace {
// Both keys hold 0, so only their addresses can tell them apart.
const int keyA = 0, keyB = 0;
int x, y, z;
}  // namespace

TEST(StackedLocal, NestedPushesAreFoundByKeyAndHideOuterOnes)
{
    EXPECT_EQ(stackedLocalGet(&keyA), nullptr) << "a thread that never pushed";
    // The nodes are locals linked straight into the thread's stack, as nb.next shows, so each must
    // be popped before it goes out of scope.
    __tlnode na, nb, nz;
    stackedLocalPush(&na, &x, &keyA);
    stackedLocalPush(&nb, &y, &keyB);
    EXPECT_EQ(stackedLocalGet(&keyA), &x);
    EXPECT_EQ(stackedLocalGet(&keyB), &y);
    EXPECT_EQ(nb.next, &na);

    stackedLocalPush(&nz, &z, &keyA);
    EXPECT_EQ(stackedLocalGet(&keyA), &z);
    // Pops run in the reverse order of the pushes; removing nz uncovers x, the outer value under
    // the same key.
    stackedLocalPop(&nz);
    EXPECT_EQ(stackedLocalGet(&keyA), &x);
    stackedLocalPop(&nb);
    EXPECT_EQ(stackedLocalGet(&keyB), nullptr);
    stackedLocalPop(&na);
    EXPECT_EQ(stackedLocalGet(&keyA), nullptr);
}

TEST(StackedLocal, PopOfAnEmptyStackDoesNothing)
{
    __tlnode unused;
    stackedLocalPop(&unused);
    stackedLocalPop(nullptr);
    // A push after the two empty pops shows that they left the stack usable.
    __tlnode n;
    stackedLocalPush(&n, &x, &keyA);
    EXPECT_EQ(stackedLocalGet(&keyA), &x);
    stackedLocalPop(&n);
}

TEST(StackedLocal, EachThreadHasItsOwnStack)
{
    __tlnode n;
    stackedLocalPush(&n, &x, &keyA);
    // Starts non-null so that the nullptr checked after the join must come from the other thread's
    // lookup.
    void *seen = &y;
    std::thread other([&] {
        seen = stackedLocalGet(&keyA);
        __tlnode mine;
        stackedLocalPush(&mine, &z, &keyA);
        stackedLocalPop(&mine);
    });
    other.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(stackedLocalGet(&keyA), &x);
    stackedLocalPop(&n);
}
