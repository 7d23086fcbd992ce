// SPDX-License-Identifier: Apache-2.0
// Files and directory walks under failing system calls: open, full and
// single reads and writes (also at an offset), truncate, flush, sizes and
// same-file tests, mapping by descriptor and by name, directory creation,
// the writeability test, canonical paths, deletion, directory walks and
// close.
//
// A thin operation fails as its system call did: -1, null or false, with
// the call's errno, and a single read or write may move fewer bytes than
// asked. A full read or write goes on through interruptions and short
// transfers, so its result is the same as without them; another failure
// ends it (-1 for a read, the count so far for a write).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "osal_files.h"
#include "scenario.h"

namespace {

using fault::Outcome;

constexpr s4 kSize = 200000;
std::vector<char> data(kSize);
std::string dir;

std::string in(const char *name) { return dir + "/" + name; }

// The file's bytes as the test reads them.
std::string contents(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return text;
}

bool sameBytes(const void *a, const void *b, size_t n) { return memcmp(a, b, n) == 0; }

// A thin call's failure: its result and the call's errno.
template <class R>
void expectFailed(const Outcome &o, R result, R failed)
{
    o.expect(result == failed, "a failed call gave another result");
    o.expectInjectedError();
}

fio_fd openFile(const char *step, const std::string &path, int mode)
{
    return fault::attemptCall(step, [&] { return fio_open(path.c_str(), mode); },
        [](fio_fd fd) { return fd >= 0; },
        [](fio_fd fd, const Outcome &o) { expectFailed(o, fd, fio_fd{-1}); });
}

void wholeTransfers(fio_fd fd, const std::string &path)
{
    fault::attempt("fio_write_fully",
        [&] {
            return fio_seek(fd, 0, SEEK_SET) == 0 ? fio_write_fully(fd, data.data(), kSize) : -2;
        },
        [&](s4 n) { return n == kSize && contents(path) == std::string(data.data(), kSize); },
        [&](s4 n, const Outcome &o) {
            o.expect(n >= 0 && n < kSize, "a failed full write gave %d", n);
            o.expectInjectedError();
            o.expect(contents(path).compare(0, static_cast<size_t>(n), data.data(),
                                            static_cast<size_t>(n)) == 0,
                     "the bytes written before the failure are not the data");
        });
    std::vector<char> buf(kSize);
    fault::attempt("fio_read_fully",
        [&] { return fio_seek(fd, 0, SEEK_SET) == 0 ? fio_read_fully(fd, buf.data(), kSize) : -2; },
        [&](s4 n) { return n == kSize && sameBytes(buf.data(), data.data(), kSize); },
        [&](s4 n, const Outcome &o) { expectFailed(o, n, s4{-1}); });
}

// A single read or write: all of it, or a part (a short transfer), or
// the call's failure.
void singleTransfers(fio_fd fd, const std::string &path)
{
    char buf[8192];
    fault::attemptCall("fio_read",
        [&] { return fio_seek(fd, 0, SEEK_SET) == 0 ? fio_read(fd, buf, sizeof buf) : -2; },
        [&](s4 n) { return n > 0 && n <= s4{sizeof buf} && sameBytes(buf, data.data(), n); },
        [&](s4 n, const Outcome &o) { expectFailed(o, n, s4{-1}); });
    fault::attemptCall("fio_pread", [&] { return fio_pread(fd, buf, sizeof buf, 4096); },
        [&](s4 n) { return n > 0 && n <= s4{sizeof buf} && sameBytes(buf, data.data() + 4096, n); },
        [&](s4 n, const Outcome &o) { expectFailed(o, n, s4{-1}); });
    const char text[] = "single write";
    const s4 len = sizeof text - 1;
    fault::attemptCall("fio_write",
        [&] { return fio_seek(fd, kSize, SEEK_SET) == kSize ? fio_write(fd, text, len) : -2; },
        [&](s4 n) { return n > 0 && n <= len && contents(path).compare(kSize, n, text, n) == 0; },
        [&](s4 n, const Outcome &o) { expectFailed(o, n, s4{-1}); });
    fault::attemptCall("fio_pwrite", [&] { return fio_pwrite(fd, text, len, 100); },
        [&](s4 n) { return n > 0 && n <= len && contents(path).compare(100, n, text, n) == 0; },
        [&](s4 n, const Outcome &o) { expectFailed(o, n, s4{-1}); });
}

void sizesAndFlushes(fio_fd fd, const std::string &path)
{
    fault::attemptCall("fio_truncate", [&] { return fio_truncate(fd, kSize / 2); },
        [&](int rc) { return rc == 0 && contents(path).size() == size_t{kSize / 2}; },
        [&](int rc, const Outcome &o) {
            expectFailed(o, rc, -1);
            o.expect(contents(path).size() > size_t{kSize / 2}, "a failed truncate cut the file");
        });
    fault::attemptCall("fio_fdsize", [&] { return fio_fdsize(fd); },
        [](filesize n) { return n == kSize / 2; },
        [](filesize n, const Outcome &o) { expectFailed(o, n, filesize{-1}); });
    fault::attemptCall("fio_fsize", [&] { return fio_fsize(path.c_str()); },
        [](filesize n) { return n == kSize / 2; },
        [](filesize n, const Outcome &o) { expectFailed(o, n, filesize{-1}); });
    fault::attemptCall("fio_isdir", [&] { return fio_isdir(dir.c_str()); },
        [](bool d) { return d; }, [](bool d, const Outcome &o) { expectFailed(o, d, false); });
    for (u4 metadata : {1u, 0u})
        fault::attemptCall("fio_force", [&] { return fio_force(fd, metadata); },
            [](int rc) { return rc == 0; },
            [](int rc, const Outcome &o) { expectFailed(o, rc, -1); });
    // A descriptor that cannot write has nothing of its own to flush.
    const fio_fd reader = openFile("fio_open read-only", path, FIO_OPEN_EXISTING | FIO_RDONLY);
    fault::attemptCall("fio_force read-only", [&] { return fio_force(reader, 1); },
        [](int rc) { return rc == 0; },
        [](int rc, const Outcome &o) { o.expect(false, "a read-only flush failed (%d)", rc); });
    fault::attemptCall("fio_is_same_files", [&] { return fio_is_same_files(fd, reader); },
        [](bool same) { return same; },
        [](bool same, const Outcome &o) { expectFailed(o, same, false); });
    fault::attemptCall("fio_is_same_files_by_path",
        [&] { return fio_is_same_files_by_path(path.c_str(), fd); }, [](bool same) { return same; },
        [](bool same, const Outcome &o) { expectFailed(o, same, false); });
    fio_close(reader);
}

// A mapping by name opens the file for itself and closes it whatever
// happens (finish() would see a descriptor left open).
void mappings(fio_fd fd, const std::string &path)
{
    const filesize len = kSize / 2;
    const std::string bytes = contents(path);
    for (bool byName : {true, false}) {
        void *p = fault::attemptCall(byName ? "fio_map by name" : "fio_map",
            [&] {
                return byName ? fio_map(-1, path.c_str(), FIO_MAP_READ, 0, len)
                              : fio_map(fd, nullptr, FIO_MAP_COPY_ON_WRITE, 0, len);
            },
            [&](void *q) { return q != nullptr && sameBytes(q, bytes.data(), len); },
            [](void *q, const Outcome &o) { expectFailed(o, q, static_cast<void *>(nullptr)); });
        fault::attemptCall("fio_unmap", [&] { return fio_unmap(p, len); },
            [](int rc) { return rc == 0; },
            [&](int rc, const Outcome &o) {
                expectFailed(o, rc, -1);
                o.expect(sameBytes(p, bytes.data(), len), "a failed unmap lost the mapping");
            });
    }
}

size_t testFilesIn(const std::string &where)
{
    size_t n = 0;
    DIR *d = opendir(where.c_str());
    while (const dirent *e = d != nullptr ? readdir(d) : nullptr)
        n += strncmp(e->d_name, "velmo-test-writeability-file", 28) == 0;
    if (d != nullptr)
        closedir(d);
    return n;
}

void directories()
{
    const std::string sub = in("sub");
    fault::attemptCall("fio_mkdir", [&] { return fio_mkdir(sub.c_str()); },
        [&](int rc) {
            struct stat st;
            return rc == 0 && stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        },
        [](int rc, const Outcome &o) { expectFailed(o, rc, -1); });
    const std::string checked = in("checked");
    fault::attemptCall("fio_verify_dir", [&] { return fio_verify_dir(checked.c_str()); },
        [](bool ok) { return ok; },
        [&](bool ok, const Outcome &o) {
            expectFailed(o, ok, false);
            o.expect(testFilesIn(checked) == 0, "a failed test left its file");
        });
    // The test does not look at the removal of its file: when that was
    // refused, the file stays, and only then.
    const bool refusedRemoval = fault::faultCall() == "unlink" && fault::controls().injected();
    if (testFilesIn(checked) != (refusedRemoval ? 1u : 0u))
        fault::fail("fio_verify_dir", "%zu test files left", testFilesIn(checked));
    if (refusedRemoval)
        for (DIR *d = opendir(checked.c_str()); d != nullptr; d = (closedir(d), nullptr))
            while (const dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    unlink((checked + "/" + e->d_name).c_str());

    char buf[256];
    const std::string winding = dir + "/sub/../checked/.";
    fault::attemptCall("fio_canonicalize_path",
        [&] {
            memset(buf, '#', sizeof buf);
            return fio_canonicalize_path(winding.c_str(), buf, sizeof buf);
        },
        [&](bool ok) { return ok && checked == buf; },
        [&](bool ok, const Outcome &o) {
            expectFailed(o, ok, false);
            o.expect(buf[0] == '#' && buf[sizeof buf - 1] == '#', "a failed call wrote the buffer");
        });
}

void deletion()
{
    const std::string doomed = in("doomed");
    close(open(doomed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    fault::attemptCall("fio_delete", [&] { return fio_delete(doomed.c_str()); },
        [&](bool ok) { return ok && access(doomed.c_str(), F_OK) != 0; },
        [&](bool ok, const Outcome &o) {
            expectFailed(o, ok, false);
            o.expect(access(doomed.c_str(), F_OK) == 0, "a failed delete removed the file");
        });
}

// What one walk of the directory saw: the result of its creation and the
// last error right after it, the names, and the last error where it
// ended.
struct DirWalk {
    int created = -2;
    int createError = 0;
    bool opened = false;  // the directory stream is open
    size_t entries = 0;
    bool sawFile = false, sawSub = false, sawSelf = false;
    int endError = 0;
};

DirWalk walkDirectory()
{
    DirWalk w;
    fio_dir_iter *iter = nullptr;
    errno = 0;
    w.created = fio_diter_create(dir.c_str(), &iter);
    w.createError = errno;
    if (w.created != 0)
        return w;
    w.opened = iter->dir != nullptr;
    errno = 0;
    while (fio_dir_entry *e = fio_diter_next(iter)) {
        const char *name = fio_diter_getname(e);
        w.entries++;
        w.sawFile |= strcmp(name, "file") == 0;
        w.sawSub |= strcmp(name, "sub") == 0;
        w.sawSelf |= strcmp(name, ".") == 0;
    }
    w.endError = errno;
    fio_diter_destroy(iter);
    return w;
}

void walks()
{
    fault::attemptCall("fio_diter_create", walkDirectory,
        [](const DirWalk &w) {
            return w.created == 0 && w.sawFile && w.sawSub && w.sawSelf && w.endError == 0;
        },
        [](const DirWalk &w, const Outcome &o) {
            const int reason = fault::faultError();
            if (w.created == -1) {  // no memory for the walk itself
                o.expect(w.createError == reason, "a failed creation: error %d", w.createError);
                return;
            }
            // A directory that cannot be opened walks as empty; a walk
            // whose reading fails ends early. Either way the last error
            // says why.
            o.expect(w.created == 0, "the walk was not made (%d)", w.created);
            if (!w.opened)
                o.expect(w.entries == 0 && w.createError == reason,
                         "an unopened directory: %zu entries, error %d", w.entries, w.createError);
            else
                o.expect(w.endError == reason, "the walk ended with error %d", w.endError);
        });
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    char scratch[] = "/tmp/velmo-fault-files-XXXXXX";
    if (mkdtemp(scratch) == nullptr)
        fault::fail("setup", "no scratch directory");
    char real[4096];
    dir = realpath(scratch, real) != nullptr ? real : scratch;
    for (s4 i = 0; i < kSize; i++)
        data[i] = static_cast<char>(i * 31 + i / 251);

    const std::string path = in("file");
    const fio_fd fd = openFile("fio_open", path, FIO_CREATE_ALWAYS);
    wholeTransfers(fd, path);
    singleTransfers(fd, path);
    sizesAndFlushes(fd, path);
    mappings(fd, path);
    directories();
    deletion();
    walks();
    fault::perform("fio_close", [&] { fio_close(fd); }, [&](const Outcome &o) {
        o.expect(fcntl(fd, F_GETFD) == -1, "the descriptor is still open after fio_close");
    });

    for (const char *name : {"file", "doomed", "sub", "checked"})
        remove(in(name).c_str());
    rmdir(scratch);
    return fault::finish();
}
