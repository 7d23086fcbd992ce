// SPDX-License-Identifier: Apache-2.0
// File and directory operations: open modes, full reads and writes, the
// flush rule, mapping, canonical paths, directory walks and the
// writeability test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "osal.h"
#include "osal_files.h"
#include "support/scratch_dir.h"

namespace {

// The tests drive the fio_ calls against real files, pipes and directories, and check the result,
// errno and what is left on disk. Each fixture test builds its names with path() under its own
// scratch directory, and reads the outcome back by a second route, such as stat, fcntl or
// readWholeFile. Pipes stand in where a test needs short transfers, interruptions or a refused
// flush. Several tests change state of the whole process (umask, signal actions, the current
// directory, the assert hook) and put it back, because later tests in the same process share it.
// asUnprivilegedChild() and walk() carry the permission and directory checks.
class Files : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::string path(const std::string &name) const { return dir / name; }

    // googletest constructs a new fixture object for each test, so short names such as "f" can be
    // used again from one test to the next.
    ScratchDir dir;
};

// Runs body in a child without root's right to ignore permissions; the
// child's exit status is body's result.
bool asUnprivilegedChild(bool (*body)(const std::string &), const std::string &arg)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process has no right to
        // change its group. Status 2 keeps a failed drop apart from both results of body.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        // _exit skips the exit handlers and stdio buffers copied from the parent, so buffered test
        // output is not printed twice.
        _exit(body(arg) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // True needs a normal exit with status 1. A body that gave false, a failed drop of rights and
    // a child killed by a signal all come out as false, so false alone does not prove that body
    // ran.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

TEST_F(Files, OpenExistingReadOnlyOfMissingFileFails)
{
    EXPECT_EQ(fio_open(path("missing").c_str(), FIO_OPEN_EXISTING | FIO_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fio_open(path("missing").c_str(), 0), -1) << "no disposition: existing only";
}

TEST_F(Files, OpenAlwaysCreatesWithPermissionsLessUmask)
{
    // The expected mode depends on the umask, so it is fixed here: 0666 with the bits of 022
    // cleared is 0644. It is put back right after the open, before an ASSERT can leave the test.
    const mode_t old = umask(022);
    const fio_fd fd = fio_open(path("new").c_str(), FIO_OPEN_ALWAYS);
    umask(old);
    ASSERT_GE(fd, 0);
    fio_close(fd);
    struct stat st;
    ASSERT_EQ(stat(path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Files, ReadOnlyWinsOverWriteOnly)
{
    writeWholeFile(path("f"), "abc");
    const fio_fd fd = fio_open(path("f").c_str(), FIO_RDONLY | FIO_WRONLY | FIO_OPEN_EXISTING);
    ASSERT_GE(fd, 0);
    // The refused write and the successful read belong together: the first rules out a read-write
    // descriptor, the second a write-only one.
    EXPECT_EQ(fio_write(fd, "x", 1), -1);
    char buf[4];
    EXPECT_EQ(fio_read(fd, buf, 3), 3);
    fio_close(fd);
}

TEST_F(Files, FirstDispositionDecides)
{
    writeWholeFile(path("f"), "keep me");
    fio_fd fd = fio_open(path("f").c_str(), FIO_OPEN_ALWAYS | FIO_CREATE_ALWAYS);
    ASSERT_GE(fd, 0);
    fio_close(fd);
    EXPECT_EQ(readWholeFile(path("f")), "keep me") << "FIO_OPEN_ALWAYS does not truncate";

    // The same file opened with FIO_CREATE_ALWAYS alone is cut to nothing, which shows that the
    // flag does truncate when no earlier disposition overrides it.
    fd = fio_open(path("f").c_str(), FIO_CREATE_ALWAYS);
    ASSERT_GE(fd, 0);
    fio_close(fd);
    EXPECT_EQ(fio_fsize(path("f").c_str()), 0);
}

TEST_F(Files, CreateNewOnExistingFileFailsAndLeavesItWithUnlink)
{
    writeWholeFile(path("f"), "x");
    EXPECT_EQ(fio_open(path("f").c_str(), FIO_CREATE_NEW | FIO_UNLINK), -1);
    EXPECT_EQ(errno, EEXIST);
    // The size is still 1: a failed open must not carry out the unlink on a file that was there
    // before.
    EXPECT_EQ(fio_fsize(path("f").c_str()), 1);
}

TEST_F(Files, UnlinkKeepsOnlyTheDescriptor)
{
    const fio_fd fd = fio_open(path("gone").c_str(), FIO_CREATE_NEW | FIO_UNLINK);
    ASSERT_GE(fd, 0);
    // The name is gone while the descriptor is open, so the size by name fails, yet the file
    // itself lives until the last descriptor closes and still takes the four bytes.
    EXPECT_EQ(fio_fsize(path("gone").c_str()), -1);
    EXPECT_EQ(fio_write(fd, "abcd", 4), 4);
    EXPECT_EQ(fio_fdsize(fd), 4);
    fio_close(fd);
}

// FIO_SYNC waits for the data, not for every change of metadata: the
// descriptor carries the data-synchronous flag (bit 0x1000) alone.
TEST_F(Files, SyncOpensForSynchronousData)
{
    static_assert(O_DSYNC == 0x1000);
    const fio_fd fd = fio_open(path("s").c_str(), FIO_OPEN_ALWAYS | FIO_SYNC);
    ASSERT_GE(fd, 0);
    // On Linux O_SYNC is the O_DSYNC bit plus one more. Masking with O_SYNC and comparing with
    // O_DSYNC therefore fails for a descriptor opened fully synchronous as well as for one with no
    // flag.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_SYNC, O_DSYNC);
    EXPECT_EQ(fio_write(fd, "data", 4), 4);
    fio_close(fd);
    const fio_fd plain = fio_open(path("s").c_str(), FIO_OPEN_EXISTING);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(fcntl(plain, F_GETFL) & O_SYNC, 0);
    fio_close(plain);
}

TEST_F(Files, AppendWritesAtTheEnd)
{
    writeWholeFile(path("f"), "head");
    const fio_fd fd = fio_open(path("f").c_str(), FIO_WRONLY | FIO_OPEN_EXISTING | FIO_APPEND);
    ASSERT_GE(fd, 0);
    // The position is moved to the start on purpose. Without append mode the write would replace
    // "head" and the file would read "tail".
    fio_seek(fd, 0, SEEK_SET);
    EXPECT_EQ(fio_write(fd, "tail", 4), 4);
    fio_close(fd);
    EXPECT_EQ(readWholeFile(path("f")), "headtail");
}

TEST_F(Files, ReadFullyAtEndOfFileReturnsTheShortCount)
{
    writeWholeFile(path("f"), "0123456789");
    const fio_fd fd = fio_open(path("f").c_str(), FIO_OPEN_EXISTING | FIO_RDONLY);
    ASSERT_GE(fd, 0);
    // The zeroed buffer supplies the terminator that the string comparison needs after the ten
    // bytes read.
    char buf[64] = {};
    EXPECT_EQ(fio_read_fully(fd, buf, 0), 0);
    EXPECT_EQ(fio_read_fully(fd, buf, 4), 4);
    // Four of the ten bytes are already read, so a request for 60 meets the end of the file after
    // 6. The next read finds nothing and gives 0, while a bad descriptor gives -1.
    EXPECT_EQ(fio_read_fully(fd, buf + 4, 60), 6);
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_EQ(fio_read_fully(fd, buf, 10), 0);
    fio_close(fd);
    EXPECT_EQ(fio_read_fully(-1, buf, 10), -1);
}

TEST_F(Files, ReadFullyCollectsAPipeWrittenInPieces)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Ten pieces of 5 bytes, a millisecond apart, make the 50 bytes arrive over time, so that one
    // read of the pipe is likely to return fewer and the call has to go on reading.
    std::thread writer([&] {
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(write(p[1], "abcde", 5), 5);
            usleep(1000);
        }
        close(p[1]);
    });
    char buf[51] = {};
    EXPECT_EQ(fio_read_fully(p[0], buf, 50), 50);
    writer.join();
    close(p[0]);
    EXPECT_EQ(std::string(buf).substr(45), "abcde");
}

TEST_F(Files, NegativeLengthsFailWithEinval)
{
    const fio_fd fd = fio_open(path("f").c_str(), FIO_OPEN_ALWAYS);
    ASSERT_GE(fd, 0);
    char buf[8];
    // Clearing errno first makes sure that EINVAL comes from the call under test and not from an
    // earlier one.
    errno = 0;
    EXPECT_EQ(fio_read(fd, buf, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(fio_write(fd, buf, -5), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fio_pread(fd, buf, -1, 0), -1);
    EXPECT_EQ(fio_pwrite(fd, buf, -1, 0), -1);
    // The "fully" calls differ from the plain ones here: a negative length is no work to do, and
    // they return 0 rather than -1.
    EXPECT_EQ(fio_read_fully(fd, buf, -1), 0);
    EXPECT_EQ(fio_write_fully(fd, buf, -1), 0);
    EXPECT_EQ(fio_fdsize(fd), 0);
    fio_close(fd);
}

TEST_F(Files, PositionalCallsLeaveThePositionAlone)
{
    const fio_fd fd = fio_open(path("f").c_str(), FIO_OPEN_ALWAYS);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fio_write(fd, "0123456789", 10), 10);
    // Overwriting two bytes at offset 3 turns the text into 012AB56789, so three bytes from offset
    // 2 are "2AB". The position stays at 10, where the first write left it.
    EXPECT_EQ(fio_pwrite(fd, "AB", 2, 3), 2);
    char buf[4] = {};
    EXPECT_EQ(fio_pread(fd, buf, 3, 2), 3);
    EXPECT_STREQ(buf, "2AB");
    EXPECT_EQ(fio_seek(fd, 0, SEEK_CUR), 10);
    EXPECT_EQ(fio_truncate(fd, 4), 0);
    EXPECT_EQ(fio_fdsize(fd), 4);
    EXPECT_EQ(fio_seek(fd, 0, SEEK_END), 4);
    fio_close(fd);
}

namespace {
// A handler that does nothing is not the same as SIG_IGN: an ignored signal would not interrupt a
// blocked system call.
void ignoreSignal(int) {}
}  // namespace

TEST_F(Files, WriteFullyInterruptedBySignalsWritesEveryByteOnce)
{
    struct sigaction sa = {};
    sa.sa_handler = ignoreSignal;  // no SA_RESTART: writes see EINTR
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // 4 MiB is far more than a pipe holds by default, so the writer blocks again and again and
    // signals can find it waiting.
    constexpr int kSize = 4 << 20;
    std::vector<char> data(kSize);
    // The second term keeps blocks from looking alike. With i * 7 alone, data shifted by 4096
    // bytes would compare equal, since 7 * 4096 is a multiple of 256; the quotient changes the
    // value by 1 or 2 over that distance.
    for (int i = 0; i < kSize; i++)
        data[i] = static_cast<char>(i * 7 + i / 4093);

    // The signal must reach the thread inside fio_write_fully. One sent to the process as a whole
    // could be delivered to the reader instead.
    const pthread_t main = pthread_self();
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        int round = 0;
        while ((n = read(p[0], chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<size_t>(n));
            // A signal goes out after every eighth chunk. Chunks hold at most 4096 bytes, so there
            // are at least 1024 of them and the write is signalled many times. The flag ends this
            // once the write has returned.
            if (!done.load() && ++round % 8 == 0)
                pthread_kill(main, SIGUSR1);
        }
    });
    const s4 written = fio_write_fully(p[1], data.data(), kSize);
    done.store(true);
    // Closing the write end gives the reader its end of file; without it the join would wait for
    // ever. The old signal action comes back after the join, when no more signals can be sent.
    close(p[1]);
    reader.join();
    close(p[0]);
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(written, kSize);
    // The size is asserted first because the comparison below reads kSize bytes from the received
    // data.
    ASSERT_EQ(received.size(), static_cast<size_t>(kSize));
    EXPECT_EQ(memcmp(received.data(), data.data(), kSize), 0);
}

// The writer sends each chunk after a signal that finds the reader waiting
// for it: the read is interrupted before anything arrives, and goes on.
TEST_F(Files, ReadFullyInterruptedBySignalsReadsEveryByte)
{
    struct sigaction sa = {};
    sa.sa_handler = ignoreSignal;  // no SA_RESTART: reads see EINTR
    struct sigaction old, oldPipe;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    sa.sa_handler = SIG_IGN;  // a reader that gave up shows as EPIPE
    ASSERT_EQ(sigaction(SIGPIPE, &sa, &oldPipe), 0);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    constexpr int kChunk = 4096;
    constexpr int kSize = 64 * kChunk;
    std::vector<char> data(kSize);
    for (int i = 0; i < kSize; i++)
        data[i] = static_cast<char>(i * 13 + i / 509);

    const pthread_t main = pthread_self();
    std::thread writer([&] {
        for (int at = 0; at < kSize; at += kChunk) {
            // The first pause gives the reader time to block, and the second lets it return to
            // waiting after the signal and before the chunk arrives.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            pthread_kill(main, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (write(p[1], data.data() + at, kChunk) != kChunk)
                return;
        }
    });
    std::vector<char> received(kSize);
    const s4 got = fio_read_fully(p[0], received.data(), kSize);
    // The read end closes before the join. If the read gave up early, the writer's next write then
    // fails with EPIPE and its thread ends, instead of blocking on a full pipe.
    close(p[0]);
    writer.join();
    close(p[1]);
    sigaction(SIGUSR1, &old, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);

    EXPECT_EQ(got, kSize);
    EXPECT_EQ(memcmp(received.data(), data.data(), kSize), 0);
}

TEST_F(Files, WriteFullyStopsAtAFailureWithTheCountSoFar)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    struct sigaction sa = {}, old;
    // With the read end closed, a write raises SIGPIPE, whose default action would end the test
    // program. Ignoring it turns the failure into EPIPE.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, &old);
    // The result is the count written so far, here 0 and not -1. A caller recognises the failure
    // by a count below the 3 asked for, and finds the reason in errno.
    EXPECT_EQ(fio_write_fully(p[1], "abc", 3), 0);
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
    close(p[1]);
}

TEST_F(Files, ForceOfReadOnlyDescriptorIsNoFailure)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);  // a pipe cannot be flushed to a device
    // Both ends belong to the same pipe and neither can be flushed, so the different results come
    // from the access mode of the descriptor.
    EXPECT_EQ(fio_force(p[0], 1), 0) << "read end: refused flush ignored";
    EXPECT_EQ(fio_force(p[1], 0), -1) << "write end: refused flush reported";
    close(p[0]);
    close(p[1]);

    const fio_fd fd = fio_open(path("f").c_str(), FIO_OPEN_ALWAYS);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fio_write(fd, "x", 1), 1);
    EXPECT_EQ(fio_force(fd, 0), 0);
    EXPECT_EQ(fio_force(fd, 1), 0);
    fio_close(fd);
}

