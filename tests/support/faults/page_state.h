// SPDX-License-Identifier: Apache-2.0
// What the kernel says about a range of this process's address space, read
// from /proc/self/maps by the test itself: whether it is mapped, whole or
// in part, and with which protection. For the fault scenarios of the
// virtual memory code, which check what a failed operation left.
#ifndef VELMO_TEST_FAULT_PAGE_STATE_H
#define VELMO_TEST_FAULT_PAGE_STATE_H

#include <sys/mman.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace page_state {

// The protection bits (PROT_READ 1, PROT_WRITE 2, PROT_EXEC 4) if every
// page of [p, p + size) is mapped with the same ones, -1 if some page is
// not mapped, -2 if the pages differ.
inline int protection(const void *p, size_t size)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = at + size;
    int prot = -1;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; at < end && std::getline(maps, line);) {
        uintptr_t s, e;
        char perm[5] = {};
        if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &s, &e, perm) != 3 || e <= at)
            continue;
        if (s > at)
            return -1;
        const int here = (perm[0] == 'r' ? PROT_READ : 0) | (perm[1] == 'w' ? PROT_WRITE : 0) |
                         (perm[2] == 'x' ? PROT_EXEC : 0);
        if (prot != -1 && here != prot)
            return -2;
        prot = here;
        at = e;
    }
    return at >= end ? prot : -1;
}

// No page of [p, p + size) is mapped.
inline bool unmapped(const void *p, size_t size)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(p), end = start + size;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        uintptr_t s, e;
        if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &s, &e) == 2 && s < end && start < e)
            return false;
    }
    return true;
}

}  // namespace page_state

#endif  // VELMO_TEST_FAULT_PAGE_STATE_H
