// InotifyEventStream: the system's FileEventStream, over one inotify
// instance with a watch on every folder below the roots (InotifyWatches).
//
// How it keeps its promise of losing nothing:
//   1. Folders are watched before anything is scanned, so a change made while
//      a scan runs is seen by the scan, by an event, or by both.
//   2. A folder that appears (created or moved in) is watched at once and the
//      files already inside it are delivered, since their own events came
//      before the watch.
//   3. A start from a stored cursor replays by a ChangeScan of the roots since
//      the cursor (less ChangeScan::kMarginSeconds); deletions are left to the
//      caller's own sweep.
//   4. An overflow of the kernel's event queue is caught up by a ChangeScan of
//      the roots since the last read before it; folders that hit the watch
//      limit are scanned every `pollInterval` instead of watched. Both are
//      reported once through the options' notice.
//   5. While a scan of 3 or 4 has not delivered everything, latestEventID()
//      stays where that scan began.
//   6. A root that goes missing (deleted, moved away, unmounted), or that is
//      missing when the stream starts, is followed until it is back under its
//      path (RootReturns); then it is watched and everything in it is
//      delivered, as for 2.
// Events are coalesced: a batch is delivered `latency` seconds after its first
// event was taken in, each path once, with the id of its last read.
//
// Thread safety: as FileEventStream. Two threads of its own: a reader (events
// and coalescing) and a scanner (replay, catch-up and polls).
#pragma once

#include <cstddef>
#include <memory>

#include "Platform/FileEvents/CatchUpScanner.hpp"
#include "Platform/FileEvents/EventDelivery.hpp"
#include "Platform/FileEvents/FileEventStream.hpp"

namespace quarn {

class InotifyEventStream final : public FileEventStream {
public:
    struct Tuning {
        // Watches this stream may hold at most (0: as many as the system
        // allows). Lower only to try the watch-limit path.
        std::size_t maxWatches = 0;
        // Seconds between scans of the folders the watch limit left out. A
        // scan reports again what changed within ChangeScan::kMarginSeconds
        // before the previous one began, so a consumer that debounces should
        // wait less than this.
        double pollInterval = 30.0;
    };

    // Requires: options.queue and options.callback.
    explicit InotifyEventStream(FileEventStreamOptions options, Tuning tuning);
    ~InotifyEventStream() override;

    [[nodiscard]] bool start() override;
    void stop() override;
    [[nodiscard]] FileEventID latestEventID() const override { return delivery_->latestEventID(); }

private:
    class Reader;

    FileEventStreamOptions options_;
    Tuning tuning_;
    std::shared_ptr<EventDelivery> delivery_;
    std::unique_ptr<CatchUpScanner> scanner_;
    std::unique_ptr<Reader> reader_;  // uses scanner_: reset first
};

}  // namespace quarn