TEST_F(Files, MapByNameInEveryProtection)
{
    // Two granules of text let the read-only view further down start at an aligned offset that is
    // not zero.
    const std::string text(fio_mapgranularity() * 2, 'a');
    writeWholeFile(path("f"), text);
    const filesize len = static_cast<filesize>(text.size());

    char *view = static_cast<char *>(fio_map(-1, path("f").c_str(), FIO_MAP_COPY_ON_WRITE, 0, len));
    ASSERT_NE(view, nullptr);
    view[0] = 'Z';
    EXPECT_EQ(fio_unmap(view, len), 0);
    EXPECT_EQ(readWholeFile(path("f")), text) << "private view leaves the file";

    view = static_cast<char *>(fio_map(-1, path("f").c_str(), FIO_MAP_READWRITE, 0, len));
    ASSERT_NE(view, nullptr);
    view[1] = 'Y';
    EXPECT_EQ(fio_unmap(view, len), 0);
    EXPECT_EQ(readWholeFile(path("f"))[1], 'Y');

    const char *ro = static_cast<const char *>(
        fio_map(-1, path("f").c_str(), FIO_MAP_READ, static_cast<filesize>(fio_mapgranularity()), 16));
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro[0], 'a');
    fio_unmap(const_cast<char *>(ro), 16);

    // Each of these four calls is wrong in one argument alone: the protection, the name, the file
    // or the offset. A null result can then be put down to that argument.
    EXPECT_EQ(fio_map(-1, path("f").c_str(), 3, 0, len), nullptr);
    EXPECT_EQ(fio_map(-1, nullptr, FIO_MAP_READ, 0, len), nullptr);
    EXPECT_EQ(fio_map(-1, path("missing").c_str(), FIO_MAP_READ, 0, len), nullptr);
    EXPECT_EQ(fio_map(-1, path("f").c_str(), FIO_MAP_READ, 1, len), nullptr) << "unaligned offset";
}

