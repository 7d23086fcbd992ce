// SPDX-License-Identifier: Apache-2.0
// Mapping hooks for test mspaces over one private arena of the test's own.
// Pieces are handed out in ascending order from the arena's start, so that
// two mspaces given an arena each grow alike, and an mspace made again
// after rewind() lies where the first one did. The hooks count what they
// map and unmap; an unmapped piece's pages are given back to the kernel
// (they read as zero afterwards) but stay part of the arena. A request
// beyond the arena's end is refused.
#ifndef VELMO_TEST_MSPACE_ARENA_H
#define VELMO_TEST_MSPACE_ARENA_H

#include <sys/mman.h>

#include <cstddef>

namespace velmo::testing {

class Arena {
public:
    explicit Arena(size_t size = 64u << 20) : size_(size)
    {
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    }
    ~Arena()
    {
        if (base != nullptr)
            munmap(base, size_);
    }
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    // The next piece is handed out from the arena's start again.
    void rewind() { used = 0; }

    // The hooks, with the arena as their data.
    static void *map(void *data, size_t *size)
    {
        Arena *a = static_cast<Arena *>(data);
        if (a->base == nullptr || *size > a->size_ - a->used)
            return nullptr;
        char *p = a->base + a->used;
        a->used += *size;
        a->mapped += *size;
        return p;
    }
    static int unmap(void *data, void *mem, size_t size)
    {
        static_cast<Arena *>(data)->unmapped += size;
        return madvise(mem, size, MADV_DONTNEED);
    }

    char *base = nullptr;  // null when the arena could not be mapped
    size_t used = 0, mapped = 0, unmapped = 0;

private:
    size_t size_;
};

}  // namespace velmo::testing

#endif /* VELMO_TEST_MSPACE_ARENA_H */
