#include "Platform/Dispatch/SerialQueue.hpp"

#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include <pthread.h>

namespace quarn {

struct SerialQueue::State {
    explicit State(std::shared_ptr<QueueClock> c) : clock(std::move(c)) {}

    // Ordered by deadline, then by posting order.
    using Key = std::pair<QueueClock::Duration, std::uint64_t>;

    std::shared_ptr<QueueClock> clock;
    std::mutex mutex;
    std::condition_variable wake;
    // State below is protected by mutex.
    std::map<Key, WorkItem::Ptr> items;
    std::uint64_t nextSequence = 0;
    bool stopping = false;
};

SerialQueue::SerialQueue(std::string label, std::shared_ptr<QueueClock> clock)
    : label_(std::move(label)), clock_(std::move(clock)), state_(std::make_shared<State>(clock_)) {
    thread_ = std::thread(&SerialQueue::run, state_);
    ::pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    std::map<State::Key, WorkItem::Ptr> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->items);
    }
    // Outside the lock: the captures' destructors may post (and be refused).
    dropped.clear();
    state_->wake.notify_all();
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::post(std::function<void()> work) {
    postAfter(QueueClock::Duration::zero(), std::make_shared<WorkItem>(std::move(work)));
}

WorkItem::Ptr SerialQueue::postAfter(QueueClock::Duration delay, std::function<void()> work) {
    auto item = std::make_shared<WorkItem>(std::move(work));
    postAfter(delay, item);
    return item;
}

void SerialQueue::postAfter(QueueClock::Duration delay, WorkItem::Ptr item) {
    QueueClock::Duration deadline = clock_->now() + std::max(delay, QueueClock::Duration::zero());
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->items.emplace(State::Key{deadline, state_->nextSequence++}, std::move(item));
    }
    state_->wake.notify_all();
}

void SerialQueue::sync(const std::function<void()>& work) {
    // The promise travels with the item: an item dropped unrun (the queue is
    // going away) breaks it, which ends the wait instead of hanging it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([&work, done] {
        work();
        done->set_value();
    });
    try {
        finished.get();
    } catch (const std::future_error&) {
    }
}

bool SerialQueue::isCurrent() const noexcept {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::run(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        if (state->items.empty()) {
            state->wake.wait(lock);
            continue;
        }
        auto first = state->items.begin();
        if (first->first.first > state->clock->now()) {
            state->clock->waitUntil(lock, state->wake, first->first.first);
            continue;
        }
        WorkItem::Ptr item = std::move(first->second);
        state->items.erase(first);
        lock.unlock();
        item->perform();
        // Drop the work's captures before taking the lock again: their
        // destructors may post to this queue.
        item.reset();
        lock.lock();
    }
}

}  // namespace quarn
