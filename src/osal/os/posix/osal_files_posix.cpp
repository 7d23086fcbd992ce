// SPDX-License-Identifier: Apache-2.0
// The POSIX half of the file operations: each is one system call, plus the
// open-mode translation, the flush rule for read-only descriptors, mapping,
// canonical paths, directory walks and the writeability test.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osal_files.h"
#include "osal_internal.h"
#include "stringutil_pd.h"

namespace {

constexpr size_t kCanonicalMax = 4096;
constexpr size_t kTestNameMax = 2048;
constexpr char kUniqueSuffix[] = ".XXXXXX";
constexpr int kReadOnlyExisting = FIO_OPEN_EXISTING | FIO_RDONLY;

int accessFlags(int mode)
{
    if (mode & FIO_RDONLY)
        return O_RDONLY;
    if (mode & FIO_WRONLY)
        return O_WRONLY;
    return O_RDWR;
}

// The first disposition present decides.
int dispositionFlags(int mode)
{
    if (mode & FIO_OPEN_ALWAYS)
        return O_CREAT;
    if (mode & FIO_OPEN_EXISTING)
        return 0;
    if (mode & FIO_CREATE_ALWAYS)
        return O_CREAT | O_TRUNC;
    if (mode & FIO_CREATE_NEW)
        return O_CREAT | O_EXCL;
    return 0;
}

// A failure found before any system call: the reason goes to the last
// error as a system call would leave it.
template <typename T>
T failWith(int reason, T result)
{
    errno = reason;
    return result;
}

// A length that the kernel would read as a huge size is refused.
bool badLength(s4 len)
{
    if (len >= 0)
        return false;
    errno = EINVAL;
    return true;
}

bool statOf(const char *name, struct stat *st)
{
    return name != nullptr ? stat(name, st) == 0 : failWith(EINVAL, false);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

extern "C" {

VELMO_API fio_fd fio_open_perm(const char *file, int mode, int perm)
{
    int flags = accessFlags(mode) | dispositionFlags(mode) | O_LARGEFILE;
    if (mode & FIO_APPEND)
        flags |= O_APPEND;
    if (mode & FIO_SYNC)
        flags |= O_DSYNC;  // the data, and what it takes to read it back
    const fio_fd fd = (flags & O_CREAT) ? open(file, flags, perm) : open(file, flags);
    if (fd >= 0 && (mode & FIO_UNLINK))
        unlink(file);
    return fd;
}

VELMO_API void fio_close(fio_fd fh) { close(fh); }

VELMO_API s4 fio_read(fio_fd fh, void *buf, s4 len)
{
    if (badLength(len))
        return -1;
    return static_cast<s4>(read(fh, buf, static_cast<size_t>(len)));
}

VELMO_API s4 fio_pread(fio_fd fh, void *buf, s4 len, filesize offset)
{
    if (badLength(len))
        return -1;
    return static_cast<s4>(pread(fh, buf, static_cast<size_t>(len), offset));
}

VELMO_API s4 fio_write(fio_fd fh, const void *buf, s4 len)
{
    if (badLength(len))
        return -1;
    return static_cast<s4>(write(fh, buf, static_cast<size_t>(len)));
}

VELMO_API s4 fio_pwrite(fio_fd fh, const void *buf, s4 len, filesize offset)
{
    if (badLength(len))
        return -1;
    return static_cast<s4>(pwrite(fh, buf, static_cast<size_t>(len), offset));
}

VELMO_API filesize fio_seek(fio_fd fh, filesize pos, int whence)
{
    return lseek(fh, pos, whence);
}

VELMO_API int fio_truncate(fio_fd fh, filesize size)
{
    return ftruncate(fh, size);
}

VELMO_API int fio_force(fio_fd fh, u4 metadata)
{
    const int rc = metadata != 0 ? fsync(fh) : fdatasync(fh);
    if (rc == 0)
        return 0;
    // Some systems refuse to flush a descriptor that cannot write; there is
    // nothing of its own to flush, so that is no failure.
    const int flags = fcntl(fh, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY)
        return 0;
    return -1;
}

VELMO_API filesize fio_fdsize(fio_fd fh)
{
    struct stat st;
    return fstat(fh, &st) == 0 ? st.st_size : -1;
}

VELMO_API filesize fio_fsize(const char *name)
{
    struct stat st;
    return statOf(name, &st) ? st.st_size : -1;
}

VELMO_API bool fio_isdir(const char *name)
{
    struct stat st;
    return statOf(name, &st) && S_ISDIR(st.st_mode);
}

VELMO_API bool fio_delete(const char *name)
{
    return remove(name) == 0;
}

VELMO_API void *fio_map(fio_fd fh, const char *name, int prot, filesize off,
                        filesize len)
{
    int access;
    int sharing;
    switch (prot) {
    case FIO_MAP_READ:
        access = PROT_READ, sharing = MAP_SHARED;
        break;
    case FIO_MAP_READWRITE:
        access = PROT_READ | PROT_WRITE, sharing = MAP_SHARED;
        break;
    case FIO_MAP_COPY_ON_WRITE:
        access = PROT_READ | PROT_WRITE, sharing = MAP_PRIVATE;
        break;
    default:
        return failWith<void *>(EINVAL, nullptr);
    }
    fio_fd fd = fh;
    if (fh == -1) {
        if (name == nullptr)
            return failWith<void *>(EINVAL, nullptr);
        fd = fio_open(name, prot == FIO_MAP_READ ? kReadOnlyExisting
                                                 : FIO_OPEN_EXISTING);
        if (fd == -1)
            return nullptr;
    }
    void *p = mmap(nullptr, static_cast<size_t>(len), access, sharing, fd, off);
    if (fh == -1) {
        const int saved = errno;
        close(fd);  // the mapping keeps the file
        errno = saved;
    }
    return p == MAP_FAILED ? nullptr : p;
}

VELMO_API int fio_unmap(void *address, filesize len)
{
    return munmap(address, static_cast<size_t>(len));
}

VELMO_API size_t fio_mapgranularity(void)
{
    return static_cast<size_t>(getpagesize());
}

VELMO_API int fio_mkdir2(const char *dir, int perm)
{
    if (mkdir(dir, static_cast<mode_t>(perm)) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

VELMO_API bool fio_verify_dir(const char *dir)
{
    // The test file is created under a unique name, exclusively and private
    // to the owner, so that a planted link or an existing file of the same
    // name is never followed, truncated or removed.
    // The limit applies to the name without its unique suffix, so the
    // suffix costs no directory its test.
    char name[kTestNameMax + sizeof kUniqueSuffix - 1];
    const int n = snprintf(name, sizeof name, "%s/velmo-test-writeability-file", dir);
    if (n < 0 || static_cast<size_t>(n) >= kTestNameMax)
        return failWith(ENAMETOOLONG, false);
    memcpy(name + n, kUniqueSuffix, sizeof kUniqueSuffix);
    if (fio_mkdir(dir) != 0)
        return false;
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd == -1)
        return false;
    close(fd);
    unlink(name);
    return true;
}

VELMO_API bool fio_canonicalize_path(const char *path, char *buf, size_t size)
{
    static_assert(kCanonicalMax >= PATH_MAX, "realpath writes PATH_MAX bytes");
    char resolved[kCanonicalMax];
    if (path == nullptr || realpath(path, resolved) == nullptr)
        return false;
    velmo_util_strncpy(buf, resolved, size);
    return size > strlen(resolved);
}

VELMO_API bool fio_is_same_files(fio_fd fd1, fio_fd fd2)
{
    struct stat a, b;
    return fstat(fd1, &a) == 0 && fstat(fd2, &b) == 0 && sameFile(a, b);
}

VELMO_API bool fio_is_same_files_by_path(const char *path, fio_fd fd)
{
    struct stat a, b;
    return statOf(path, &a) && fstat(fd, &b) == 0 && sameFile(a, b);
}

VELMO_API int fio_diter_create(const char *path, fio_dir_iter **iterp)
{
    if (path == nullptr || iterp == nullptr)
        return failWith(EINVAL, -1);
    if (path[0] == '\0')
        path = ".";
    if (strlen(path) > FIO_DIR_PATH_MAX)
        return failWith(ENAMETOOLONG, -1);
    auto *iter = static_cast<fio_dir_iter *>(malloc(sizeof(fio_dir_iter)));
    if (iter == nullptr)
        return -1;
    strcpy(iter->path, path);
    iter->dir = opendir(path);
    *iterp = iter;
    return 0;
}

VELMO_API fio_dir_entry *fio_diter_next(fio_dir_iter *iter)
{
    if (iter == nullptr || iter->dir == nullptr)
        return nullptr;
    // The entry record is the platform's entry and nothing else.
    static_assert(sizeof(fio_dir_entry) == sizeof(struct dirent));
    return reinterpret_cast<fio_dir_entry *>(readdir(iter->dir));
}

VELMO_API const char *fio_diter_getname(fio_dir_entry *entry)
{
    return entry->base.d_name;
}

VELMO_API int fio_diter_getflags(fio_dir_entry *entry)
{
    (void)entry;
    return 0;
}

VELMO_API const char *fio_diter_getdirname(fio_dir_iter *iter)
{
    return iter->path;
}

VELMO_API void fio_diter_destroy(fio_dir_iter *iter)
{
    if (iter == nullptr)
        return;
    if (iter->dir != nullptr)
        closedir(iter->dir);
    free(iter);
}

}  // extern "C"
