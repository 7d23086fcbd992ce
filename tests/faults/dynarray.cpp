// SPDX-License-Identifier: Apache-2.0
// Dynamic arrays under failing allocations: creation with and without a
// first block, growth by append, by a far set, by insert (also of an
// element taken from the array itself) and by empty elements, resize,
// shrink and commit; in the global mspace and in an mspace of their own.
//
// A failed creation returns null with ENOMEM and leaks nothing. A failed
// growth returns -1 (null for empty elements) with ENOMEM and leaves the
// array as it was: size, capacity, block and every element. A commit whose
// cut fails hands over the uncut block, whole.

#include <cstring>
#include <optional>
#include <vector>

#include "dynarray.h"
#include "osal_msmalloc.h"
#include "osal_mspace.h"
#include "scenario.h"

namespace {

using fault::Outcome;

using Model = std::vector<std::optional<std::vector<unsigned char>>>;

// An array and what it should hold (an unset element is unspecified).
struct Array {
    DynArrayP da;
    Model model;
};

// The element made from the number n.
std::vector<unsigned char> element(const Array &a, unsigned n)
{
    std::vector<unsigned char> e(a.da->elemSize);
    for (size_t i = 0; i < e.size(); i++)
        e[i] = static_cast<unsigned char>(n * 7 + i);
    return e;
}

// What the array holds, to be found unchanged after a failed operation.
struct Snapshot {
    u8 size, capacity;
    void *data;
    std::vector<unsigned char> bytes;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(DynArrayP da)
{
    const auto *p = static_cast<const unsigned char *>(da->data);
    return {da->size, da->capacity, da->data,
            p != nullptr ? std::vector<unsigned char>(p, p + da->size * da->elemSize)
                         : std::vector<unsigned char>{}};
}

// The array holds what the model says, within its capacity.
bool holds(DynArrayP da, const Model &model)
{
    if (da->size != model.size() || da->size > da->capacity)
        return false;
    for (u8 i = 0; i < da->size; i++) {
        const auto &want = model[i];
        if (want && memcmp(dynArrayGetPtr(da, i), want->data(), want->size()) != 0)
            return false;
    }
    return true;
}

// A failed growth: the result of failure, ENOMEM, and the array as it was.
void expectUnchanged(const Outcome &o, const Array &a, const Snapshot &before, bool failed)
{
    o.expect(failed, "a failed growth did not report its failure");
    o.expect(o.error == ENOMEM, "last error %d, not ENOMEM", o.error);
    o.expect(snapshot(a.da) == before, "a failed growth changed the array");
}

// An operation that may grow the array (result 0 or -1); update() makes
// the model what success gives.
template <class Op, class Update>
void grow(const char *step, Array &a, Op op, Update update)
{
    const Snapshot before = snapshot(a.da);
    Model expected = a.model;
    update(expected);
    fault::attempt(step, op, [&](s4 r) { return r == 0 && holds(a.da, expected); },
        [&](s4 r, const Outcome &o) { expectUnchanged(o, a, before, r == -1); });
    a.model = expected;
}

template <class Create>
Array create(const char *step, u8 initCap, u8 elemSize, Create make)
{
    DynArrayP da = fault::attempt(step, make,
        [&](DynArrayP d) {
            return d != nullptr && d->size == 0 && d->capacity == initCap &&
                   d->elemSize == elemSize && (initCap == 0) == (d->data == nullptr);
        },
        [&](DynArrayP d, const Outcome &o) {
            o.expect(d == nullptr, "a failed creation returned an array");
            o.expect(o.error == ENOMEM, "last error %d, not ENOMEM", o.error);
        });
    return {da, {}};
}

void appendUpTo(const char *step, Array &a, unsigned count)
{
    for (unsigned n = static_cast<unsigned>(a.da->size); n < count; n++) {
        const auto e = element(a, n);
        grow(step, a, [&] { return dynArrayAddLast(a.da, e.data()); },
             [&](auto &m) { m.push_back(e); });
    }
}

// Fills the array to its capacity without injection, so that the next
// insert must grow it.
void fillToCapacity(Array &a)
{
    while (a.da->size < a.da->capacity) {
        const auto e = element(a, static_cast<unsigned>(a.da->size));
        dynArrayAddLast(a.da, e.data());
        a.model.push_back(e);
    }
}

void exercise(const char *what, Array &a)
{
    const std::string name = what;
    appendUpTo((name + " dynArrayAddLast").c_str(), a, 45);  // grows at 0, 5, 10, 20, 40

    const auto far = element(a, 1000);
    grow((name + " dynArraySet far").c_str(), a, [&] { return dynArraySet(a.da, 300, far.data()); },
         [&](auto &m) {
             m.resize(301);  // the elements in between are unspecified
             m[300] = far;
         });

    fillToCapacity(a);
    const auto first = element(a, 2000);
    grow((name + " dynArrayInsert").c_str(), a,
         [&] { return dynArrayInsert(a.da, 0, first.data()); },
         [&](auto &m) { m.insert(m.begin(), first); });

    // The element comes from the array's own block, which the growth moves.
    fillToCapacity(a);
    const auto last = *a.model.back();
    grow((name + " dynArrayInsert own element").c_str(), a,
         [&] { return dynArrayInsert(a.da, 1, dynArrayGetPtr(a.da, a.da->size - 1)); },
         [&](auto &m) { m.insert(m.begin() + 1, last); });

    const std::vector<unsigned char> zero(a.da->elemSize, 0);
    const Snapshot before = snapshot(a.da);
    fault::attempt((name + " dynArrayAddEmptyElementsLast").c_str(),
        [&] { return dynArrayAddEmptyElementsLast(a.da, 1000); },
        [&](void *p) {
            return p != nullptr && p == dynArrayGetPtr(a.da, before.size) &&
                   a.da->size == before.size + 1000;
        },
        [&](void *p, const Outcome &o) { expectUnchanged(o, a, before, p == nullptr); });
    a.model.resize(a.model.size() + 1000, zero);
    if (!holds(a.da, a.model))
        fault::fail("dynArrayAddEmptyElementsLast", "the new elements are not zero");

    const u8 room = a.da->capacity + 5000;
    grow((name + " dynArrayResize").c_str(), a, [&] { return dynArrayResize(a.da, room); },
         [](auto &) {});
    if (a.da->capacity != room)
        fault::fail("dynArrayResize", "capacity %llu, not %llu",
                    static_cast<unsigned long long>(a.da->capacity),
                    static_cast<unsigned long long>(room));

    const u8 kept = a.da->size / 2;
    grow((name + " dynArrayShrink").c_str(), a, [&] { return dynArrayShrink(a.da, kept); },
         [&](auto &m) { m.resize(kept); });
    if (a.da->capacity != kept)
        fault::fail("dynArrayShrink", "capacity %llu, not %llu",
                    static_cast<unsigned long long>(a.da->capacity),
                    static_cast<unsigned long long>(kept));
}

// Commit hands over the block, cut or (when the cut fails) as it was.
void commit(const char *step, Array &a)
{
    const Snapshot before = snapshot(a.da);
    mspace space = a.da->space;
    void *data = nullptr;
    fault::perform(step, [&] { dynArrayCommit(a.da, &data); }, [&](const Outcome &o) {
        o.expect(data != nullptr &&
                     memcmp(data, before.bytes.data(), before.bytes.size()) == 0,
                 "the committed block does not hold the elements");
    });
    msFree(space, data);
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);

    Array empty = create("dynArrayNew", 0, 24, [] { return dynArrayNew(0, 24); });
    exercise("global", empty);
    commit("dynArrayCommit global", empty);

    Array sized = create("dynArrayNew with a block", 3, 12, [] { return dynArrayNew(3, 12); });
    exercise("global sized", sized);
    dynArrayFree(sized.da);

    mspace own = msCreateStdMSpace(0, "fault arrays");
    Array local = create("dynArrayNewMSpace", 0, 40,
                         [&] { return dynArrayNewMSpace(0, 40, own); });
    exercise("mspace", local);
    commit("dynArrayCommit mspace", local);
    Array sizedLocal = create("dynArrayNewMSpace with a block", 1000, 40,
                              [&] { return dynArrayNewMSpace(1000, 40, own); });
    dynArrayFree(sizedLocal.da);
    msDestroyMSpace(own);
    return fault::finish();
}
