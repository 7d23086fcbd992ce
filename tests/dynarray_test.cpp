// SPDX-License-Identifier: Apache-2.0
// The dynamic array as a user of libvelutil.so sees it: a random sequence of
// operations against a model, the growth rule, sizes that do not fit, the
// self-referencing element pointer, commit and free on the system allocator
// and on an mspace, and growth refused by a footprint limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dynarray.h"
#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the size * elemSize bytes in use and leaves out spare capacity. The copy stays valid when
// a later operation moves the block, and an empty array without a block gives an empty vector.
Bytes contents(DynArrayP da)
{
    const unsigned char *p = static_cast<const unsigned char *>(da->data);
    return Bytes(p, p + da->size * da->elemSize);
}

// Byte i is seed * 31 + i * 7 + 1 cut to eight bits, so seed 1 starts 32, 39, 46. As 31 is odd,
// seeds 0 to 255 give different elements; seed 256 repeats seed 0.
Bytes element(size_t elemSize, unsigned seed)
{
    Bytes e(elemSize);
    for (size_t i = 0; i < elemSize; i++)
        e[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
    return e;
}

// The array's rule for making index s usable, applied to a capacity.
uint64_t grownCapacity(uint64_t capacity, uint64_t s)
{
    if (s < capacity)
        return capacity;
    // With capacity 5, index 5 is below 10 and doubles it to 10, while index 100 gives 5 + 100 + 5
    // = 110. Capacity 0 cannot double, so index 0 takes the second branch and gives 5.
    return s < 2 * capacity ? 2 * capacity : capacity + s + 5;
}

// The array as a flat vector of bytes plus the capacity the rule gives.
struct Model {
    size_t elemSize;
    // Holds whole elements in use, so its length stays a multiple of elemSize. The capacity counts
    // elements and must not fall below size().
    Bytes bytes;
    uint64_t capacity = 0;

    uint64_t size() const { return bytes.size() / elemSize; }
    // Needs i < size(). The element is returned as a copy, so it keeps its value when the model
    // changes afterwards.
    Bytes at(uint64_t i) const
    {
        return Bytes(bytes.begin() + i * elemSize, bytes.begin() + (i + 1) * elemSize);
    }
    void set(uint64_t i, const Bytes &e)
    {
        // Makes index i usable first, then zero-fills the gap: with 2 elements, setting index 5
        // leaves elements 2 to 4 zero and the size at 6.
        capacity = grownCapacity(capacity, i);
        if (i >= size())
            bytes.resize((i + 1) * elemSize, 0);
        std::copy(e.begin(), e.end(), bytes.begin() + i * elemSize);
    }
    void insert(uint64_t i, const Bytes &e)
    {
        // At or past the end there is nothing to shift, so an insert is a set. Otherwise the last
        // element moves to index size(), and that is the index the capacity has to cover.
        if (i >= size())
            return set(i, e);
        capacity = grownCapacity(capacity, size());
        bytes.insert(bytes.begin() + i * elemSize, e.begin(), e.end());
    }
    // Needs i < size(). Later elements move down by one and the capacity stays, since removing
    // does not give memory back.
    void remove(uint64_t i)
    {
        bytes.erase(bytes.begin() + i * elemSize, bytes.begin() + (i + 1) * elemSize);
    }
};

enum class Source { Outside, SameArray };

// One random operation on both the array and the model. Element pointers
// into the array are chosen often, mostly when the array is full, so that
// the operation has to grow the block under them.
void randomStep(std::mt19937 &rng, DynArrayP da, Model &m, unsigned step)
{
    const size_t es = m.elemSize;
    const uint64_t size = m.size();
    // An array with no capacity also counts as full here, but the size > 0 test below keeps it
    // from choosing an element of its own.
    const bool full = size == m.capacity;
    // One operation in two takes its element from the array when it is full, else one in five. The
    // generator is seeded and reduced with %, so a failing seed and step can be replayed exactly.
    const Source source = size > 0 && rng() % (full ? 2 : 5) == 0 ? Source::SameArray
                                                                   : Source::Outside;
    const uint64_t from = size > 0 ? rng() % size : 0;
    const Bytes outside = element(es, step);
    // Taken from the model before the operation runs, since elemPtr may point into a block that is
    // moved or shifted by then.
    const Bytes value = source == Source::SameArray ? m.at(from) : outside;
    const void *elemPtr =
        source == Source::SameArray ? dynArrayGetPtr(da, from) : outside.data();

    // Adding has three chances in ten and inserting two, against one each for removing and
    // shrinking, so arrays tend to grow between the shrinks.
    switch (rng() % 10) {
    case 0:
    case 1:
    case 2:
        ASSERT_EQ(dynArrayAddLast(da, elemPtr), 0);
        m.set(size, value);
        break;
    case 3: {
        // Reaches up to size + 7, so it covers overwriting, appending and leaving a gap of up to
        // seven elements.
        const uint64_t index = rng() % (size + 8);
        ASSERT_EQ(dynArraySet(da, index, elemPtr), 0);
        m.set(index, value);
        break;
    }
    case 4:
    case 5: {
        const uint64_t index = rng() % (size + 3);
        ASSERT_EQ(dynArrayInsert(da, index, elemPtr), 0);
        m.insert(index, value);
        break;
    }
    case 6: {
        if (size == 0)
            break;
        const uint64_t index = rng() % size;
        ASSERT_EQ(dynArrayRemove(da, index), 0);
        m.remove(index);
        break;
    }
    case 7: {
        const uint64_t n = 1 + rng() % 4;
        // The new elements must read as zero, and the pointer returned must be the first of them
        // in the block as it is after growth. The highest index needed is size + n - 1: size 4,
        // capacity 5 and n = 3 need index 6, which doubles the capacity to 10.
        void *first = dynArrayAddEmptyElementsLast(da, n);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first, static_cast<char *>(da->data) + size * es);
        m.capacity = grownCapacity(m.capacity, size + n - 1);
        m.bytes.resize((size + n) * es, 0);
        break;
    }
    case 8: {
        const uint64_t n = rng() % (m.capacity + 4);
        ASSERT_EQ(dynArrayShrink(da, n), 0);
        // A count at or above the capacity changes nothing. Below it, both capacity and size
        // become n, whether that cuts elements off or adds zeroed ones: size 3 and capacity 10
        // shrunk to 6 end with size 6.
        if (n < m.capacity) {
            m.capacity = n;
            m.bytes.resize(n * es, 0);
        }
        break;
    }
    case 9: {
        const uint64_t n = rng() % (m.capacity + 20);
        ASSERT_EQ(dynArrayResize(da, n), 0);
        // Resizing sets the capacity to exactly n without the growth rule, and leaves the size
        // alone.
        if (n > m.capacity)
            m.capacity = n;
        break;
    }
    }
    // Compared after every step, including those that changed nothing. A failed ASSERT leaves just
    // this function; the calling loop stops through HasFatalFailure.
    ASSERT_EQ(da->size, m.size());
    ASSERT_EQ(da->capacity, m.capacity);
    ASSERT_EQ(da->data == nullptr, m.capacity == 0);
    ASSERT_EQ(contents(da), m.bytes) << "after step " << step;
}

