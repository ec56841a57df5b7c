/*
 * Subscribes to the predicted path on construction, so that a Response arriving before wait() is
 * stored and then returned at once. Otherwise wait() runs a nested event loop, which the slots end
 * through waiting_. response_ is never cleared, so one object serves one request.
 */
#include "PortalRequest.hpp"

#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

#include "Platform/Portal/DesktopPortal.hpp"

namespace quarn {

PortalRequest::PortalRequest(const QDBusConnection& bus)
    : bus_(bus), token_(portal::newRequestToken()), path_(portal::requestPath(bus_, token_)) {
    listen(true);
}

PortalRequest::~PortalRequest() { listen(false); }

void PortalRequest::follow(const QString& path) {
    if (path == path_) return;
    // Must come before path_ changes, since listen() disconnects whatever path_ names at that
    // moment.
    listen(false);
    path_ = path;
    listen(true);
}

std::optional<PortalRequest::Response> PortalRequest::wait(std::optional<int> timeoutMs) {
    if (response_) return response_;
    QDBusServiceWatcher portalWatcher(portal::kService, bus_, QDBusServiceWatcher::WatchForUnregistration);
    connect(&portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalRequest::onPortalGone);
    QEventLoop loop;
    // With the loop as its context, the timer cannot fire once wait() has returned.
    if (timeoutMs) QTimer::singleShot(*timeoutMs, &loop, &QEventLoop::quit);
    waiting_ = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    waiting_ = nullptr;
    return response_;
}

void PortalRequest::onResponse(uint code, const QVariantMap& results) {
    if (response_) return;
    response_ = Response{code, results};
    if (waiting_ != nullptr) waiting_->quit();
}

// Leaves response_ empty, so wait() gives nullopt, just as after a timeout.
void PortalRequest::onPortalGone() {
    if (waiting_ != nullptr) waiting_->quit();
}

void PortalRequest::listen(bool on) {
    const char* slot = SLOT(onResponse(uint, QVariantMap));
    if (on)
        bus_.connect(portal::kService, path_, portal::kRequestInterface, "Response", this, slot);
    else
        bus_.disconnect(portal::kService, path_, portal::kRequestInterface, "Response", this, slot);
}

}  // namespace quarn
