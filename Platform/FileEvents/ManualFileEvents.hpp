// ManualFileEvents: a FileEventSource for tests. Its streams deliver exactly
// the events the test emits, on the stream's queue, numbered as the test
// chooses; creation and start can be made to fail.
//
// Thread safety: every member from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/FileEvents/EventDelivery.hpp"
#include "Platform/FileEvents/FileEventStream.hpp"

namespace quarn {

class ManualFileEvents final : public FileEventSource {
public:
    // The test's side of one created stream.
    class Channel {
    public:
        explicit Channel(FileEventStreamOptions options);

        const FileEventStreamOptions& options() const noexcept { return options_; }
        [[nodiscard]] bool started() const;
        [[nodiscard]] bool stopped() const;

        // Delivers `paths` as one batch with the event id `id`, or one past
        // the latest id emitted (or the starting cursor) when none is given.
        // Does nothing unless the stream is started and not stopped.
        void emit(std::vector<std::string> paths, std::optional<FileEventID> id = std::nullopt);

        // Holds the stream's cursor at `at`, as a catch-up scan in progress
        // does, until releaseHold() (after the deliveries emitted before it).
        void holdCursor(FileEventID at) { delivery_->hold(0, at); }
        void releaseHold() { delivery_->releaseAfterDeliveries(0); }

        // Called by the stream.
        void markStarted();
        void markStopped();
        [[nodiscard]] FileEventID latestEventID() const { return delivery_->latestEventID(); }

    private:
        FileEventStreamOptions options_;
        std::shared_ptr<EventDelivery> delivery_;
        mutable std::mutex mutex_;
        // State below is protected by mutex_.
        bool started_ = false;
        bool stopped_ = false;
        FileEventID lastEmitted_;
    };

    [[nodiscard]] std::unique_ptr<FileEventStream> createStream(FileEventStreamOptions options) override;

    // Fault injection: createStream() gives nullptr; start() fails.
    void failCreation(bool fail);
    void failStart(bool fail);

    // The channels of the streams created so far, oldest first.
    [[nodiscard]] std::vector<std::shared_ptr<Channel>> channels() const;
    // The newest; nullptr before the first.
    [[nodiscard]] std::shared_ptr<Channel> last() const;

private:
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    bool failCreation_ = false;
    bool failStart_ = false;
    std::vector<std::shared_ptr<Channel>> channels_;
};

}  // namespace quarn