// The parameter is the element size in bytes.
class RandomModel : public ::testing::TestWithParam<size_t> {};

TEST_P(RandomModel, MatchesAVectorOfBytes)
{
    const size_t es = GetParam();
    for (unsigned seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed);
        // Odd seeds start with room for three elements and even ones without a block, so both
        // first growth from nothing and growth from a given capacity are met.
        DynArrayP da = dynArrayNewMSpace(seed % 2 == 0 ? 0 : 3, es, nullptr);
        ASSERT_NE(da, nullptr);
        Model m{es, {}, da->capacity};
        for (unsigned step = 0; step < 1500 && !HasFatalFailure(); step++)
            randomStep(rng, da, m, step);
        // The steps compare the raw block; this reads the final elements once more through the
        // accessor.
        for (uint64_t i = 0; i < m.size(); i++) {
            Bytes out(es);
            ASSERT_EQ(dynArrayGet(da, i, out.data()), 0);
            ASSERT_EQ(out, m.at(i));
        }
        dynArrayFree(da);
    }
}

// Sizes that are not powers of two (3, 24, 100) stand beside those that are, so an offset computed
// from a rounded size would show.
INSTANTIATE_TEST_SUITE_P(ElementSizes, RandomModel,
                         ::testing::Values(1, 3, 8, 24, 64, 100));

