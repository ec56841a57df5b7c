// SerialQueue: a dispatch queue of our own. One named thread runs the posted
// work one item at a time: immediate items in the order they were posted, and
// delayed items once the queue's clock reaches their deadline (items due at
// the same time run in the order they were posted).
//
// Invariants:
//   1. At most one item runs at a time, always on the queue's own thread.
//   2. A cancelled item never starts.
//   3. Items still waiting when the queue goes away are dropped unrun; the one
//      running finishes first (unless the queue is destroyed by its own item,
//      in which case the thread leaves as soon as that item returns).
//
// Thread safety: every member may be called from any thread, except sync()
// from the queue's own thread (it would wait for itself).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "Platform/Dispatch/QueueClock.hpp"
#include "Platform/Dispatch/WorkItem.hpp"

namespace quarn {

class SerialQueue {
public:
    // Starts the thread, named after the first 15 bytes of `label` (the
    // system's limit for thread names).
    explicit SerialQueue(std::string label, std::shared_ptr<QueueClock> clock = QueueClock::steady());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const noexcept { return label_; }
    const QueueClock& clock() const noexcept { return *clock_; }

    // Runs `work` as soon as the items before it are done.
    void post(std::function<void()> work);

    // Runs `item` once the clock is `delay` past now, unless it is cancelled
    // first. A delay of zero or less is the same as post().
    void postAfter(QueueClock::Duration delay, WorkItem::Ptr item);
    // The same for a new item, returned so that the caller can cancel it.
    WorkItem::Ptr postAfter(QueueClock::Duration delay, std::function<void()> work);

    // Runs `work` on the queue and returns when it is done, or at once when
    // the queue is going away (then `work` does not run).
    // Requires: not called from the queue's own thread.
    void sync(const std::function<void()>& work);

    // True iff the caller is running on this queue's thread.
    [[nodiscard]] bool isCurrent() const noexcept;

private:
    struct State;

    static void run(std::shared_ptr<State> state);

    std::string label_;
    std::shared_ptr<QueueClock> clock_;
    // Shared with the thread, which may outlive this object (invariant 3).
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace quarn