TEST_F(Files, MapFromTheCallersDescriptorKeepsIt)
{
    writeWholeFile(path("f"), "mapped");
    const fio_fd fd = fio_open(path("f").c_str(), FIO_OPEN_EXISTING | FIO_RDONLY);
    ASSERT_GE(fd, 0);
    // A valid descriptor makes the name unnecessary, so null is accepted here although it is
    // refused together with -1.
    const char *view = static_cast<const char *>(fio_map(fd, nullptr, FIO_MAP_READ, 0, 6));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 6), "mapped");
    EXPECT_EQ(fio_fdsize(fd), 6) << "descriptor still open";
    fio_unmap(const_cast<char *>(view), 6);
    fio_close(fd);
}

TEST_F(Files, SizesAndTests)
{
    writeWholeFile(path("f"), "12345");
    EXPECT_EQ(fio_fsize(path("f").c_str()), 5);
    EXPECT_EQ(fio_fsize(path("missing").c_str()), -1);
    EXPECT_TRUE(fio_isdir(dir.path().c_str()));
    EXPECT_FALSE(fio_isdir(path("f").c_str()));
    ASSERT_EQ(symlink(dir.path().c_str(), path("dirlink").c_str()), 0);
    EXPECT_TRUE(fio_isdir(path("dirlink").c_str())) << "links followed";
    EXPECT_TRUE(fio_delete(path("f").c_str()));
    EXPECT_FALSE(fio_delete(path("f").c_str()));
    ASSERT_EQ(fio_mkdir(path("sub").c_str()), 0);
    EXPECT_EQ(fio_mkdir(path("sub").c_str()), 0) << "existing name is no failure";
    // Just the last component is made: with its parents absent the call fails.
    EXPECT_EQ(fio_mkdir(path("no/such/parent").c_str()), -1);
    EXPECT_TRUE(fio_delete(path("sub").c_str()));
}

