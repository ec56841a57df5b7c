/*
 * Provides streams whose events come from emit() calls instead of the file system. A stream and
 * its source's list share one Channel, which can therefore still be asked about the stream after
 * it is gone. emit() numbers a batch and hands it to EventDelivery, but only between start and
 * stop.
 */
#include "Platform/FileEvents/ManualFileEvents.hpp"

namespace quarn {
namespace {

class ManualEventStream final : public FileEventStream {
public:
    ManualEventStream(std::shared_ptr<ManualFileEvents::Channel> channel, bool failsToStart)
        : channel_(std::move(channel)), failsToStart_(failsToStart) {}
    ~ManualEventStream() override { stop(); }

    [[nodiscard]] bool start() override {
        if (failsToStart_) return false;
        channel_->markStarted();
        return true;
    }

    void stop() override { channel_->markStopped(); }

    [[nodiscard]] FileEventID latestEventID() const override { return channel_->latestEventID(); }

private:
    std::shared_ptr<ManualFileEvents::Channel> channel_;
    bool failsToStart_;
};

}  // namespace

// Counting up from kEventsSinceNow itself would wrap to 0, so that case starts at 0; a cursor of
// 500 makes the first id 501.
ManualFileEvents::Channel::Channel(FileEventStreamOptions options)
    : options_(std::move(options)),
      delivery_(std::make_shared<EventDelivery>(options_.queue, options_.callback, options_.since)),
      lastEmitted_(options_.since == kEventsSinceNow ? 0 : options_.since) {}

bool ManualFileEvents::Channel::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool ManualFileEvents::Channel::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void ManualFileEvents::Channel::emit(std::vector<std::string> paths, std::optional<FileEventID> id) {
    FileEventID eventID = 0;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopped_) return;
        // A given id also resets the counter: after 40, the next batch without one gets 41.
        lastEmitted_ = id ? *id : lastEmitted_ + 1;
        eventID = lastEmitted_;
    }
    delivery_->deliver(std::move(paths), eventID);
}

void ManualFileEvents::Channel::markStarted() {
    std::lock_guard lock(mutex_);
    started_ = true;
}

void ManualFileEvents::Channel::markStopped() {
    {
        std::lock_guard lock(mutex_);
        // A stream that never started is not marked stopped; a second stop ends here too.
        if (!started_ || stopped_) return;
        stopped_ = true;
    }
    // Outside the lock: this waits for a callback in progress, which would deadlock if that
    // callback needed mutex_.
    delivery_->stop();
}

std::unique_ptr<FileEventStream> ManualFileEvents::createStream(FileEventStreamOptions options) {
    if (!options.queue || !options.callback) return nullptr;
    std::lock_guard lock(mutex_);
    if (failCreation_) return nullptr;
    auto channel = std::make_shared<Channel>(std::move(options));
    channels_.push_back(channel);
    // failStart_ is copied now, so a later failStart() affects only streams created after it.
    return std::make_unique<ManualEventStream>(channel, failStart_);
}

void ManualFileEvents::failCreation(bool fail) {
    std::lock_guard lock(mutex_);
    failCreation_ = fail;
}

void ManualFileEvents::failStart(bool fail) {
    std::lock_guard lock(mutex_);
    failStart_ = fail;
}

std::vector<std::shared_ptr<ManualFileEvents::Channel>> ManualFileEvents::channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
}

std::shared_ptr<ManualFileEvents::Channel> ManualFileEvents::last() const {
    std::lock_guard lock(mutex_);
    return channels_.empty() ? nullptr : channels_.back();
}

}  // namespace quarn
