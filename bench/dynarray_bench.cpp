// SPDX-License-Identifier: Apache-2.0
// dynArrayAddLast against std::vector::push_back, for elements of 8, 24 and
// 64 bytes, on the system allocator and on the global mspace.
//
// Rows are push_<bytes>_<allocator>/<impl>/N: velmo appends N elements one
// by one to a new array and frees it; std_vector does the same with a new
// vector (on the global mspace through an allocator over gsMalloc/gsFree).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "dynarray.h"
#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

template <size_t Bytes>
struct Element {
    unsigned char bytes[Bytes];
};

// Sixteen different elements to append in turn, made once (an element
// rewritten before each append would measure the store forwarding of the
// rewrite rather than the append).
template <size_t Bytes>
struct Elements {
    Element<Bytes> e[16];
    Elements()
    {
        for (int i = 0; i < 16; i++)
            e[i].bytes[0] = static_cast<unsigned char>(i);
    }
    const Element<Bytes> &operator[](int64_t i) const { return e[i & 15]; }
};

// std::vector's allocator on the global mspace.
template <class T>
struct GlobalAllocator {
    using value_type = T;
    GlobalAllocator() = default;
    template <class U>
    GlobalAllocator(const GlobalAllocator<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(gsMalloc(n * sizeof(T))); }
    void deallocate(T *p, size_t) { gsFree(p); }
    bool operator==(const GlobalAllocator &) const { return true; }
};

template <size_t Bytes>
void velmoPush(benchmark::State &state, mspace space)
{
    const Elements<Bytes> e;
    const int64_t n = state.range(0);
    for (auto _ : state) {
        DynArrayP da = dynArrayNewMSpace(0, Bytes, space);
        for (int64_t i = 0; i < n; i++)
            dynArrayAddLast(da, &e[i]);
        benchmark::DoNotOptimize(da->data);
        dynArrayFree(da);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <size_t Bytes, class Allocator>
void vectorPush(benchmark::State &state)
{
    const Elements<Bytes> e;
    const int64_t n = state.range(0);
    for (auto _ : state) {
        std::vector<Element<Bytes>, Allocator> v;
        for (int64_t i = 0; i < n; i++)
            v.push_back(e[i]);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <size_t Bytes>
void registerSize()
{
    const std::string size = std::to_string(Bytes);
    for (int64_t n : {16, 1000, 100000}) {
        benchmark::RegisterBenchmark(("push_" + size + "_system/velmo").c_str(),
                                     [](benchmark::State &s) { velmoPush<Bytes>(s, nullptr); })
            ->Arg(n);
        benchmark::RegisterBenchmark(("push_" + size + "_system/std_vector").c_str(),
                                     vectorPush<Bytes, std::allocator<Element<Bytes>>>)
            ->Arg(n);
        benchmark::RegisterBenchmark(("push_" + size + "_global/velmo").c_str(),
                                     [](benchmark::State &s) {
                                         velmoPush<Bytes>(s, globalMSpace());
                                     })
            ->Arg(n);
        benchmark::RegisterBenchmark(("push_" + size + "_global/std_vector").c_str(),
                                     vectorPush<Bytes, GlobalAllocator<Element<Bytes>>>)
            ->Arg(n);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // The libraries started with the system allocator; start the mspaces
    // again with a global mspace for the _global rows.
    setenv("USE_OS_MALLOC", "0", 1);
    msInit();
    if (globalMSpace() == nullptr)
        return 1;
    registerSize<8>();
    registerSize<24>();
    registerSize<64>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