TEST_F(Files, CanonicalPathResolvesLinksAndReportsCuts)
{
    ASSERT_EQ(fio_mkdir(path("real").c_str()), 0);
    writeWholeFile(path("real/file"), "x");
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    char resolvedDir[4096];
    // The scratch directory may itself be reached through a link, so the expected path is built
    // from its resolved form.
    ASSERT_NE(realpath(dir.path().c_str(), resolvedDir), nullptr);
    const std::string expected = std::string(resolvedDir) + "/real/file";

    char buf[4096];
    // The path goes through the link twice. "link" leads to "real", ".." goes from there to the
    // scratch directory, and the second "link" leads to "real" again.
    ASSERT_TRUE(fio_canonicalize_path((path("link") + "/./../link/file").c_str(), buf, sizeof buf));
    EXPECT_EQ(std::string(buf), expected);

    // The buffer is one byte short, as the terminator needs room too. The call reports false but
    // leaves the path without its last character; one byte more, as in the next buffer, is enough.
    std::vector<char> small(expected.size(), '#');
    EXPECT_FALSE(fio_canonicalize_path(path("link/file").c_str(), small.data(), small.size()));
    EXPECT_EQ(std::string(small.data()), expected.substr(0, expected.size() - 1));

    std::vector<char> exact(expected.size() + 1);
    EXPECT_TRUE(fio_canonicalize_path(path("link/file").c_str(), exact.data(), exact.size()));

    // An unresolvable path, unlike one that is cut, leaves the buffer as it was.
    strcpy(buf, "untouched");
    EXPECT_FALSE(fio_canonicalize_path(path("missing").c_str(), buf, sizeof buf));
    EXPECT_STREQ(buf, "untouched");
}

