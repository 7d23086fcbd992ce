// SPDX-License-Identifier: Apache-2.0
// Scenarios that need mounts of their own: each runs in a child process
// with a private mount namespace (nothing it mounts is seen outside it),
// a tmpfs over /mnt so the host's /mnt is untouched, and, where asked, a
// small pool of 2 MiB huge pages that the parent raises and restores
// whatever becomes of the child (hugepage_pool.h).
//
// A scenario that cannot be set up (not root, namespaces refused, the
// kernel gives no huge pages) is skipped with the reason.
#ifndef VELMO_TEST_PRIVATE_MOUNTS_H
#define VELMO_TEST_PRIVATE_MOUNTS_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "hugepage_pool.h"

namespace private_mounts {

constexpr int kSkipped = 77;
using hugepage_pool::meminfo;
using hugepage_pool::Pool;

// The pipe on which a child tells why it skips.
inline int skipPipe = -1;

// Ends the child, skipping the test with what and the last error.
[[noreturn]] inline void skipScenario(const std::string &what)
{
    const std::string text = what + ": " + strerror(errno);
    (void)!write(skipPipe, text.data(), text.size());
    _exit(kSkipped);
}

// Runs scenario in a child with a private mount namespace and a tmpfs on
// /mnt. The child's failures fail the test; a child that cannot be set up
// skips it with the reason it wrote.
inline void runIsolated(const std::function<void()> &scenario)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    int reason[2];
    ASSERT_EQ(pipe2(reason, O_CLOEXEC), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(reason[0]);
        skipPipe = reason[1];
        if (unshare(CLONE_NEWNS) != 0)
            skipScenario("private mount namespace refused");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            skipScenario("cannot make the mounts private");
        if (mount("none", "/mnt", "tmpfs", 0, "size=1M") != 0)
            skipScenario("cannot mount a tmpfs on /mnt");
        scenario();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(reason[1]);
    char text[512];
    const ssize_t n = read(reason[0], text, sizeof text - 1);
    close(reason[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipped)
        GTEST_SKIP() << std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the scenario failed or died (status " << status << ")";
}

// Mounts a file system of type with options at dir (made on /mnt's
// tmpfs), or skips the scenario. In the child only.
inline void mountAt(const char *dir, const char *type, const char *options)
{
    mkdir(dir, 0755);
    if (mount("none", dir, type, 0, options) != 0)
        skipScenario(std::string("cannot mount ") + type + " (" + options + ") at " + dir);
}

}  // namespace private_mounts

#endif  // VELMO_TEST_PRIVATE_MOUNTS_H