TEST(DynArray, GrowthDoublesAfterFiveAndJumpsToAFarIndex)
{
    DynArrayP da = dynArrayNew(0, sizeof(int));
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->data, nullptr);
    EXPECT_EQ(da->capacity, 0u);
    // Rows give the total number of adds so far and the capacity then. The sixth add needs index 5
    // and doubles 5 to 10; the fortieth still fits 40, and the next one doubles it to 80.
    const struct {
        int adds;
        uint64_t capacity;
    } table[] = {{1, 5}, {5, 5}, {6, 10}, {11, 20}, {21, 40}, {40, 40}, {41, 80}};
    int added = 0;
    for (const auto &row : table) {
        for (; added < row.adds; added++)
            ASSERT_EQ(dynArrayAddLast(da, &added), 0);
        EXPECT_EQ(da->capacity, row.capacity) << row.adds << " adds";
        EXPECT_EQ(dynArrayGetSize(da), static_cast<uint64_t>(row.adds));
    }
    dynArrayFree(da);

    DynArrayP far = dynArrayNew(5, sizeof(int));
    ASSERT_NE(far, nullptr);
    const int x = 7;
    // Index 100 is not below 2 * 5, so the capacity becomes 5 + 100 + 5 = 110, and elements 0 to
    // 99 must come out zeroed.
    ASSERT_EQ(dynArraySet(far, 100, &x), 0);
    EXPECT_EQ(far->capacity, 110u);
    EXPECT_EQ(far->size, 101u);
    for (uint64_t i = 0; i < 100; i++)
        ASSERT_EQ(*static_cast<int *>(dynArrayGetPtr(far, i)), 0) << i;
    EXPECT_EQ(*static_cast<int *>(dynArrayGetPtr(far, 100)), 7);
    // Bounded by the size: index 101 lies within the capacity of 110 but holds no element.
    EXPECT_EQ(dynArrayGetPtr(far, 101), nullptr);
    dynArrayFree(far);
}

TEST(DynArray, InsertShiftsOrActsAsSet)
{
    DynArrayP da = dynArrayNew(0, 1);
    ASSERT_NE(da, nullptr);
    const char a = 'A', b = 'B', x = 'X';
    ASSERT_EQ(dynArrayAddLast(da, &a), 0);
    ASSERT_EQ(dynArrayAddLast(da, &b), 0);
    ASSERT_EQ(dynArrayInsert(da, 0, &x), 0);
    EXPECT_EQ(contents(da), (Bytes{'X', 'A', 'B'}));
    // Index 5 is past the three elements, so this acts as a set: elements 3 and 4 are filled with
    // zeros and nothing shifts.
    ASSERT_EQ(dynArrayInsert(da, 5, &x), 0);
    EXPECT_EQ(contents(da), (Bytes{'X', 'A', 'B', 0, 0, 'X'}));
    dynArrayFree(da);
}

