// EventDelivery: the part every stream shares: it posts batches of paths to
// the stream's queue, keeps the latest delivered event id, and holds that id
// back while a catch-up scan is still looking for changes (the invariant 2 of
// FileEventStream).
//
// Thread safety: every member from any thread; callbacks run on the queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/FileEvents/FileEventID.hpp"

namespace quarn {

class EventDelivery : public std::enable_shared_from_this<EventDelivery> {
public:
    using Callback = std::function<void(std::vector<std::string> paths)>;

    // Requires: queue and callback. `since` is the starting cursor
    // (kEventsSinceNow for none).
    EventDelivery(std::shared_ptr<SerialQueue> queue, Callback callback, FileEventID since);

    // Posts `paths` as the events up to `id`; the latest id becomes `id` on
    // the queue, just before the callback sees them.
    void deliver(std::vector<std::string> paths, FileEventID id);

    // Keeps latestEventID() at or below `at` under `key` (the smaller of the
    // two when `key` is already held) until released.
    void hold(int key, FileEventID at);

    // Releases `key` once every delivery posted before this call has run,
    // holding it again at `then` instead when given.
    void releaseAfterDeliveries(int key, std::optional<FileEventID> then = std::nullopt);

    [[nodiscard]] FileEventID latestEventID() const;

    // No callback runs once this returns (waits for one in progress, unless
    // called on the queue itself).
    void stop();

    [[nodiscard]] bool stopped() const;

private:
    std::shared_ptr<SerialQueue> queue_;
    Callback callback_;
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    FileEventID latest_;
    std::map<int, FileEventID> holds_;
    bool stopped_ = false;
};

}  // namespace quarn
