#include "QuarnApp/Tasks/Sleep.hpp"

#include <QTimer>
#include <QtGlobal>

namespace quarn::Tasks {

// Shared by the awaiter and the events it posted; touched on the main thread
// only.
struct CancellableSleep::State {
    std::coroutine_handle<> handle;
    bool ended = false;
    SleepEnd end = SleepEnd::Cancelled;

    void finish(SleepEnd how) {
        if (ended) return;
        ended = true;
        end = how;
        handle.resume();
    }
};

CancellableSleep::CancellableSleep(std::chrono::milliseconds duration, std::stop_token token)
    : duration_(duration), token_(std::move(token)), state_(std::make_shared<State>()) {}

CancellableSleep::CancellableSleep(CancellableSleep&& other) noexcept
    : duration_(other.duration_), token_(std::move(other.token_)), state_(std::move(other.state_)) {
    Q_ASSERT(other.timer_ == nullptr);
}

CancellableSleep::~CancellableSleep() {
    // First the stop callback: its destructor waits for a callback running on
    // another thread, which may still be posting to the timer.
    onStop_.reset();
    if (timer_ != nullptr) {
        timer_->stop();
        timer_->deleteLater();
    }
}

bool CancellableSleep::await_ready() const noexcept {
    if (token_.stop_requested()) return true;
    return duration_.count() <= 0;
}

void CancellableSleep::await_suspend(std::coroutine_handle<> handle) {
    state_->handle = handle;
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [state = state_] { state->finish(SleepEnd::Elapsed); });
    timer_->start(duration_);
    // The token may be cancelled on any thread, or right here on this one
    // inside request_stop(): either way the coroutine resumes from the event
    // loop, never from inside the canceller.
    onStop_.emplace(token_, std::function<void()>([timer = timer_, state = state_] {
                        QMetaObject::invokeMethod(
                            timer, [state] { state->finish(SleepEnd::Cancelled); }, Qt::QueuedConnection);
                    }));
}

SleepEnd CancellableSleep::await_resume() const noexcept {
    if (!state_->ended) return token_.stop_requested() ? SleepEnd::Cancelled : SleepEnd::Elapsed;
    return state_->end;
}

}  // namespace quarn::Tasks
