/*
 * Lets coroutines sleep on a clock that moves only when advanceTo() is called. sleepUntil() parks
 * the coroutine in sleepers_, sorted by deadline; either advanceTo() reaches that deadline or a
 * stop request posts a wake to the event loop. Both ways take the entry out of the map and end in
 * Sleeper::wake().
 */
#include "VirtualTimeline.hpp"

#include <QCoreApplication>
#include <functional>

namespace quarn::test {

struct VirtualTimeline::Sleeper {
    std::coroutine_handle<> handle;
    bool woken = false;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;

    void wake() {
        // A coroutine may be resumed only once for each suspension.
        if (woken) return;
        woken = true;
        onStop.reset();
        handle.resume();
    }
};

VirtualTimeline::Clock::time_point VirtualTimeline::start() {
    return Clock::time_point(std::chrono::hours(1000));
}

long long VirtualTimeline::elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start()).count();
}

DemoDirector::Collaborators VirtualTimeline::collaborators(std::optional<int> typingDelay) {
    DemoDirector::Collaborators c;
    c.sleepUntil = [this](Clock::time_point deadline, std::stop_token token) {
        return sleepUntil(deadline, std::move(token));
    };
    c.now = [this] { return now_; };
    // The bounds are ignored; without a delay the default draw stays in place.
    if (typingDelay) c.draw = [delay = *typingDelay](int, int) { return delay; };
    return c;
}

QCoro::Task<> VirtualTimeline::sleepUntil(Clock::time_point deadline, std::stop_token token) {
    struct Wait {
        VirtualTimeline* timeline;
        Clock::time_point deadline;
        std::stop_token token;

        // A stopped token or a deadline already reached goes on without suspending.
        bool await_ready() const { return token.stop_requested() || deadline <= timeline->now_; }
        void await_suspend(std::coroutine_handle<> handle) const {
            auto sleeper = std::make_shared<Sleeper>();
            sleeper->handle = handle;
            timeline->sleepers_.emplace(deadline, sleeper);
            // Like the real sleep, a cancelled one resumes from the event loop.
            sleeper->onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
                token, [timeline = timeline, weak = std::weak_ptr<Sleeper>(sleeper)] {
                    // request_stop() runs this callback on its caller's stack, so it only posts
                    // the wake and does not resume the coroutine there.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [timeline, weak] {
                            const std::shared_ptr<Sleeper> sleeper = weak.lock();
                            // The deadline may have woken and released the sleeper before the
                            // posted call ran.
                            if (!sleeper) return;
                            // Found by identity, since several sleepers can share a deadline.
                            std::erase_if(timeline->sleepers_, [&](const auto& entry) { return entry.second == sleeper; });
                            sleeper->wake();
                        },
                        Qt::QueuedConnection);
                });
        }
        void await_resume() const noexcept {}
    };
    // Named: g++ 12 destroys a temporary awaitable of a co_await twice.
    const Wait wait{this, deadline, std::move(token)};
    co_await wait;
}

void VirtualTimeline::settle() {
    // Handling an event can post another, so one turn may not be enough.
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

void VirtualTimeline::advanceTo(long long elapsed) {
    const Clock::time_point limit = start() + std::chrono::milliseconds(elapsed);
    // With sleepers at 100 and 250, advanceTo(200) wakes the first with the clock at 100, then
    // leaves the clock at 200 and the second asleep. The map is looked at afresh each time, as a
    // woken coroutine may sleep again before the limit.
    for (;;) {
        settle();
        if (sleepers_.empty() || sleepers_.begin()->first > limit) break;
        const auto earliest = sleepers_.begin();
        const std::shared_ptr<Sleeper> sleeper = earliest->second;
        now_ = std::max(now_, earliest->first);
        // Removed before the wake, which can add sleepers; the local pointer keeps this one alive.
        sleepers_.erase(earliest);
        sleeper->wake();
    }
    // An earlier time than now leaves the clock where it is.
    now_ = std::max(now_, limit);
}

}  // namespace quarn::test