namespace {
bool letReturn(const char *, const char *, s4, const char *, const char *) { return false; }
}  // namespace

TEST_F(Files, CanonicalPathIntoNoRoomWritesNothing)
{
    setAssertHook(letReturn);
    char guard[3] = {'#', '#', '#'};
    // The pointer is to the middle byte and the size is 0, so a terminator written at the start of
    // the buffer, or one byte to either side, would show in the guard.
    EXPECT_FALSE(fio_canonicalize_path(dir.path().c_str(), guard + 1, 0));
    setAssertHook(nullptr);
    EXPECT_EQ(std::string(guard, 3), "###");
}

TEST(FileNames, NormalizeFoldsSlashRunsOnly)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a//b///c", "a/b/c"},  {"///x", "/x"},       {"a/./../b//", "a/./../b/"},
        {"", ""},               {"plain", "plain"},   {"//", "/"},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        // Folding happens in place and never lengthens the text. The string object keeps its old
        // size, so the comparison goes by the terminator.
        fio_normalize_path(s.data());
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
    EXPECT_LT(fio_filename_strcmp("A", "a"), 0);
    EXPECT_EQ(fio_filename_strcmp("log", "log"), 0);
}

TEST_F(Files, SameFileUnderTwoPaths)
{
    writeWholeFile(path("f"), "x");
    // "g" has the same contents as "f", so a comparison of contents or sizes would wrongly take
    // them for one file. "hard" is a second name for "f" itself.
    writeWholeFile(path("g"), "x");
    ASSERT_EQ(link(path("f").c_str(), path("hard").c_str()), 0);
    const fio_fd f = fio_open(path("f").c_str(), FIO_RDONLY | FIO_OPEN_EXISTING);
    const fio_fd h = fio_open(path("hard").c_str(), FIO_RDONLY | FIO_OPEN_EXISTING);
    const fio_fd g = fio_open(path("g").c_str(), FIO_RDONLY | FIO_OPEN_EXISTING);
    EXPECT_TRUE(fio_is_same_files(f, h));
    EXPECT_FALSE(fio_is_same_files(f, g));
    EXPECT_FALSE(fio_is_same_files(f, -1));
    // The path is spelled differently from the one behind the descriptor and names the other link,
    // so a comparison of names could not succeed.
    EXPECT_TRUE(fio_is_same_files_by_path((dir.path() + "/./f").c_str(), h));
    EXPECT_FALSE(fio_is_same_files_by_path(path("g").c_str(), f));
    EXPECT_FALSE(fio_is_same_files_by_path(path("missing").c_str(), f));
    fio_close(f);
    fio_close(h);
    fio_close(g);
}

