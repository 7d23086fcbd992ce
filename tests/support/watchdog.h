// SPDX-License-Identifier: Apache-2.0
// Ends the test process when a scenario outlives a generous limit. In the
// tests of blocking objects a hang means a lost wake-up: it should fail
// with its name rather than sit until the suite's own timeout.
#ifndef VELMO_TEST_WATCHDOG_H
#define VELMO_TEST_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class Watchdog {
public:
    explicit Watchdog(const char *scenario,
                      std::chrono::seconds limit = std::chrono::seconds(120))
        : thread_([this, scenario, limit] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!done_cv_.wait_for(hold, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s still running after %lld s: a lost wake-up?\n",
                               scenario, static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

#endif /* VELMO_TEST_WATCHDOG_H */
