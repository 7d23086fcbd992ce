// SPDX-License-Identifier: Apache-2.0
// The counters under concurrent callers: the shared baselines and the
// context-switch rate's state are updated by many threads at once, and
// every answer stays in range.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "osal.h"

namespace {

TEST(PerfConcurrency, LoadsAndRatesStayInRange)
{
    const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    std::vector<int> bad(threads, 0);
    for (unsigned t = 0; t < threads; t++) {
        pool.emplace_back([t, &bad] {
            for (int i = 0; i < 200; i++) {
                const double cpu = perfGetCPULoad(i % 3 == 0 ? -1 : static_cast<s4>(t % 2));
                const double process = perfGetProcessLoad();
                double user, kernel, rate;
                const double both = perfGetProcessLoad2(&user, &kernel);
                const bool rateOk = perfGetContextSwitchRate(&rate) == OSAL_OK && rate >= 0.0;
                if (cpu < 0.0 || cpu > 1.0 || process < 0.0 || process > 2.0 || both < 0.0 ||
                    both > 1.0 || user < 0.0 || kernel < 0.0 || !rateOk)
                    bad[t]++;
            }
        });
    }
    for (auto &thread : pool)
        thread.join();
    for (unsigned t = 0; t < threads; t++)
        EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