namespace {
// Returns the names as a set, because directories list their entries in no fixed order. A walk
// that cannot be created gives the marker "<failed>", which shows up plainly in a failed
// comparison.
std::set<std::string> walk(const char *dirPath)
{
    std::set<std::string> names;
    fio_dir_iter *it = nullptr;
    if (fio_diter_create(dirPath, &it) != 0)
        return {"<failed>"};
    while (fio_dir_entry *e = fio_diter_next(it)) {
        EXPECT_EQ(fio_diter_getflags(e), 0);
        names.insert(fio_diter_getname(e));
    }
    EXPECT_STREQ(fio_diter_getdirname(it), dirPath);
    fio_diter_destroy(it);
    return names;
}
}  // namespace

TEST_F(Files, DirectoryWalkSeesEveryEntryWithDotAndDotDot)
{
    writeWholeFile(path("a"), "");
    writeWholeFile(path("b"), "");
    ASSERT_EQ(fio_mkdir(path("c").c_str()), 0);
    EXPECT_EQ(walk(dir.path().c_str()), (std::set<std::string>{".", "..", "a", "b", "c"}));
}

TEST_F(Files, DirectoryWalkOfEmptyPathIsTheCurrentDirectory)
{
    writeWholeFile(path("here"), "");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The current directory belongs to the whole process. It is changed back before the names are
    // checked, and before the scratch directory goes away with the fixture.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    fio_dir_iter *it = nullptr;
    ASSERT_EQ(fio_diter_create("", &it), 0);
    EXPECT_STREQ(fio_diter_getdirname(it), ".");
    std::set<std::string> names;
    while (fio_dir_entry *e = fio_diter_next(it))
        names.insert(fio_diter_getname(e));
    fio_diter_destroy(it);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(names.count("here"), 1u);
}

