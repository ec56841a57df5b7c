/*
 * Passes batches of changed paths to a callback on a serial queue and tracks the cursor from which
 * a later replay can resume. Deliveries raise the latest id, while holds keep the reported cursor
 * back for scans still under way. Releases travel through the same queue as deliveries, so they
 * take effect behind the batches posted before them.
 */
#include "Platform/FileEvents/EventDelivery.hpp"

#include <algorithm>

namespace quarn {

// Starting at 0 when there is no past cursor lets the first delivered id win the max in deliver().
EventDelivery::EventDelivery(std::shared_ptr<SerialQueue> queue, Callback callback, FileEventID since)
    : queue_(std::move(queue)), callback_(std::move(callback)), latest_(since == kEventsSinceNow ? 0 : since) {}

void EventDelivery::deliver(std::vector<std::string> paths, FileEventID id) {
    queue_->post([self = shared_from_this(), paths = std::move(paths), id]() mutable {
        {
            std::lock_guard lock(self->mutex_);
            if (self->stopped_) return;
            self->latest_ = std::max(self->latest_, id);
        }
        // Called without the mutex, so the callback may itself call latestEventID() or stop().
        self->callback_(std::move(paths));
    });
}

void EventDelivery::hold(int key, FileEventID at) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = holds_.emplace(key, at);
    // A second hold on a key can move it back but not forward.
    if (!inserted) it->second = std::min(it->second, at);
}

void EventDelivery::releaseAfterDeliveries(int key, std::optional<FileEventID> then) {
    queue_->post([self = shared_from_this(), key, then] {
        std::lock_guard lock(self->mutex_);
        if (then) {
            self->holds_[key] = *then;
        } else {
            self->holds_.erase(key);
        }
    });
}

FileEventID EventDelivery::latestEventID() const {
    std::lock_guard lock(mutex_);
    FileEventID id = latest_;
    // With latest 900 and holds at 400 and 600, the result is 400.
    for (const auto& [key, at] : holds_) id = std::min(id, at);
    return id;
}

void EventDelivery::stop() {
    auto mark = [this] {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    };
    if (queue_->isCurrent()) {
        mark();
    } else {
        queue_->sync(mark);
        mark();  // the queue may be going away, in which case sync ran nothing
    }
}

bool EventDelivery::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace quarn
