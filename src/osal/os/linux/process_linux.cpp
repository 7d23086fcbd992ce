// SPDX-License-Identifier: Apache-2.0
// The processes of the machine from /proc: one directory walk, and for the
// process it stands on, the command name from "stat", the executable from
// "exe" and the arguments from "cmdline". Every file is opened relative to
// the walk's own directory and closed on exec.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osal_process.h"
#include "sysinfo_internal.h"

// The longest text of a name or path, terminator included.
constexpr size_t kTextSize = 4096;

struct ProcessesIterator {
    DIR *dir;
    char *entry;  // the name of the current process directory
    s4 valid;
    ProcessInfoS info;
    char exeName[kTextSize];
    char exePath[kTextSize];
    char *cmdline;
    // The current process's stat file, opened by the step that found it
    // (its opening is the test that the entry is a process), or -1.
    int statFd;
};

namespace {

constexpr size_t kEntrySize = NAME_MAX + 1;

// The process id that a /proc entry name stands for: all digits, not 0 and
// within the signed 32-bit range; 0 for any other name ("self", "12abc").
OSPID processNumber(const char *name)
{
    if (*name == '\0')
        return 0;
    long long value = 0;
    for (const char *p = name; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return 0;
    }
    return static_cast<OSPID>(value);
}

// "<name>/<file>" relative to the walk's directory; false when it does not
// fit (a name of digits always does).
bool entryPath(char (&path)[64], const char *name, const char *file)
{
    const int n = snprintf(path, sizeof path, "%s/%s", name, file);
    return n > 0 && static_cast<size_t>(n) < sizeof path;
}

int openEntryFile(const ProcessesIterator *it, const char *file)
{
    char path[64];
    if (!entryPath(path, it->entry, file))
        return -1;
    return openat(dirfd(it->dir), path, O_RDONLY | O_CLOEXEC);
}

void closeStat(ProcessesIterator *it)
{
    if (it->statFd >= 0)
        close(it->statFd);
    it->statFd = -1;
}

// A process directory whose stat file is there: it stays open in
// it->statFd for the command name. A stat file that is there but cannot be
// opened now (no descriptor left) still marks a process, reported with
// whatever can be read of it.
bool openProcess(ProcessesIterator *it, const dirent *d)
{
    if (processNumber(d->d_name) == 0)
        return false;
    const int fd = dirfd(it->dir);
    struct stat st;
    if (d->d_type != DT_DIR &&
        (d->d_type != DT_UNKNOWN || fstatat(fd, d->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)))
        return false;
    char path[64];
    if (!entryPath(path, d->d_name, "stat"))
        return false;
    it->statFd = openat(fd, path, O_RDONLY | O_CLOEXEC);
    return it->statFd >= 0 || (errno != ENOENT && fstatat(fd, path, &st, 0) == 0);
}

ssize_t readSome(int fd, char *buf, size_t len)
{
    ssize_t n;
    do
        n = read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

// The command name: the stat text between its first '(' and its last ')'.
// Read whole, since a name set by the process itself may hold a newline or
// parentheses. False without a name.
bool readCommandName(ProcessesIterator *it, char (&name)[kTextSize])
{
    // Opened by the step, unless this process was read before.
    const int fd = it->statFd >= 0 ? it->statFd : openEntryFile(it, "stat");
    it->statFd = -1;
    if (fd < 0)
        return false;
    char text[kTextSize];
    size_t len = 0;
    ssize_t n;
    while (len < sizeof text && (n = readSome(fd, text + len, sizeof text - len)) > 0)
        len += static_cast<size_t>(n);
    close(fd);
    const char *open = static_cast<const char *>(memchr(text, '(', len));
    const char *end = static_cast<const char *>(memrchr(text, ')', len));
    if (open == nullptr || end == nullptr || end <= open + 1)
        return false;
    size_t nameLen = static_cast<size_t>(end - open - 1);
    if (nameLen > kTextSize - 1)
        nameLen = kTextSize - 1;
    memcpy(name, open + 1, nameLen);
    name[nameLen] = '\0';
    return true;
}

// True when path is absolute and has no empty, "." or ".." component.
bool isPlainAbsolute(const char *path)
{
    if (path[0] != '/')
        return false;
    for (const char *p = path; *p != '\0'; p++) {
        if (*p != '/')
            continue;
        const char *c = p + 1;
        const size_t len = strcspn(c, "/");
        if ((len == 0 && c[0] != '\0') || (len == 1 && c[0] == '.') ||
            (len == 2 && c[0] == '.' && c[1] == '.'))
            return false;
    }
    return true;
}

// 1 when path names an existing file through no symbolic link, 0 when it
// names none, -1 when this cannot be told that way.
int existsWithoutLinks(const char *path)
{
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd >= 0) {
        close(static_cast<int>(fd));
        return 1;
    }
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

// The executable's absolute path with every link resolved, as realpath of
// the exe link gives it; false for a process of another user, one that
// ended, or an executable since deleted. The kernel's link text is already
// such a path when it exists and passes through no link, which one
// openat2 tells; only otherwise does realpath walk it component by
// component.
bool resolveExecutable(const ProcessesIterator *it, char (&path)[kTextSize])
{
    static_assert(kTextSize >= PATH_MAX, "realpath writes up to PATH_MAX bytes");
    char link[64];
    if (!entryPath(link, it->entry, "exe"))
        return false;
    const ssize_t n = readlinkat(dirfd(it->dir), link, path, sizeof path);
    if (n <= 0)
        return false;
    if (static_cast<size_t>(n) < sizeof path) {
        path[n] = '\0';
        const int plain = isPlainAbsolute(path) ? existsWithoutLinks(path) : -1;
        if (plain >= 0)
            return plain == 1;
    }
    char linkPath[64], rooted[PATH_MAX];
    const int len = snprintf(linkPath, sizeof linkPath, "/proc/%s/exe", it->entry);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof linkPath ||
        !velmo::sysinfo::systemPath(rooted, linkPath))
        return false;
    return realpath(rooted, path) != nullptr;
}

// The arguments, read once into a block one byte larger than what was
// read: NUL separators become blanks, and a final NUL is dropped (a command
// line rewritten without one keeps its last character). NULL for an empty
// command line (a kernel thread, a process that ended) or a failed read.
char *readCommandLine(const ProcessesIterator *it)
{
    const int fd = openEntryFile(it, "cmdline");
    if (fd < 0)
        return nullptr;
    size_t capacity = 512, len = 0;
    char *text = static_cast<char *>(malloc(capacity));
    while (text != nullptr) {
        if (len + 1 == capacity) {
            char *grown = static_cast<char *>(realloc(text, 2 * capacity));
            if (grown == nullptr) {
                free(text);
                text = nullptr;
                break;
            }
            text = grown;
            capacity *= 2;
        }
        const ssize_t n = readSome(fd, text + len, capacity - 1 - len);
        if (n == 0)
            break;
        if (n < 0) {
            free(text);
            text = nullptr;
            break;
        }
        len += static_cast<size_t>(n);
    }
    close(fd);
    if (text == nullptr || len == 0) {
        free(text);
        return nullptr;
    }
    if (text[len - 1] == '\0')
        len--;
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\0')
            text[i] = ' ';
    text[len] = '\0';
    return text;
}

void clearInfo(ProcessesIterator *it)
{
    free(it->cmdline);
    it->cmdline = nullptr;
    it->info = ProcessInfoS{0, nullptr, nullptr, nullptr};
}

DIR *openProc()
{
    char rooted[PATH_MAX];
    if (!velmo::sysinfo::systemPath(rooted, "/proc"))
        return nullptr;
    const int fd = open(rooted, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr)
        close(fd);
    return dir;
}

}  // namespace

