// SPDX-License-Identifier: Apache-2.0
// Many threads printing through one log module, and through two modules
// sharing one log file, while another thread changes decorations and lists
// the modules: every line arrives whole, and none is lost.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging_types.h"
#include "support/text_match.h"

#define LOG_MODULES(X)                                          \
    X(T_FIRST, "first", NULL, MSG_TRACE, SANITY_NONE, 3, 0)     \
    X(T_SECOND, "second", NULL, MSG_TRACE, SANITY_NONE, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include "logging_static_gen.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

// The generated front end bound this program's table to libvelutil and
// registered it at load time.
void expectBoundToLibvelutil()
{
    ASSERT_EQ(reinterpret_cast<void *>(_logforceprintv), dlsym(RTLD_DEFAULT, "_logforceprintv"));
    ASSERT_EQ(reinterpret_cast<void *>(_log_add_logger), dlsym(RTLD_DEFAULT, "_log_add_logger"));
}

}  // namespace

TEST(LogConcurrency, ThreadsPrintingToOneFileLoseNoLineAndSplitNone)
{
    expectBoundToLibvelutil();
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    // Both modules write to the one stream, as two modules routed to the
    // same log file do.
    _loggers.loggers[T_FIRST].out = file;
    _loggers.loggers[T_SECOND].out = file;

    std::atomic<bool> stop{false};
    std::thread changer([&] {
        FILE *sink = fopen("/dev/null", "w");
        while (!stop.load()) {
            _log_set_decorations(&_loggers, -1, DECORATION_PID);
            _log_do_print_moduleinfo(&_loggers, -1, sink);
            _log_clear_decorations(&_loggers, -1, DECORATION_PID);
            std::this_thread::yield();
        }
        fclose(sink);
    });
    std::vector<std::thread> printers;
    for (int t = 0; t < kThreads; t++) {
        printers.emplace_back([t] {
            const LogModule module = t % 2 == 0 ? T_FIRST : T_SECOND;
            for (int i = 0; i < kLinesPerThread; i++)
                _logforceprint(&_loggers, module, MSG_INFO, "thread %d line %d %s", t, i,
                               "padding-padding-padding-padding-padding-padding");
        });
    }
    for (std::thread &p : printers)
        p.join();
    stop.store(true);
    changer.join();

    rewind(file);
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    fclose(file);
    _loggers.loggers[T_FIRST].out = stderr;
    _loggers.loggers[T_SECOND].out = stderr;

    const std::string whole(R"(\[INFO \]\[(first  |second )\](\[\d{5,}\])? thread (\d+) line (\d+) padding-padding-padding-padding-padding-padding)");
    std::map<int, std::vector<bool>> seen;
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> match;
        ASSERT_TRUE(fullMatch(line, whole, &match)) << "split or mixed line: " << line;
        const int t = std::stoi(match[3]);
        const int i = std::stoi(match[4]);
        ASSERT_EQ(match[1] == "first  ", t % 2 == 0);
        std::vector<bool> &mine = seen[t];
        mine.resize(kLinesPerThread);
        ASSERT_FALSE(mine[i]) << "duplicate " << line;
        mine[i] = true;
        count++;
    }
    EXPECT_EQ(count, kThreads * kLinesPerThread);
}