TEST_F(Files, DirectoryWalkEdgeCases)
{
    fio_dir_iter *it = nullptr;
    EXPECT_EQ(fio_diter_create(nullptr, &it), -1);
    EXPECT_EQ(fio_diter_create(std::string(4097, 'a').c_str(), &it), -1);
    // A missing directory is no failure of the creation: the iterator exists, must be destroyed,
    // and yields no entry at its first step.
    ASSERT_EQ(fio_diter_create(path("missing").c_str(), &it), 0);
    EXPECT_EQ(fio_diter_next(it), nullptr);
    fio_diter_destroy(it);
    fio_diter_destroy(nullptr);
    EXPECT_EQ(fio_diter_next(nullptr), nullptr);
    // 4096 characters is the longest name accepted, one less than the length refused above. The
    // test checks the stored name and does not walk the directory.
    const std::string longest(4096, '/');
    ASSERT_EQ(fio_diter_create(longest.c_str(), &it), 0) << "4096 characters fit";
    EXPECT_EQ(std::string(fio_diter_getdirname(it)), longest);
    fio_diter_destroy(it);
}

// Failures found before any system call leave a reason of their own in
// the last error, not whatever an earlier call left there.
TEST_F(Files, FailuresWithoutASystemCallStillGiveTheirReason)
{
    fio_dir_iter *it = nullptr;
    const std::string tooLong(4097, 'a');
    struct Case {
        const char *what;
        std::function<bool()> failed;
        int reason;
    } cases[] = {
        {"walk of no path", [&] { return fio_diter_create(nullptr, &it) == -1; }, EINVAL},
        {"walk of too long a path", [&] { return fio_diter_create(tooLong.c_str(), &it) == -1; },
         ENAMETOOLONG},
        {"map of no name", [] { return fio_map(-1, nullptr, FIO_MAP_READ, 0, 1) == nullptr; },
         EINVAL},
        {"map with a bad protection", [] { return fio_map(-1, "x", 7, 0, 1) == nullptr; }, EINVAL},
        {"size of no name", [] { return fio_fsize(nullptr) == -1; }, EINVAL},
        {"writeability test of too long a name",
         [&] { return !fio_verify_dir(std::string(2100, 'x').c_str()); }, ENAMETOOLONG},
    };
    for (const Case &c : cases) {
        // EXDEV is none of the expected reasons, so a call that fails without setting errno is
        // caught by the second check.
        errno = EXDEV;
        EXPECT_TRUE(c.failed()) << c.what;
        EXPECT_EQ(errno, c.reason) << c.what;
    }
}

