// ComputePool: the worker threads tensor operations split their work over.
//
// Starting threads for every operation costs more than a small operation
// does; the pool's workers are started once, as operations first ask for
// them, and sleep on a condition variable between operations (they never spin).
//
// Thread safety: run() may be called from any thread at the same time, and
// from inside a part of another run(); each call waits for its own parts only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quarn {

class ComputePool {
public:
    // The process-wide pool.
    static ComputePool& shared();

    ComputePool() = default;
    ~ComputePool();
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    // Runs part(0) .. part(parts - 1) and returns when all have returned:
    // part 0 on the calling thread, the others on workers (started as needed
    // and kept), or on the calling thread when it finds one not yet taken.
    // Requires: part does not throw.
    void run(std::size_t parts, const std::function<void(std::size_t)>& part);

private:
    struct Job;
    struct Entry {
        Job* job;
        std::size_t part;
    };

    void work(const std::stop_token& stop);
    void startWorkersLocked(std::size_t wanted);
    // Runs `entry` without the lock and counts it done.
    void runEntry(std::unique_lock<std::mutex>& lock, Entry entry);

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::condition_variable_any wake_;
    std::deque<Entry> queue_;
    std::vector<std::jthread> workers_;
};

}  // namespace quarn
