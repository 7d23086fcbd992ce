// SPDX-License-Identifier: Apache-2.0
// Large pages: 2 MiB pages of the kernel's huge-page file system. The
// kernel gives them only through a file on such a mount, so one unlinked
// file is made in /mnt/hugepages when large pages are first wanted, and
// windows of it, at ever-growing file offsets, are mapped over ranges that
// a virtual memory space has reserved. A range given back returns its
// pages to the pool by punching a hole in the file; its file offsets are
// not used again.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mutex_internal.h"
#include "sysinfo_internal.h"
#include "vmemory_internal.h"

extern "C" {
VELMO_API size_t vmmiMaxLargePageSizeSetting = 0;
}

namespace {

constexpr const char *kUnit = "src/osal/os/linux/vmemory_large_linux";
constexpr const char *kMount = "/mnt/hugepages";
constexpr const char *kPrefix = "velmo";
constexpr long kHugetlbfsMagic = 0x958458F6;
constexpr size_t kLargePage = 0x200000;
constexpr unsigned long kHugetlbSharedBit = 0x40;

// The huge-page file, -1 until the start-up succeeds (0 is a descriptor
// like any other, should standard input be closed). Published with release
// once the file is ready.
std::atomic<int> vmmiLargeFD{-1};
// Its device and inode, to find its windows in the memory map.
dev_t largeDevice;
ino_t largeInode;

// Serialises the start-up, so that two first users make one file.
velmo::internal::Mutex initLock;
// Guards large_offset, the file's size and the mapping call.
velmo::internal::Mutex lock;
s8 large_offset = 0;
s8 fileSize = 0;

#define LARGE_REPORT(...) vmmiReportError("vmmiInitLargePages", kUnit, __LINE__, __VA_ARGS__)

bool isLargePageFs(const struct statfs &fs)
{
    return fs.f_type == kHugetlbfsMagic && static_cast<size_t>(fs.f_bsize) == kLargePage;
}

bool isDirectory(const char *path)
{
    struct stat st;
    return path != nullptr && *path != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory the file is made in, chosen as tempnam chooses: TMPDIR when
// it names a directory, else the mount point, else the system's temporary
// directory.
const char *fileDirectory()
{
    const char *tmpdir = secure_getenv("TMPDIR");
    if (isDirectory(tmpdir))
        return tmpdir;
    if (isDirectory(kMount))
        return kMount;
    return "/tmp";
}

// A mkostemp template "<dir>/velmoXXXXXX" on the heap (trailing slashes of
// dir dropped), or null when memory runs out.
char *fileTemplate(const char *dir)
{
    size_t len = strlen(dir);
    while (len > 1 && dir[len - 1] == '/')
        len--;
    const size_t size = len + strlen("/") + strlen(kPrefix) + strlen("XXXXXX") + 1;
    char *name = static_cast<char *>(malloc(size));
    if (name != nullptr)
        snprintf(name, size, "%.*s/%sXXXXXX", static_cast<int>(len), dir, kPrefix);
    return name;
}

// True when name lies in the mount point, compared by whole path
// components: "/mnt/hugepages2/x" is not in "/mnt/hugepages".
bool inMount(const char *name)
{
    const size_t n = strlen(kMount);
    return strncmp(name, kMount, n) == 0 && name[n] == '/';
}

void logSystemError(const char *format)
{
    char reason[128];
    osGetLastErrorString(reason, sizeof reason);
    LOG_MSG(DBG_OSAL, MSG_DEBUG, format, reason);
}

// Asks the kernel to include shared huge-page memory in core dumps. Only
// logs; never makes the start-up fail.
void set_coredump_filter()
{
    static constexpr const char *kFilter = "/proc/self/coredump_filter";
    char path[PATH_MAX];
    FILE *file = velmo::sysinfo::systemPath(path, kFilter) ? fopen(path, "r+e") : nullptr;
    if (file == nullptr) {
        logSystemError("Could not open /proc/self/coredump_filter (%s)");
        return;
    }
    unsigned long filter;
    if (fscanf(file, "%lx", &filter) != 1) {
        logSystemError("Failed to read from /proc/self/coredump_filter (%s)");
        fclose(file);
        return;
    }
    if (filter & kHugetlbSharedBit) {
        fclose(file);
        return;
    }
    LOG_MSG(DBG_OSAL, MSG_DEBUG, "The coredump_filter flag hugetlb shared memory bit not set");
    // A stream switching from reading to writing must be positioned first;
    // the write is only known to have reached the kernel once flushed.
    bool written = fseek(file, 0, SEEK_SET) == 0 &&
                   fprintf(file, "%#lx", filter | kHugetlbSharedBit) > 0 && fflush(file) == 0;
    const int error = errno;
    if (fclose(file) != 0)
        written = false;
    else
        errno = error;
    if (written)
        LOG_MSG(DBG_OSAL, MSG_DEBUG, "Successfully set the hugetlb shared memory bit");
    else
        logSystemError("Failed to write to /proc/self/coredump_filter (%s)");
}

// Makes, checks and unlinks the file; the descriptor, or -1 after the
// report of what failed.
int openLargeFile()
{
    struct statfs fs;
    if (statfs(kMount, &fs) != 0) {
        LARGE_REPORT("Unable to discover information about /mnt/hugepages");
        return -1;
    }
    if (!isLargePageFs(fs)) {
        LARGE_REPORT("Large page filesystem not mounted at /mnt/hugepages");
        return -1;
    }
    char *name = fileTemplate(fileDirectory());
    if (name == nullptr) {
        LARGE_REPORT("Unable to create temporary file in /mnt/hugepages");
        return -1;
    }
    int fd = -1;
    if (!inMount(name)) {
        LARGE_REPORT("Large file not targeting /mnt/hugepages.. Check TMPDIR env");
    } else if ((fd = mkostemp(name, O_CLOEXEC)) < 0) {
        LARGE_REPORT("Unable to open temporary file %s", name);
    } else {
        if (unlink(name) != 0)
            LARGE_REPORT("Unable to unlink %s", name);
        // The name may still have led elsewhere ("/mnt/hugepages/../tmp"),
        // or the mount may have changed: the file itself must be on a
        // huge-page mount of 2 MiB pages.
        struct stat st;
        if (fstatfs(fd, &fs) != 0 || !isLargePageFs(fs) || fstat(fd, &st) != 0) {
            LARGE_REPORT("Large page filesystem not mounted at /mnt/hugepages");
            close(fd);
            fd = -1;
        } else {
            largeDevice = st.st_dev;
            largeInode = st.st_ino;
        }
    }
    free(name);
    return fd;
}

bool isLargeAligned(uintptr_t value) { return value % kLargePage == 0; }

bool isLargeFileWindow(const velmo::vmm::MapLine &line)
{
    return line.inode == largeInode && line.devMajor == major(largeDevice) &&
           line.devMinor == minor(largeDevice);
}

// Punches the file's pages out under [first, last): they return to the
// pool. False when the map cannot be read or a hole cannot be punched.
bool releaseFilePages(int fd, uintptr_t first, uintptr_t last)
{
    mapiter iter;
    if (!mapiter_init(&iter))
        return false;
    bool released = true;
    velmo::vmm::MapLine line;
    while (velmo::vmm::nextMapLine(&iter, &line, true) && line.start < last) {
        if (line.end <= first || !isLargeFileWindow(line))
            continue;
        const uintptr_t from = line.start > first ? line.start : first;
        const uintptr_t to = line.end < last ? line.end : last;
        const auto offset = static_cast<off_t>(line.offset + (from - line.start));
        if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                      static_cast<off_t>(to - from)) != 0) {
            VMM_REPORT("vmmiFreeLarge", kUnit);
            released = false;
        }
    }
    mapiter_destroy(&iter);
    return released;
}

