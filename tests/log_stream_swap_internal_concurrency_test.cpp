// SPDX-License-Identifier: Apache-2.0
// Printers and a thread that keeps moving their module between two log
// files: a stream is never closed while a printer holds it (the sanitizer
// builds see any write to a closed stream), and every line lands whole.
// Threads that register one new log file at once share one stream.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <barrier>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging_internal.h"
#include "support/log_table.h"
#include "support/scratch_dir.h"

namespace {

#define NO_DECORATORS                                                          \
    {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, \
     {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}}

MsgLevel levels[1] = {MSG_TRACE};
SanityLevel sanity[1] = {};

}  // namespace

VELMO_TEST_LOG_TABLE(table, 1) = {
    nullptr, 1, 0, 0, nullptr, MSG_WARN, SANITY_NONE, NO_DECORATORS,
    {{nullptr, {"swapped", nullptr}, 0, &levels[0], &sanity[0], &table, nullptr, 0, 0,
      DECORATION_MODULE}}};

namespace {

constexpr int kPrinters = 4;
constexpr int kLines = 3000;

// Routes the module to path the way the configuration does: the file is
// registered, attached, and the registration's hold given back.
void routeTo(const std::string &path)
{
    log_output f = register_stream(path.c_str());
    ASSERT_NE(f, nullptr);
    set_stream(&table.loggers[0], f);
    use_stream(f);
    release_stream(f);
}

}  // namespace

TEST(LogStreamSwap, PrintersNeverWriteToAClosedStream)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    _log_add_logger(&table);
    const std::string a = dir / "a.log", b = dir / "b.log";
    routeTo(a);

    std::atomic<int> running{kPrinters};
    std::vector<std::thread> printers;
    for (int t = 0; t < kPrinters; t++)
        printers.emplace_back([&, t] {
            for (int i = 0; i < kLines; i++)
                _logforceprintdecorations(&table, 0, MSG_INFO, DECORATION_MODULE, "printer %d line %d", t, i);
            running--;
        });
    // Each switch truncates the file it goes back to, so only the lines
    // since the last switch survive; count them across the last two files.
    int switches = 0;
    while (running.load() > 0) {
        routeTo(switches++ % 2 == 0 ? b : a);
        std::this_thread::yield();
    }
    for (std::thread &p : printers)
        p.join();
    const std::string last = switches % 2 == 0 ? a : b;
    set_stream(&table.loggers[0], stderr);  // closes the last file

    std::istringstream lines(readWholeFile(last));
    std::string line;
    while (std::getline(lines, line))
        ASSERT_EQ(line.rfind("[swapped] printer ", 0), 0u) << line;
    EXPECT_GT(switches, 0);
}

// Registrations racing for a file that does not exist yet: the first one
// creates it, every other one finds its record, so nothing truncates what
// the first holder has written and the file has one stream and one count.
TEST(LogStreamRegister, RacingRegistrationsOfANewFileShareOneStream)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::barrier start(kThreads);
    log_output got[kRounds][kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                const std::string path = dir / ("new" + std::to_string(r) + ".log");
                start.arrive_and_wait();
                got[r][t] = register_stream(path.c_str());
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int r = 0; r < kRounds; r++) {
        ASSERT_NE(got[r][0], nullptr);
        const int fd = fileno(got[r][0]);
        for (int t = 1; t < kThreads; t++)
            EXPECT_EQ(got[r][t], got[r][0]) << "round " << r << ", thread " << t;
        for (int t = 0; t < kThreads; t++)
            release_stream(got[r][t]);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed with its last hold, round " << r;
    }
}