// Self-referencing element pointers exactly when the block is full, so that
// the operation reallocates the block the pointer points into.
TEST(DynArray, ElementFromTheArrayItselfSurvivesGrowth)
{
    const size_t es = 40;
    DynArrayP da = dynArrayNew(0, es);
    ASSERT_NE(da, nullptr);
    for (unsigned i = 0; i < 5; i++)
        ASSERT_EQ(dynArrayAddLast(da, element(es, i).data()), 0);
    ASSERT_EQ(da->capacity, da->size);
    ASSERT_EQ(dynArrayAddLast(da, dynArrayGetPtr(da, 1)), 0);  // grows to 10
    EXPECT_EQ(Bytes(static_cast<char *>(dynArrayGetPtr(da, 5)),
                    static_cast<char *>(dynArrayGetPtr(da, 5)) + es),
              element(es, 1));
    for (unsigned i = 6; i < 10; i++)
        ASSERT_EQ(dynArrayAddLast(da, element(es, i).data()), 0);
    ASSERT_EQ(da->capacity, da->size);
    // The array holds ten of ten, so it grows to 20, and the source at index 7 also shifts to 8.
    // Both the inserted copy at 2 and the original at 8 must still hold element 7.
    ASSERT_EQ(dynArrayInsert(da, 2, dynArrayGetPtr(da, 7)), 0);  // grows, shifts
    EXPECT_EQ(Bytes(static_cast<char *>(dynArrayGetPtr(da, 2)),
                    static_cast<char *>(dynArrayGetPtr(da, 2)) + es),
              element(es, 7));
    EXPECT_EQ(Bytes(static_cast<char *>(dynArrayGetPtr(da, 8)),
                    static_cast<char *>(dynArrayGetPtr(da, 8)) + es),
              element(es, 7));
    // Index 60 is beyond twice the capacity of 20, so the other branch of the growth rule is
    // taken, again with a source inside the old block.
    ASSERT_EQ(dynArraySet(da, 60, dynArrayGetPtr(da, 0)), 0);  // far jump
    EXPECT_EQ(Bytes(static_cast<char *>(dynArrayGetPtr(da, 60)),
                    static_cast<char *>(dynArrayGetPtr(da, 60)) + es),
              element(es, 0));
    dynArrayFree(da);
}

// Sizes whose computation does not fit in 64 bits: the operation fails and
// the array is exactly as it was.
TEST(DynArray, SizesThatDoNotFitFailAndChangeNothing)
{
    const uint64_t max = UINT64_MAX;
    // The rows start from size 3 and capacity 5. Unchecked arithmetic would wrap to small values
    // that look fine: index max - 2 would give a capacity of 7, and 2^60 elements of 16 bytes
    // would need 0 bytes.
    const struct {
        const char *what;
        size_t elemSize;
        // Brings the operations to one result, 0 or -1. Adding empty elements returns a pointer,
        // so its null is turned into -1.
        s4 (*op)(DynArrayP, const void *);
    } table[] = {
        {"set at max - 2", 8, [](DynArrayP da, const void *e) { return dynArraySet(da, UINT64_MAX - 2, e); }},
        {"set at max", 1, [](DynArrayP da, const void *e) { return dynArraySet(da, UINT64_MAX, e); }},
        {"set where bytes overflow", 8, [](DynArrayP da, const void *e) { return dynArraySet(da, UINT64_MAX / 8, e); }},
        {"insert at max - 2", 8, [](DynArrayP da, const void *e) { return dynArrayInsert(da, UINT64_MAX - 2, e); }},
        {"add empty max", 8, [](DynArrayP da, const void *) { return dynArrayAddEmptyElementsLast(da, UINT64_MAX) ? 0 : -1; }},
        {"add empty max - 1", 1, [](DynArrayP da, const void *) { return dynArrayAddEmptyElementsLast(da, UINT64_MAX - 1) ? 0 : -1; }},
        {"resize to max", 2, [](DynArrayP da, const void *) { return dynArrayResize(da, UINT64_MAX); }},
        {"resize where bytes overflow", 16, [](DynArrayP da, const void *) { return dynArrayResize(da, UINT64_MAX / 16 + 1); }},
    };
    for (const auto &row : table) {
        DynArrayP da = dynArrayNew(0, row.elemSize);
        ASSERT_NE(da, nullptr);
        const Bytes e = element(row.elemSize, 3);
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(dynArrayAddLast(da, e.data()), 0);
        // This copies the structure but shares its block, so the bytes are copied separately
        // below. An equal data pointer afterwards shows that the failed call did not move the
        // block.
        const DynArray before = *da;
        const Bytes held = contents(da);
        EXPECT_EQ(row.op(da, e.data()), -1) << row.what;
        EXPECT_EQ(da->data, before.data) << row.what;
        EXPECT_EQ(da->capacity, before.capacity) << row.what;
        EXPECT_EQ(da->size, before.size) << row.what;
        EXPECT_EQ(contents(da), held) << row.what;
        dynArrayFree(da);
    }
    EXPECT_EQ(dynArrayNewMSpace(max / 2, 4, nullptr), nullptr);
    EXPECT_EQ(dynArrayNew(max, 2), nullptr);
    EXPECT_EQ(dynArrayNew(4, 0), nullptr) << "an element size of 0 is refused";
    DynArrayP one = dynArrayNew(0, 1);
    // Asking for no elements yields null just as a failure does, and leaves the array empty.
    EXPECT_EQ(dynArrayAddEmptyElementsLast(one, 0), nullptr);
    EXPECT_EQ(one->size, 0u);
    dynArrayFree(one);
}

