// VirtualTimeline: a clock and a sleep for DemoDirector that move only when a
// test advances them, so that the script plays with no real waiting.
//
// Sleepers wake in order of their deadlines as the test advances; a
// cancelled sleeper wakes at the next turn of the event loop, as the real
// sleep does.
#pragma once

#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include "QuarnApp/Onboarding/Demo/DemoDirector.hpp"

namespace quarn::test {

class VirtualTimeline {
public:
    using Clock = DemoDirector::Clock;

    VirtualTimeline() = default;
    VirtualTimeline(const VirtualTimeline&) = delete;
    VirtualTimeline& operator=(const VirtualTimeline&) = delete;

    [[nodiscard]] Clock::time_point now() const { return now_; }
    // Time since the timeline's start, in milliseconds.
    [[nodiscard]] long long elapsedMs() const;
    [[nodiscard]] static Clock::time_point start();

    // Collaborators of a director on this timeline; every typing pause is
    // `typingDelay` (when given).
    [[nodiscard]] DemoDirector::Collaborators collaborators(std::optional<int> typingDelay = 45);

    // Wakes the sleepers whose deadlines come by `elapsedMs` from the start,
    // in order, letting the event loop run between them; the clock then
    // stands at that time.
    void advanceTo(long long elapsedMs);
    void advanceBy(long long ms) { advanceTo(elapsedMs() + ms); }
    // Lets the event loop run (cancelled sleepers, posted starts).
    static void settle();

    [[nodiscard]] std::size_t sleepers() const { return sleepers_.size(); }

    QCoro::Task<> sleepUntil(Clock::time_point deadline, std::stop_token token);

private:
    struct Sleeper;

    Clock::time_point now_ = start();
    std::multimap<Clock::time_point, std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace quarn::test
