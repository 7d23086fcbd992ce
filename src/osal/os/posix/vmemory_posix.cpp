// SPDX-License-Identifier: Apache-2.0
// Page-level memory on POSIX: every mapping is a private anonymous mmap made
// by mmap_anon; commit and decommit map over a range in place, protect is
// mprotect and free is munmap. Also the reader of whole /proc files.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vmemory_internal.h"

namespace {

constexpr const char *kUnit = "src/osal/os/posix/vmemory_posix";

using velmo::vmm::roundToPages;

// A mapping made with PROT_NONE and MAP_NORESERVE: addresses, no memory.
pages reserve(void *hint, size_t size)
{
    return mmap_anon(hint, size, PROT_NONE, MAP_NORESERVE);
}

// The range [p, p + size) replaced in place by a fresh mapping.
bool remapInPlace(pages p, size_t size, int prot, int extraFlags)
{
    return mmap_anon(p, size, prot, MAP_FIXED | extraFlags) == p;
}

}  // namespace

extern "C" {

VELMO_API pages mmap_anon(void *p, size_t size, int prot, int flags)
{
    size_t rounded;
    if (!roundToPages(size, &rounded)) {
        VMM_REPORT("mmap_anon", kUnit);
        return nullptr;
    }
    void *mapping = mmap(p, rounded, prot, flags | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        VMM_REPORT("mmap_anon", kUnit);
        return nullptr;
    }
    return mapping;
}

VELMO_API pages mmap_anon_aggresive_search(size_t size, int prot, int flags)
{
    (void)size;
    (void)prot;
    (void)flags;
    return nullptr;
}

VELMO_API pages vmmReserve(size_t size)
{
    pages p = reserve(nullptr, size);
    if (p != nullptr)
        return p;
    VMM_REPORT("vmmReserve", kUnit);
    return mmap_anon_aggresive_search(size, PROT_NONE, MAP_NORESERVE);
}

VELMO_API pages vmmxReserveAt(void *address, size_t size)
{
    pages p = reserve(address, size);
    if (p == nullptr) {
        VMM_REPORT("vmmxReserveAt", kUnit);
        return nullptr;
    }
    if (address != nullptr && p != address) {
        vmmFree(p, size);
        return nullptr;
    }
    return p;
}

VELMO_API osalError vmmCommit(pages p, size_t size)
{
    return vmmCommit2(p, size, VMF_READ | VMF_WRITE);
}

VELMO_API osalError vmmCommit2(pages p, size_t size, pflags f)
{
    return remapInPlace(p, size, flags2prot(f), 0) ? OSAL_OK : OSAL_ERROR;
}

VELMO_API osalError vmmDecommit(pages p, size_t size)
{
    size_t rounded;
    if (!roundToPages(size, &rounded))
        return OSAL_ERROR;
    if (!remapInPlace(p, rounded, PROT_NONE, MAP_NORESERVE))
        return OSAL_ERROR;
    return vmmProtect(p, rounded, 0);
}

VELMO_API osalError vmmProtect(pages p, size_t size, pflags f)
{
    size_t rounded;
    if (!roundToPages(size, &rounded) || mprotect(p, rounded, flags2prot(f)) != 0) {
        VMM_REPORT("vmmProtect", kUnit);
        return OSAL_ERROR;
    }
    return OSAL_OK;
}

VELMO_API osalError vmmFree(pages p, size_t size)
{
    if (size == 0)
        return OSAL_OK;
    size_t rounded;
    if (!roundToPages(size, &rounded) || munmap(p, rounded) != 0) {
        VMM_REPORT("vmmFree", kUnit);
        return OSAL_ERROR;
    }
    return OSAL_OK;
}

VELMO_API pages vmmAllocate(size_t size) { return vmmAllocate2(size, VMF_READ | VMF_WRITE); }

VELMO_API pages vmmAllocate2(size_t size, pflags f)
{
    const int prot = flags2prot(f);
    pages p = mmap_anon(nullptr, size, prot, 0);
    return p != nullptr ? p : mmap_anon_aggresive_search(size, prot, 0);
}

VELMO_API pages vmmxAllocateAt(void *address, size_t size)
{
    return vmmxAllocateAt2(address, size, VMF_READ | VMF_WRITE);
}

VELMO_API pages vmmxAllocateAt2(void *address, size_t size, pflags protection)
{
    pages p = vmmxReserveAt(address, size);
    if (p == nullptr)
        return nullptr;
    if (vmmCommit2(p, size, protection) == OSAL_OK)
        return p;
    vmmFree(p, size);
    return nullptr;
}

}  // extern "C"

// ---- Reading a /proc file whole -----------------------------------------

namespace {

// The file is read into the buffer in segments of this size, with one
// scatter read per batch of at most kBatch segments (far below IOV_MAX).
constexpr size_t kSegment = 3072;
constexpr size_t kBatch = 64;

enum class Fill { Complete, Full, Failed };

// Reads fd on into buf[*count, capacity) until the file ends (Complete) or
// the buffer is full (Full). /proc files are produced record by record, so
// a read may return less than asked long before the end: only a read that
// returns 0 ends the file.
Fill fillBuffer(int fd, char *buf, size_t capacity, size_t *count)
{
    while (*count < capacity) {
        iovec segments[kBatch];
        size_t n = 0;
        for (size_t at = *count; n < kBatch && at < capacity; n++) {
            const size_t len = capacity - at < kSegment ? capacity - at : kSegment;
            segments[n] = {buf + at, len};
            at += len;
        }
        const ssize_t got = readv(fd, segments, static_cast<int>(n));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Fill::Failed;
        if (got == 0)
            return Fill::Complete;
        *count += static_cast<size_t>(got);
    }
    return Fill::Full;
}

// A heap block of twice the capacity holding the count bytes read so far.
char *grow(char *sbuf, char *heap, size_t count, size_t *capacity)
{
    size_t grown;
    if (__builtin_mul_overflow(*capacity > 0 ? *capacity : kSegment, size_t{2}, &grown)) {
        errno = ENOMEM;
        return nullptr;
    }
    char *bigger = static_cast<char *>(realloc(heap, grown));
    if (bigger == nullptr)
        return nullptr;
    if (heap == nullptr && count > 0)
        memcpy(bigger, sbuf, count);
    *capacity = grown;
    return bigger;
}

}  // namespace

VELMO_HIDDEN char *read_procfile_fully(const char *path, char *sbuf, size_t size,
                                       size_t *plen)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VMM_REPORT("read_procfile_fully", kUnit);
        return nullptr;
    }
    char *buf = sbuf;
    char *heap = nullptr;
    size_t capacity = size;
    size_t count = 0;
    for (;;) {
        // The text needs room for its terminator: a buffer the file fills
        // exactly grows once more.
        const Fill fill = fillBuffer(fd, buf, capacity, &count);
        if (fill == Fill::Failed)
            break;
        if (fill == Fill::Complete) {
            buf[count] = '\0';
            if (plen != nullptr)
                *plen = count;
            close(fd);
            return buf;
        }
        // Reading goes on where it stopped: the kernel resumes a /proc
        // file at the record after the last one it gave.
        char *bigger = grow(sbuf, heap, count, &capacity);
        if (bigger == nullptr) {
            VMM_REPORT("read_procfile_fully", kUnit);
            break;
        }
        heap = buf = bigger;
    }
    free(heap);
    close(fd);
    return nullptr;
}