// Zeroes [p, p + size), which has the protection of f: memory that is not
// writable is made writable for it and then given f again.
osalError zeroRange(pages p, size_t size, pflags f)
{
    if (flags2prot(f) & PROT_WRITE) {
        memset(p, 0, size);
        return OSAL_OK;
    }
    if (vmmProtect(p, size, VMF_READ | VMF_WRITE) != OSAL_OK)
        return OSAL_ERROR;
    memset(p, 0, size);
    return vmmProtect(p, size, f);
}

}  // namespace

VELMO_HIDDEN osalError vmmiFreeLarge(pages p, size_t size)
{
    const int fd = vmmiLargeFD.load(std::memory_order_acquire);
    const uintptr_t first = reinterpret_cast<uintptr_t>(p);
    uintptr_t last;
    bool released = true;
    if (fd >= 0 && size > 0 && !__builtin_add_overflow(first, size, &last))
        released = releaseFilePages(fd, first, last);
    const osalError freed = vmmFree(p, size);
    return released ? freed : OSAL_ERROR;
}

extern "C" {

VELMO_API osalError vmmiInitLargePages(void)
{
    velmo::internal::MutexGuard guard(initLock);
    if (vmmiLargeFD.load(std::memory_order_relaxed) >= 0)
        return OSAL_OK;
    const int fd = openLargeFile();
    if (fd < 0)
        return OSAL_ERROR;
    set_coredump_filter();
    vmmiLargeFD.store(fd, std::memory_order_release);
    return OSAL_OK;
}

VELMO_API osalError vmmiInitLargeCodePages(void) { return OSAL_OK; }

VELMO_API size_t vmmiGetLargePageAlignment(size_t s)
{
    (void)s;
    return kLargePage;
}

VELMO_API void vmmSetMaxLargePageSize(size_t maxLargePageSize)
{
    vmmiMaxLargePageSizeSetting = maxLargePageSize;
}

VELMO_API pages vmmiConvertToAllocatedLarge(pages p, size_t offset, size_t size,
                                            size_t pageSizeHint, pflags f)
{
    (void)pageSizeHint;
    const int fd = vmmiLargeFD.load(std::memory_order_acquire);
    if (fd < 0)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p);
    uintptr_t target, whole;
    const bool fits = !__builtin_add_overflow(offset, size, &whole) &&
                      !__builtin_add_overflow(base, whole, &target);
    target = base + offset;
    // The kernel would round a length that is not a whole number of large
    // pages and map over whatever follows: such requests fail here.
    const bool valid = fits && size > 0 && isLargeAligned(target) && isLargeAligned(size);
    void *mapping = MAP_FAILED;
    if (!valid) {
        errno = EINVAL;
    } else {
        velmo::internal::MutexGuard guard(lock);
        s8 need;
        // A mapping that is not writable does not grow a huge-page file, and
        // touching it past the file's end would fault: grow it first.
        if (__builtin_add_overflow(large_offset, static_cast<s8>(size), &need) || need < 0) {
            errno = EFBIG;
        } else if (need <= fileSize || ftruncate(fd, need) == 0) {
            if (need > fileSize)
                fileSize = need;
            mapping = mmap(reinterpret_cast<void *>(target), size, flags2prot(f),
                           MAP_SHARED | MAP_FIXED, fd, large_offset);
            if (mapping != MAP_FAILED)
                large_offset = need;
        }
    }
    if (mapping != MAP_FAILED)
        return mapping;
    VMM_REPORT("vmmiConvertToAllocatedLarge", kUnit);
    // The caller forgets the whole range: give it back (a range that would
    // pass the end of the address space names nothing that can be freed).
    if (fits)
        vmmFree(p, whole);
    return nullptr;
}

VELMO_API osalError vmmiCommitAsLarge(pages p, size_t size, size_t pageSizeHint, pflags f)
{
    (void)pageSizeHint;
    const s4 want = flags2prot(f);
    const s4 have = get_protection(p, size);
    if (have == -1) {
        // The range spans mappings (or the map could not be read): give
        // all of it the wanted protection before it is touched.
        if (vmmProtect(p, size, f) != OSAL_OK)
            return OSAL_ERROR;
    } else if ((have & want) != want) {
        LOG_MSG(DBG_OSAL, MSG_WARN, "Large page memory at %p has protection 0x%08x, expected 0x%08x",
                p, have, want);
        if ((have & (PROT_READ | PROT_WRITE)) == 0)
            return OSAL_ERROR;
        if (vmmProtect(p, size, f) != OSAL_OK)
            return OSAL_ERROR;
    }
    return zeroRange(p, size, f);
}

}  // extern "C"
