// SPDX-License-Identifier: Apache-2.0
// The process's address space as the tests of the virtual memory spaces
// look at it: the mapped ranges read from /proc/self/maps into storage made
// beforehand (so that reading the map maps nothing new), gaps, and fixed
// mappings that shape the free space below 4 GB.
#ifndef VELMO_TEST_ADDRESS_MAP_H
#define VELMO_TEST_ADDRESS_MAP_H

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// AddressSanitizer's shadow memory covers most of the address space below
// 16 TiB, the windows the placement rules aim at included.
#if defined(__SANITIZE_ADDRESS__)
#define VELMO_PLACEMENT_NEEDS_PLAIN_BUILD() \
    GTEST_SKIP() << "AddressSanitizer's shadow occupies the windows below and above 4 GB"
#else
#define VELMO_PLACEMENT_NEEDS_PLAIN_BUILD() (void)0
#endif

namespace address_map {

struct Range {
    uintptr_t start, end;
};

// The mapped ranges in ascending order, read into storage reserved once.
class Snapshot {
public:
    Snapshot() { ranges_.reserve(1 << 17); }
    bool read()
    {
        static char text[8 << 20];
        ranges_.clear();
        const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        size_t n = 0;
        ssize_t got;
        while (n < sizeof text - 1 && (got = ::read(fd, text + n, sizeof text - 1 - n)) > 0)
            n += static_cast<size_t>(got);
        close(fd);
        text[n] = 0;
        for (char *line = text; *line != 0;) {
            Range r;
            if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &r.start, &r.end) == 2)
                ranges_.push_back(r);
            while (*line != 0 && *line++ != '\n') {
            }
        }
        return true;
    }
    const std::vector<Range> &ranges() const { return ranges_; }

    // Whether every byte of [start, end) lies in some mapping.
    bool covers(uintptr_t start, uintptr_t end) const
    {
        for (const Range &r : ranges_) {
            if (r.end <= start || r.start >= end)
                continue;
            if (r.start > start)
                return false;
            start = r.end;
            if (start >= end)
                return true;
        }
        return start >= end;
    }
    // Whether any byte of [start, end) lies in some mapping.
    bool touches(uintptr_t start, uintptr_t end) const
    {
        for (const Range &r : ranges_)
            if (r.start < end && start < r.end)
                return true;
        return false;
    }
    // The largest free gap within [from, to) that ends at a mapping or at to.
    size_t largestGap(uintptr_t from, uintptr_t to) const
    {
        size_t largest = 0;
        uintptr_t free = from;
        for (const Range &r : ranges_) {
            if (r.end <= free)
                continue;
            const uintptr_t gapEnd = r.start < to ? r.start : to;
            if (gapEnd > free && gapEnd - free > largest)
                largest = gapEnd - free;
            if (r.end >= to)
                break;
            free = r.end;
        }
        return largest;
    }

private:
    std::vector<Range> ranges_;
};

// A page mapped at exactly addr for the life of the object (no access),
// or nothing when that address is taken.
class Blocker {
public:
    explicit Blocker(uintptr_t addr, size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE)))
        : size_(size)
    {
        void *p = mmap(reinterpret_cast<void *>(addr), size, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == reinterpret_cast<void *>(addr))
            p_ = p;
        else if (p != MAP_FAILED)
            munmap(p, size);
    }
    ~Blocker()
    {
        if (p_ != nullptr)
            munmap(p_, size_);
    }
    Blocker(const Blocker &) = delete;
    Blocker &operator=(const Blocker &) = delete;
    bool ok() const { return p_ != nullptr; }

private:
    void *p_ = nullptr;
    size_t size_;
};

}  // namespace address_map

#endif  // VELMO_TEST_ADDRESS_MAP_H
