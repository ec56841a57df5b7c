/*
 * Calls the rebuild callback at once while the timer is idle, and otherwise sets a flag that the
 * timeout turns into one more run.
 */
#include "QuarnApp/Shell/MenuRebuilds.hpp"

namespace quarn {

MenuRebuilds::MenuRebuilds(std::function<void()> rebuild, QObject* parent)
    : QObject(parent), rebuild_(std::move(rebuild)) {
    window_.setSingleShot(true);
    window_.setInterval(kWindow);
    window_.setTimerType(Qt::PreciseTimer);
    connect(&window_, &QTimer::timeout, this, [this] {
        if (!pending_) return;
        pending_ = false;
        run();
    });
}

void MenuRebuilds::request() {
    if (window_.isActive()) {
        pending_ = true;
        return;
    }
    run();
}

void MenuRebuilds::run() {
    ++count_;
    // Started before the callback, so a request() made inside it is only marked pending.
    window_.start();
    rebuild_();
}

}  // namespace quarn
