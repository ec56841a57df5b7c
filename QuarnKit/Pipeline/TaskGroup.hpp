// TaskGroup: a small bounded thread pool with a completion queue, the stand-in
// for a group of child tasks. Tasks are started in any number; at most
// `threads` run at once, in the order they were started; next() hands back
// their results in the order in which they finish.
//
// Invariants:
//   1. Every started task runs exactly once, unless the group goes away first:
//      the destructor lets running tasks finish, drops tasks not yet begun and
//      the results not yet taken, and joins its threads.
//   2. A task that throws does not stop the group: its exception is handed to
//      the caller of the next() that takes it.
//
// Thread safety: start(), next() and pending() belong to the one thread that
// owns the group; the tasks run on the group's own threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quarn {

template <class Result>
class TaskGroup {
public:
    // Starts max(1, threads) threads.
    explicit TaskGroup(int threads) {
        const int count = std::max(1, threads);
        threads_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }

    ~TaskGroup() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        threads_.clear();  // joins
    }

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues `task`; it runs as soon as a thread is free.
    void start(std::function<Result()> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        ++pending_;
        wake_.notify_one();
    }

    // Tasks started and not yet taken by next().
    [[nodiscard]] int pending() const noexcept { return pending_; }

    // Blocks until a started task has finished and returns its result, in
    // order of completion. Throws: the task's exception.
    // Requires: pending() > 0.
    [[nodiscard]] Result next() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return !done_.empty(); });
        return take(lock);
    }

    // As next(), but gives up at `deadline`: nothing when no task has finished
    // by then. Requires: pending() > 0.
    template <class Clock, class Duration>
    [[nodiscard]] std::optional<Result> next(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(mutex_);
        if (!finished_.wait_until(lock, deadline, [this] { return !done_.empty(); })) return std::nullopt;
        return take(lock);
    }

private:
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };

    // The first finished outcome. Requires: `lock` holds mutex_ and done_ is
    // not empty.
    Result take(std::unique_lock<std::mutex>& lock) {
        Outcome outcome = std::move(done_.front());
        done_.pop_front();
        lock.unlock();
        --pending_;
        if (outcome.error) std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            std::function<Result()> task = std::move(queue_.front());
            queue_.pop_front();
            // The task runs without the lock so that the others can take theirs.
            lock.unlock();
            Outcome outcome;
            try {
                outcome.value.emplace(task());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            lock.lock();
            done_.push_back(std::move(outcome));
            finished_.notify_one();
        }
    }

    // Owned by the thread that owns the group.
    int pending_ = 0;

    // State below is protected by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;      // a task was queued, or the group stops
    std::condition_variable finished_;  // a result was queued
    std::deque<std::function<Result()>> queue_;
    std::deque<Outcome> done_;
    bool stopping_ = false;

    // Declared last: destroyed (joined) first, while the state above is alive.
    std::vector<std::jthread> threads_;
};

}  // namespace quarn
