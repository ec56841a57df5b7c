// QueueClock: the time source of a SerialQueue's delayed work. The steady clock is
// the real one; ManualQueueClock lets a test move time by hand, so that debouncing
// and back-off can be checked without waiting for them.
//
// Thread safety: both clocks may be read and waited on from any thread;
// ManualQueueClock::advance() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quarn {

class QueueClock {
public:
    // Time since the clock's own epoch (not the calendar).
    using Duration = std::chrono::nanoseconds;

    virtual ~QueueClock() = default;

    [[nodiscard]] virtual Duration now() const = 0;

    // Blocks on `cv` (with `lock` held, as std::condition_variable::wait does)
    // until it is notified or this clock reaches `deadline`; may also return
    // early. Callers re-check their condition after each return.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           Duration deadline) const = 0;

    // The process's steady clock, shared.
    [[nodiscard]] static std::shared_ptr<QueueClock> steady();
};

// A clock that moves only when told to. Starts at 0.
class ManualQueueClock final : public QueueClock {
public:
    [[nodiscard]] Duration now() const override { return Duration(now_.load(std::memory_order_acquire)); }

    // Polls every millisecond of real time: an advance() cannot reach the
    // waiter's condition variable without racing its mutex, and tests need
    // no more precision than that.
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   Duration deadline) const override;

    void advance(Duration by) { now_.fetch_add(by.count(), std::memory_order_acq_rel); }

private:
    // acquire/release: a waiter that sees the new time also sees what the
    // advancing thread wrote before advancing.
    std::atomic<Duration::rep> now_{0};
};

}  // namespace quarn
