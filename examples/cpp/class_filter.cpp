// SPDX-License-Identifier: Apache-2.0
// class_filter: libvelosal and libvelutil from C++, found with
// find_package(Velmo). A runtime component that keeps the names of the
// classes it was asked to trace:
//
//   1. a budget read from a size text with a unit ("2m");
//   2. a memory space with that footprint limit, wrapped in a
//      std::unique_ptr, and a standard allocator over it, so that
//      std::vector and std::basic_string keep their memory there;
//   3. a pattern set that decides, class by class, what is traced.
//
// Every step checks what it got; the program exits 1 when one fails.
//   Usage: class_filter

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <velmo/globmatch.h>
#include <velmo/osal_msmalloc.h>
#include <velmo/osal_mspace.h>
#include <velmo/scaled_printfmt.h>
#include <velmo/strparse.h>

namespace {

int failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "class_filter: FAILED: %s\n", what);
        failures++;
    }
}

// ---- 2. An mspace owned by a std::unique_ptr -------------------------
// mspace is a plain handle; the deleter gives it back with every page it
// holds when the owner goes.
struct MSpaceDeleter {
    void operator()(void *space) const { msDestroyMSpace(static_cast<mspace>(space)); }
};
using MSpaceOwner = std::unique_ptr<void, MSpaceDeleter>;

// A standard allocator whose blocks come from one mspace. Blocks are 8-byte
// aligned, which is enough for the types used here. A refused allocation
// (the footprint limit) is std::bad_alloc, as a container expects.
template <class T>
struct MSpaceAllocator {
    using value_type = T;
    static_assert(alignof(T) <= 8, "mspace blocks are 8-byte aligned");

    explicit MSpaceAllocator(mspace s) : space(s) {}
    template <class U>
    MSpaceAllocator(const MSpaceAllocator<U> &other) : space(other.space) {}

    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void *block = msMalloc(space, n * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T *>(block);
    }
    void deallocate(T *block, size_t) { msFree(space, block); }

    template <class U>
    bool operator==(const MSpaceAllocator<U> &other) const { return space == other.space; }
    template <class U>
    bool operator!=(const MSpaceAllocator<U> &other) const { return space != other.space; }

    mspace space;
};

using Name = std::basic_string<char, std::char_traits<char>, MSpaceAllocator<char>>;
using Names = std::vector<Name, MSpaceAllocator<Name>>;

// ---- 3. What is traced ------------------------------------------------
// The patterns are tried in the order written; the first that matches
// decides: "-" rejects, "+" forces, a plain pattern accepts. A class name
// is given in pieces (package, then class) with "." between them, so
// nothing is joined to match it.
struct Verdict {
    const char *package, *cls;
    MatchType expected;
};

void filter_classes(Names &traced)
{
    patternset set;
    check(patternSetCreate(&set, "-java.lang.invoke.*, java.lang.*, +jdk.internal.vm.*") == 0,
          "the pattern set");
    const Verdict classes[] = {
        {"java.lang", "String", MATCH},
        {"java.lang.invoke", "MethodHandle", REJECT},
        {"jdk.internal.vm", "Continuation", FORCE},
        {"java.util", "HashMap", NOMATCH},
    };
    for (const Verdict &c : classes) {
        const char *pieces[] = {c.package, c.cls};
        const MatchType verdict = patternSetMatchArray(&set, pieces, 2, ".");
        check(verdict == c.expected, c.cls);
        if (verdict == MATCH || verdict == FORCE) {
            Name name(c.package, traced.get_allocator());
            traced.push_back(name + "." + c.cls);
        }
    }
    patternSetFree(&set);
    check(traced.size() == 2 && traced[0] == "java.lang.String" &&
              traced[1] == "jdk.internal.vm.Continuation",
          "the traced classes");
}

}  // namespace

int main()
{
    // ---- 1. A budget with a unit --------------------------------------
    size_t budget = 0;
    const char *error = nullptr;
    check(strToSuffixSize("2m", &budget, &error) && budget == 2 * 1024 * 1024, "the budget");
    check(!strToSuffixSize("2 apples", &budget, &error) && std::strcmp(error, "illegal suffix") == 0,
          "a size with a bad unit is refused");

    // ---- 2. Names kept in the component's own mspace ------------------
    MSpaceOwner names_space(msCreateStdMSpace(64 * 1024, "traced class names"));
    check(names_space != nullptr, "the mspace");
    if (names_space == nullptr)
        return 1;
    const auto space = static_cast<mspace>(names_space.get());
    msSetFootprintLimit(space, budget);
    {
        Names traced{MSpaceAllocator<Name>(space)};
        filter_classes(traced);
        check(msCheckOwnership(space, traced.data()) == MS_INSIDE_OF_MSPACE,
              "the vector's elements are in the mspace");

        // Past the budget the mspace refuses to grow: the container sees
        // std::bad_alloc and stays as it was.
        std::vector<char, MSpaceAllocator<char>> big{MSpaceAllocator<char>(space)};
        bool refused = false;
        try {
            big.resize(2 * budget);
        } catch (const std::bad_alloc &) {
            refused = true;
        }
        check(refused && big.empty() && msFootprintLimitReached(space) == 1,
              "the budget refuses growth");
        const size_t footprint = msFootprint(space);
        // scaledownSize and its suffix print a size in its largest exact unit.
        std::printf("class_filter: %zu classes traced, footprint %zu KiB of a %zu%sB budget\n",
                    traced.size(), footprint / 1024, scaledownSize(budget),
                    scaledDownSizeSuffix(budget));
        check(footprint <= budget, "the footprint stays within the budget");
    }  // the containers give their blocks back here, the mspace below
    if (failures == 0)
        std::printf("class_filter: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
