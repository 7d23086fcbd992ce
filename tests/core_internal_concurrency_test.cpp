// SPDX-License-Identifier: Apache-2.0
// Shared state of the core frame touched from many threads at once: log
// levels written while log sites read them, the assertion hook replaced
// while reports run, and concurrent first calls of the processor count.
// Run under ThreadSanitizer, any unsynchronised access is a failure.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "osal_internal.h"

namespace {

std::atomic<int> declined{0};
bool declineA(const char *, const char *, s4, const char *, const char *)
{
    declined.fetch_add(1, std::memory_order_relaxed);
    return false;
}
bool declineB(const char *e, const char *f, s4 l, const char *fn, const char *m)
{
    return declineA(e, f, l, fn, m);
}

void runTogether(int threads, const std::function<void(int)> &body)
{
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back(body, t);
    for (std::thread &thread : pool)
        thread.join();
}

}  // namespace

TEST(CoreConcurrency, LevelsChangeWhileSitesTestThem)
{
    _logforceprintv = [](logger *, LogModule, MsgLevel, const char *, va_list) {};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; i++)
            logStoreMsgLevel(&_logLevels[DBG_OSAL], i % 2 ? MSG_TRACE : MSG_QUIET);
        stop.store(true);
    });
    runTogether(3, [&](int) {
        while (!stop.load()) {
            const MsgLevel level = logGetMsgLevel(DBG_OSAL);
            EXPECT_TRUE(level == MSG_TRACE || level == MSG_QUIET || level == MSG_WARN);
            LOG_MSG(DBG_OSAL, MSG_DEBUG, "%d", 1);
        }
    });
    writer.join();
}

TEST(CoreConcurrency, HookReplacedWhileReportsRun)
{
    setAssertHook(declineA);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; i < 5000; i++)
            setAssertHook(i % 2 ? declineA : declineB);
        stop.store(true);
    });
    std::atomic<int> reports{0};
    runTogether(3, [&](int) {
        while (!stop.load()) {
            assertReport("x", __FILE__, __LINE__, __func__, "n %d", 1);
            reports.fetch_add(1, std::memory_order_relaxed);
        }
    });
    swapper.join();
    EXPECT_EQ(declined.load(), reports.load());
}

TEST(CoreConcurrency, FirstProcessorCountCallsAgree)
{
    std::vector<s4> seen(4);
    runTogether(4, [&](int t) { seen[t] = osGetNumberOfProcessors(); });
    for (s4 count : seen)
        EXPECT_EQ(count, seen[0]);
}