TEST(DynArray, ResizeAndShrinkOnlyEverMoveOneWay)
{
    DynArrayP da = dynArrayNew(10, 4);
    ASSERT_NE(da, nullptr);
    const int v = 9;
    ASSERT_EQ(dynArrayAddLast(da, &v), 0);
    ASSERT_EQ(dynArrayResize(da, 4), 0);
    EXPECT_EQ(da->capacity, 10u);
    ASSERT_EQ(dynArrayShrink(da, 12), 0);
    EXPECT_EQ(da->capacity, 10u);
    EXPECT_EQ(da->size, 1u);
    // Gives exactly 16, where the growth rule would have doubled 10 to 20.
    ASSERT_EQ(dynArrayResize(da, 16), 0);
    EXPECT_EQ(da->capacity, 16u);
    EXPECT_EQ(da->size, 1u);
    // Shrinking above the size brings zeroed elements into use.
    ASSERT_EQ(dynArrayShrink(da, 6), 0);
    EXPECT_EQ(da->capacity, 6u);
    EXPECT_EQ(da->size, 6u);
    // Six elements of four bytes; the 9 comes first because the int is stored with its low byte
    // first.
    EXPECT_EQ(contents(da), (Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Shrinking to 0 frees the block and leaves a usable empty array.
    ASSERT_EQ(dynArrayShrink(da, 0), 0);
    EXPECT_EQ(da->data, nullptr);
    EXPECT_EQ(da->capacity, 0u);
    EXPECT_EQ(da->size, 0u);
    EXPECT_EQ(dynArrayGetPtr(da, 0), nullptr);
    ASSERT_EQ(dynArrayAddLast(da, &v), 0);
    EXPECT_EQ(da->capacity, 5u);
    dynArrayFree(da);
}

// Returning 0 lets the sort finish after the failure has been recorded.
int failIfCalled(const void *, const void *)
{
    ADD_FAILURE() << "compare called for fewer than two elements";
    return 0;
}

int compareInts(const void *a, const void *b)
{
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // Yields 1, 0 or -1 without subtracting the values, which could overflow for a large positive
    // and a negative int.
    return (x > y) - (x < y);
}

TEST(DynArray, SortsItsElementsAndNeverCallsCompareForFewerThanTwo)
{
    DynArrayP da = dynArrayNew(0, sizeof(int));
    dynArraySort(da, failIfCalled);
    int one = 1;
    ASSERT_EQ(dynArrayAddLast(da, &one), 0);
    dynArraySort(da, failIfCalled);
    for (int v : {5, -2, 9, 0})
        ASSERT_EQ(dynArrayAddLast(da, &v), 0);
    dynArraySort(da, compareInts);
    std::vector<int> sorted(static_cast<int *>(da->data), static_cast<int *>(da->data) + 5);
    EXPECT_EQ(sorted, (std::vector<int>{-2, 0, 1, 5, 9}));
    dynArrayFree(da);
}

TEST(DynArray, OutOfRangeAccessorsChangeNothing)
{
    DynArrayP da = dynArrayNew(0, 2);
    const short v = 3;
    ASSERT_EQ(dynArrayAddLast(da, &v), 0);
    short out = 77;
    // Index 1 is within the capacity but not the size, so the call must fail and leave out at 77.
    EXPECT_EQ(dynArrayGet(da, 1, &out), -1);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(dynArrayRemove(da, 1), -1);
    EXPECT_EQ(da->size, 1u);
    EXPECT_EQ(dynArrayRemove(da, 0), 0);
    EXPECT_EQ(da->size, 0u);
    dynArrayFree(da);
}

// The blocks of an mspace that the array has handed out or still holds.
uint64_t blocksIn(mspace ms)
{
    u8 amount = 0, count = 0;
    msMSpaceStats(ms, &amount, &count);
    return count;
}

class InMSpace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ms = msCreateStdMSpace(1 << 16, "dynarray test");
        ASSERT_NE(ms, nullptr);
    }
    void TearDown() override { msDestroyMSpace(ms); }
    mspace ms = nullptr;
};

