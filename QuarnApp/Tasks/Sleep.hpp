// Sleep: a wait on the monotonic clock for main tasks that ends early, at the
// next turn of the event loop, when its stop token is cancelled.
//
//   if (co_await Tasks::sleep(120ms, token) == Tasks::SleepEnd::Cancelled) co_return;
//
// Thread safety: awaited on the main thread; the token may be cancelled from
// any thread.
#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>
#include <functional>

class QTimer;

namespace quarn::Tasks {

enum class SleepEnd {
    Elapsed,    // the whole time passed
    Cancelled,  // the token was cancelled first (or before the sleep began)
};

// The awaitable of sleep(). One await per object.
class CancellableSleep {
public:
    CancellableSleep(std::chrono::milliseconds duration, std::stop_token token);
    ~CancellableSleep();
    // Movable until awaited (the compiler may move the awaiter into the
    // coroutine's frame); never after.
    CancellableSleep(CancellableSleep&& other) noexcept;
    CancellableSleep& operator=(CancellableSleep&&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    SleepEnd await_resume() const noexcept;

private:
    struct State;

    std::chrono::milliseconds duration_;
    std::stop_token token_;
    std::shared_ptr<State> state_;
    QTimer* timer_ = nullptr;  // the awaiter's; deleted later, as it may be the one resuming
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// Sleeps `duration` on the main thread's event loop (Qt timers run on the
// monotonic clock), or less when `token` is cancelled.
[[nodiscard]] inline CancellableSleep sleep(std::chrono::milliseconds duration, std::stop_token token = {}) {
    return {duration, std::move(token)};
}

}  // namespace quarn::Tasks