TEST_F(Files, VerifyDirMakesTheLastComponentAndLeavesNoFile)
{
    EXPECT_TRUE(fio_verify_dir(path("made").c_str()));
    EXPECT_TRUE(fio_isdir(path("made").c_str()));
    // An empty listing shows that the file used for the test was removed again.
    EXPECT_EQ(walk(path("made").c_str()), (std::set<std::string>{".", ".."}));
    EXPECT_FALSE(fio_verify_dir(path("no/parent").c_str()));
    EXPECT_FALSE(fio_isdir(path("no").c_str()));
    writeWholeFile(path("plainfile"), "");
    EXPECT_FALSE(fio_verify_dir(path("plainfile").c_str()));
    EXPECT_FALSE(fio_verify_dir(std::string(2100, 'x').c_str()));
}

// The test file's name, "<dir>/velmo-test-writeability-file", may take
// up to 2047 characters; the unique suffix that keeps the test private
// does not count against that.
TEST_F(Files, VerifyDirAcceptsTheLongestDirectoryItsTestNameAllows)
{
    // The file name with its slash takes 29 characters, which leaves 2018 for the directory.
    const size_t longest = 2047 - strlen("/velmo-test-writeability-file");
    std::string parent = dir.path();
    // A single component is limited to 255 characters on common file systems, so the length is
    // built up in steps of 201. From a scratch path of 30 characters, nine steps give 1839, and a
    // last component of 178 after its slash makes 2018.
    while (parent.size() + 1 + 200 < longest) {
        parent += "/" + std::string(200, 'p');
        ASSERT_EQ(fio_mkdir(parent.c_str()), 0) << parent.size();
    }
    const std::string fits = parent + "/" + std::string(longest - parent.size() - 1, 'f');
    ASSERT_EQ(fits.size(), longest);
    EXPECT_TRUE(fio_verify_dir(fits.c_str()));
    EXPECT_EQ(walk(fits.c_str()), (std::set<std::string>{".", ".."}));
    // One more character exceeds the total while the last component stays well below its own
    // limit, so the refusal comes from the total length.
    const std::string tooLong = fits + "g";
    EXPECT_FALSE(fio_verify_dir(tooLong.c_str()));
    EXPECT_FALSE(fio_isdir(tooLong.c_str())) << "refused before anything is made";
}

TEST_F(Files, VerifyDirNeverFollowsAPlantedLink)
{
    writeWholeFile(path("victim"), "precious");
    ASSERT_EQ(fio_mkdir(path("d").c_str()), 0);
    // The link stands at the plain name of the test file. Opening that name for writing would
    // reach the victim through it.
    ASSERT_EQ(symlink(path("victim").c_str(), path("d/velmo-test-writeability-file").c_str()), 0);
    EXPECT_TRUE(fio_verify_dir(path("d").c_str()));
    EXPECT_EQ(readWholeFile(path("victim")), "precious");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and describe the victim.
    EXPECT_EQ(lstat(path("d/velmo-test-writeability-file").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link is left alone";
    EXPECT_EQ(walk(path("d").c_str()).size(), 3u);
}

TEST_F(Files, VerifyDirOfReadOnlyDirectoryIsFalse)
{
    ASSERT_EQ(fio_mkdir(path("ro").c_str()), 0);
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    // The child runs as another user and must be able to pass through the scratch directory;
    // otherwise the test would fail to reach "ro" and give false for the wrong reason.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The check runs twice with opposite bodies because the helper also gives false when the child
    // could not do its work. The second run needs status 1, which proves that the child ran and
    // that fio_verify_dir refused the directory.
    EXPECT_FALSE(asUnprivilegedChild([](const std::string &d) { return fio_verify_dir(d.c_str()); },
                                     path("ro")));
    EXPECT_TRUE(asUnprivilegedChild([](const std::string &d) { return !fio_verify_dir(d.c_str()); },
                                    path("ro")))
        << "the child ran and saw false";
    chmod(path("ro").c_str(), 0755);
}
