// SPDX-License-Identifier: Apache-2.0
/*
 * worker_thread.h - a thread of a test's own that runs one task at a time
 * for it and otherwise waits, alive: for scenarios that need something done
 * on another thread, at a chosen point, by a thread that then stays (with
 * whatever per-thread state it built) until the test ends it.
 */
#ifndef VELMO_TEST_WORKER_THREAD_H
#define VELMO_TEST_WORKER_THREAD_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmo::testing {

class WorkerThread {
public:
    WorkerThread() : thread_([this] { loop(); }) {}
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;
    ~WorkerThread() { stop(); }

    // Runs task on the worker and returns when it has finished.
    void run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = std::move(task);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !task_; });
    }
    // Posts task and returns at once; wait() waits for it.
    void start(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
        changed_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !task_; });
    }
    // Ends the thread (its thread-local state goes with it) and joins it.
    void stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || task_; });
            if (task_) {
                std::function<void()> task = task_;
                lock.unlock();
                task();
                lock.lock();
                task_ = nullptr;
                changed_.notify_all();
                continue;
            }
            return;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace velmo::testing

#endif /* VELMO_TEST_WORKER_THREAD_H */
