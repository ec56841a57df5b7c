// WorkItem: one piece of work posted to a SerialQueue, which its holder may
// cancel until it starts.
//
// Thread safety: cancel() and isCancelled() from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace quarn {

class WorkItem {
public:
    using Ptr = std::shared_ptr<WorkItem>;

    explicit WorkItem(std::function<void()> work) : work_(std::move(work)) {}
    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    // The work will not start; one already running runs to its end.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    [[nodiscard]] bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // Runs the work unless cancelled. Called by the queue only.
    void perform() {
        if (!isCancelled()) work_();
    }

private:
    std::function<void()> work_;
    // release/acquire: whoever sees the flag set also sees the canceller's
    // writes made before cancel().
    std::atomic<bool> cancelled_{false};
};

}  // namespace quarn