extern "C" {

VELMO_API osalError processIteratorCreate(ProcessesIteratorP *piterator)
{
    if (piterator == nullptr)
        return OSAL_BAD_ARGUMENT;
    auto *it = static_cast<ProcessesIterator *>(calloc(1, sizeof(ProcessesIterator)));
    if (it != nullptr) {
        it->entry = static_cast<char *>(calloc(1, kEntrySize));
        it->dir = it->entry != nullptr ? openProc() : nullptr;
    }
    if (it == nullptr || it->dir == nullptr) {
        if (it != nullptr)
            free(it->entry);
        free(it);
        return OSAL_ERROR;
    }
    it->statFd = -1;
    it->valid = 1;
    processIteratorStep(it);
    *piterator = it;
    return OSAL_OK;
}

VELMO_API s4 processIteratorIsValid(ProcessesIteratorP iterator)
{
    return iterator != nullptr ? iterator->valid : 0;
}

VELMO_API void processIteratorStep(ProcessesIteratorP iterator)
{
    if (iterator == nullptr || !iterator->valid)
        return;
    closeStat(iterator);
    for (;;) {
        const dirent *d = readdir(iterator->dir);
        if (d == nullptr) {
            iterator->valid = 0;
            return;
        }
        if (openProcess(iterator, d)) {
            // The entry may be overwritten by the next read of the stream.
            const size_t len = strnlen(d->d_name, kEntrySize - 1);
            memcpy(iterator->entry, d->d_name, len);
            iterator->entry[len] = '\0';
            return;
        }
    }
}

VELMO_API osalError processIteratorGetCurrent(ProcessesIteratorP iterator, ProcessInfoP *pinfo)
{
    if (iterator == nullptr || pinfo == nullptr)
        return OSAL_BAD_ARGUMENT;
    if (!iterator->valid)
        return OSAL_ERROR;
    clearInfo(iterator);
    ProcessInfoS &info = iterator->info;
    info.pid = processNumber(iterator->entry);
    if (readCommandName(iterator, iterator->exeName))
        info.exeName = iterator->exeName;
    if (resolveExecutable(iterator, iterator->exePath))
        info.exePath = iterator->exePath;
    iterator->cmdline = readCommandLine(iterator);
    info.commandLine = iterator->cmdline;
    *pinfo = &info;
    return OSAL_OK;
}

VELMO_API void processIteratorDestroy(ProcessesIteratorP iterator)
{
    if (iterator == nullptr)
        return;
    clearInfo(iterator);
    closeStat(iterator);
    closedir(iterator->dir);
    free(iterator->entry);
    free(iterator);
}

}  // extern "C"
