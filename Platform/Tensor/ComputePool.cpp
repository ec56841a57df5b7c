#include "Platform/Tensor/ComputePool.hpp"

#include <algorithm>

namespace quarn {

struct ComputePool::Job {
    const std::function<void(std::size_t)>& part;
    std::size_t remaining;  // parts not finished yet, guarded by the pool's mutex
    std::condition_variable_any done;
};

ComputePool& ComputePool::shared() {
    static ComputePool pool;
    return pool;
}

ComputePool::~ComputePool() {
    for (auto& worker : workers_) worker.request_stop();
    workers_.clear();  // joins
}

void ComputePool::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
    if (parts <= 1) {
        if (parts == 1) part(0);
        return;
    }
    Job job{part, parts - 1, {}};
    {
        std::lock_guard lock(mutex_);
        startWorkersLocked(parts - 1);
        for (std::size_t p = 1; p < parts; ++p) queue_.push_back({&job, p});
    }
    wake_.notify_all();
    part(0);
    std::unique_lock lock(mutex_);
    while (job.remaining > 0) {
        // Parts of this job no worker has taken yet run here rather than wait.
        const auto mine = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.job == &job; });
        if (mine == queue_.end()) {
            job.done.wait(lock);
            continue;
        }
        const Entry entry = *mine;
        queue_.erase(mine);
        runEntry(lock, entry);
    }
}

void ComputePool::startWorkersLocked(std::size_t wanted) {
    while (workers_.size() < wanted)
        workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
}

void ComputePool::runEntry(std::unique_lock<std::mutex>& lock, Entry entry) {
    lock.unlock();
    entry.job->part(entry.part);
    lock.lock();
    // Notified under the lock: the job, on its caller's stack, lives until the
    // caller sees `remaining` reach zero, which needs the lock.
    if (--entry.job->remaining == 0) entry.job->done.notify_all();
}

void ComputePool::work(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [&] { return !queue_.empty(); })) {
        const Entry entry = queue_.front();
        queue_.pop_front();
        runEntry(lock, entry);
    }
}

}  // namespace quarn
