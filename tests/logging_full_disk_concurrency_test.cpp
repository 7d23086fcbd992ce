// SPDX-License-Identifier: Apache-2.0
// A log file on a disk that fills while several threads log to it: nothing
// crashes, the file holds only whole lines, each as it was printed and in
// each thread's order, and once the disk is full the process logs on to
// another stream. The disk is a small tmpfs in a private mount namespace
// (tests/support/private_mounts.h), so the test needs root and is skipped,
// with the reason, where that is not allowed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging_types.h"
#include "private_mounts.h"
#include "scratch_dir.h"

#define LOG_MODULES(X) X(T_DISK, "disk", NULL, MSG_TRACE, SANITY_NONE, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include "logging_static_gen.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 1500;  // several times what the disk holds
constexpr const char *kDisk = "/mnt/full";
constexpr const char *kHead = "[WARN ][disk   ] ";
constexpr size_t kDiskBytes = 64 * 1024;

// The message of line n of thread t: lengths vary, so that lines end at
// every offset of a page.
std::string message(int t, int n)
{
    const size_t pad = static_cast<size_t>(t * 37 + n * 13) % 150 + 20;
    return "thread " + std::to_string(t) + " line " + std::to_string(n) + " " +
           std::string(pad, static_cast<char>('a' + (t + n) % 26));
}

int configure(const std::string &list)
{
    char error[256] = "";
    const int result = logParseLogFilesEx(list.c_str(), error, sizeof error, nullptr);
    EXPECT_EQ(result, 0) << error;
    return result;
}

void fillWhileLogging()
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int n = 0; n < kLinesPerThread; n++)
                _logforceprint(&_loggers, T_DISK, MSG_WARN, "%s", message(t, n).c_str());
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

// Every line of text is a whole line as some thread printed it, and each
// thread's lines come in the order it printed them. Returns the count.
size_t expectWholeLinesInOrder(const std::string &text)
{
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the file ends inside a line";
    std::map<int, int> next;  // per thread, the lowest line number still possible
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); count++) {
        int t = -1, n = -1;
        const bool parsed =
            line.rfind(kHead, 0) == 0 &&
            sscanf(line.c_str() + strlen(kHead), "thread %d line %d", &t, &n) == 2 &&
            t >= 0 && t < kThreads && n >= 0 && n < kLinesPerThread;
        if (!parsed || line != kHead + message(t, n)) {
            ADD_FAILURE() << "line " << count << " is torn or spoilt: \"" << line << "\"";
            return count;
        }
        EXPECT_GE(n, next[t]) << "thread " << t << "'s lines out of order at line " << count;
        next[t] = n + 1;
    }
    return count;
}

TEST(LogFullDisk, EveryLineWrittenBeforeTheDiskFilledIsWholeAndLoggingGoesOn)
{
    private_mounts::runIsolated([] {
        private_mounts::mountAt(kDisk, "tmpfs", "size=64k");
        const std::string path = std::string(kDisk) + "/full.log";
        if (configure("disk=" + path) != 0)
            return;
        fillWhileLogging();

        const std::string text = readWholeFile(path);
        const size_t lines = expectWholeLinesInOrder(text);
        EXPECT_GT(text.size(), kDiskBytes / 2) << "the disk did not fill";
        EXPECT_LT(lines, static_cast<size_t>(kThreads * kLinesPerThread))
            << "every line fitted: the disk never filled";

        // The process goes on: the module logs to another stream.
        ScratchDir elsewhere;
        ASSERT_TRUE(elsewhere.ok());
        const std::string other = elsewhere / "after.log";
        if (configure("disk=" + other) != 0)
            return;
        _logforceprint(&_loggers, T_DISK, MSG_WARN, "%s", message(0, 0).c_str());
        EXPECT_EQ(readWholeFile(other), kHead + message(0, 0) + "\n");
        configure("disk=stderr");
    });
}

}  // namespace
