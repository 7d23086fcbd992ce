// SPDX-License-Identifier: Apache-2.0
// Parses on different threads are independent: each thread's jsonAbort
// ends its own innermost parse, with its own line and context, while the
// other threads parse, nest and abort at the same time.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "json.h"

namespace {

struct Worker {
    int id;
    int events = 0;
};

// Aborts at the integer that equals the worker's id.
void stopAtId(JSONType type, const JSONVal *val, void *arg)
{
    Worker &w = *static_cast<Worker *>(arg);
    w.events++;
    if (type == JSON_INTEGER && val->int_value == w.id)
        jsonAbort("worker %d", w.id);
}

}  // namespace

TEST(JsonConcurrency, EachThreadAbortsItsOwnParse)
{
    constexpr int kThreads = 4;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &failures] {
            char text[128];
            snprintf(text, sizeof text, "{\"w\": [%d, %d,\n%d, \"%s\"]}", t + 10, t + 20, t,
                     std::string(50, 'x').c_str());
            for (int round = 0; round < 300; round++) {
                Worker w{t};
                char error[64];
                if (jsonParse(text, stopAtId, &w, error, sizeof error) != -1 || w.events != 6) {
                    failures[t] = "result";
                    return;
                }
                char expected[64];
                snprintf(expected, sizeof expected, "worker %d, line 2, \"%d, \"xxxx", t, t);
                if (std::string(error).rfind(expected, 0) != 0) {
                    failures[t] = error;
                    return;
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}
