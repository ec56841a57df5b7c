/*
 * Supplies real time from the steady clock, and the waiting half of the hand-moved clock.
 */
#include "Platform/Dispatch/QueueClock.hpp"

namespace quarn {
namespace {

class SteadyClock final : public QueueClock {
public:
    [[nodiscard]] Duration now() const override {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   Duration deadline) const override {
        // The deadline counts from the same epoch as now(), so it converts straight back to a time
        // point.
        cv.wait_until(lock, std::chrono::steady_clock::time_point(
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
    }
};

}  // namespace

std::shared_ptr<QueueClock> QueueClock::steady() {
    static const std::shared_ptr<QueueClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

void ManualQueueClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Duration deadline) const {
    if (now() >= deadline) return;
    // Returns after about a millisecond even if the deadline is not reached; the caller's loop
    // then reads now() again.
    cv.wait_for(lock, std::chrono::milliseconds(1));
}

}  // namespace quarn
