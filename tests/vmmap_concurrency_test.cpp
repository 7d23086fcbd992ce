// SPDX-License-Identifier: Apache-2.0
// Walks of the memory map while another thread maps and unmaps: the
// kernel writes the map a page at a time, and a text read across a change
// can list an entry that overlaps the one before. Every walk must give
// entries that ascend without overlap. The map is kept many pages long
// (hundreds of mappings that do not merge), so that a walk spans many
// such changes.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "osal_vmemory.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Maps runs of one to eight pages with alternating rights, so that they do
// not merge, and unmaps one at random once there are enough of them, until
// told to stop.
void mapAndUnmap(const std::atomic<bool> &stop)
{
    std::vector<std::pair<void *, size_t>> runs;
    unsigned r = 1;
    while (!stop.load(std::memory_order_relaxed)) {
        r = r * 1103515245 + 12345;
        const size_t size = (1 + (r >> 16) % 8) * kPage;
        void *p = mmap(nullptr, size, (r & 1) ? PROT_READ : PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            runs.emplace_back(p, size);
        if (runs.size() > 200) {
            const size_t i = (r >> 8) % runs.size();
            munmap(runs[i].first, runs[i].second);
            runs[i] = runs.back();
            runs.pop_back();
        }
    }
    for (auto [p, size] : runs)
        munmap(p, size);
}

// Every other page of a reservation made readable: n mappings that stay.
struct FixedMappings {
    explicit FixedMappings(size_t n) : size(2 * n * kPage)
    {
        base = static_cast<char *>(
            mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        for (size_t i = 0; base != MAP_FAILED && i < n; i++)
            mprotect(base + 2 * i * kPage, kPage, PROT_READ);
    }
    ~FixedMappings() { munmap(base, size); }
    char *base;
    size_t size;
};

TEST(MemoryMapUnderChange, EveryWalkAscendsWithoutOverlap)
{
    FixedMappings fixed(300);
    ASSERT_NE(fixed.base, MAP_FAILED);
    std::atomic<bool> stop{false};
    std::thread mapper(mapAndUnmap, std::cref(stop));
    int disordered = 0;
    size_t entries = 0;
    for (int walk = 0; walk < 2000; walk++) {
        VMMapIterP iter = vmMapIterCreate();
        ASSERT_NE(iter, nullptr);
        uintptr_t floor = 0;
        bool ascends = true;
        entries = 0;
        while (vmMapIterNext(iter) == OSAL_OK) {
            const auto start = reinterpret_cast<uintptr_t>(vmMapIterGetStart(iter));
            const auto end = reinterpret_cast<uintptr_t>(vmMapIterGetEnd(iter));
            ascends = ascends && start >= floor && end > start;
            floor = end;
            entries++;
        }
        vmMapIterDestroy(iter);
        disordered += !ascends;
    }
    stop = true;
    mapper.join();
    EXPECT_EQ(disordered, 0);
    EXPECT_GT(entries, 300u);
}

}  // namespace