TEST_F(InMSpace, CommitHandsOverABlockOfExactlyTheCount)
{
    for (mspace space : {mspace{nullptr}, ms}) {
        // A non-null start value, so that the null expected next must have been written by the
        // commit.
        void *data = reinterpret_cast<void *>(1);
        EXPECT_EQ(dynArrayCommit(nullptr, &data), 0u);
        EXPECT_EQ(data, nullptr);

        DynArrayP empty = dynArrayNewMSpace(8, 4, space);
        ASSERT_NE(empty, nullptr);
        data = reinterpret_cast<void *>(1);
        // Room for eight elements was reserved but none used, so there is no block to hand over.
        EXPECT_EQ(dynArrayCommit(empty, &data), 0u);
        EXPECT_EQ(data, nullptr);

        const size_t es = 128;
        DynArrayP da = dynArrayNewMSpace(0, es, space);
        ASSERT_NE(da, nullptr);
        for (unsigned v : {11u, 22u, 33u})
            ASSERT_EQ(dynArrayAddLast(da, element(es, v).data()), 0);
        ASSERT_EQ(dynArrayCommit(da, &data), 3u);
        ASSERT_NE(data, nullptr);
        // Three elements of 128 bytes take 384, while the capacity of five took 640. A block under
        // 512 shows that the spare part was cut off.
        EXPECT_GE(msBlockSize(space, data), 3 * es);
        EXPECT_LT(msBlockSize(space, data), 4 * es) << "cut from a capacity of five";
        EXPECT_EQ(Bytes(static_cast<unsigned char *>(data) + 2 * es,
                        static_cast<unsigned char *>(data) + 3 * es),
                  element(es, 33));
        // The caller owns the committed block and frees it in the space it came from. The array
        // itself is gone with the commit, which the block count at the end confirms for the
        // mspace.
        msFree(space, data);
        dynArrayFree(nullptr);
    }
    EXPECT_EQ(blocksIn(ms), 0u);
}

TEST_F(InMSpace, GrowthRefusedByTheFootprintLimitLeavesTheArrayIntact)
{
    DynArrayP da = dynArrayNewMSpace(0, 64, ms);
    ASSERT_NE(da, nullptr);
    // Freezes the mspace at its present footprint, so the array can grow just within what is
    // already there. The loop bound merely ends the test should no add be refused.
    msSetFootprintLimit(ms, msFootprint(ms));
    const Bytes e = element(64, 5);
    s4 result = 0;
    for (int i = 0; i < 100000 && result == 0; i++) {
        const DynArray before = *da;
        result = dynArrayAddLast(da, e.data());
        if (result != 0) {
            EXPECT_EQ(da->data, before.data);
            EXPECT_EQ(da->capacity, before.capacity);
            EXPECT_EQ(da->size, before.size);
        }
    }
    ASSERT_EQ(result, -1) << "the limit should stop the growth";
    EXPECT_EQ(msFootprintLimitReached(ms), 1);
    // An add is refused when it needs a larger block, so the array must be exactly full at that
    // point.
    EXPECT_EQ(da->size, da->capacity);
    for (uint64_t i = 0; i < da->size; i++)
        ASSERT_EQ(std::memcmp(dynArrayGetPtr(da, i), e.data(), 64), 0);
    EXPECT_EQ(dynArrayNewMSpace(1 << 20, 64, ms), nullptr);
    dynArrayFree(da);
    EXPECT_EQ(blocksIn(ms), 0u) << "nothing of the array stays allocated";
}

}  // namespace
