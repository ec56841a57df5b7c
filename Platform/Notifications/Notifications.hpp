// Notifications: the desktop's notifications, as plain alerts shown at once.
//
// makeDesktopNotifications() speaks the freedesktop notification protocol
// (org.freedesktop.Notifications.Notify) on a D-Bus connection: app name
// "Quarn", the hint desktop-entry "io.quarn.Quarn", and replaces_id 0, so that
// no notification replaces another. Bodies are plain text: where the server
// lists "body-markup" among its capabilities, '&', '<' and '>' are escaped.
// Texts reach the bus as valid UTF-8: what cannot be sent (an unpaired
// surrogate, a NUL character) becomes U+FFFD.
//
// Tests use tests/desktop/FakeNotifications.hpp, or the fake notification
// server of the desktop session.
//
// Thread safety: main thread only; replies are handled in its event loop.
#pragma once

#include <memory>

#include <QDBusConnection>
#include <QString>

namespace quarn {

class Notifications {
public:
    virtual ~Notifications() = default;

    // Whether a notification can be delivered now: iff the bus is connected
    // and the notification service has an owner or can be activated.
    [[nodiscard]] virtual bool canDeliver() const = 0;

    // Shows `title` and `body`. Returns at once; delivery happens later in the
    // event loop, in the order of posting. Failures are silent: without a bus
    // or a server, or when the server refuses, nothing is shown and nothing is
    // reported.
    virtual void post(const QString& title, const QString& body) = 0;
};

// Default: the session bus.
[[nodiscard]] std::unique_ptr<Notifications> makeDesktopNotifications(
    const QDBusConnection& bus = QDBusConnection::sessionBus());

// `text` with what D-Bus cannot carry (unpaired surrogates, NUL) replaced by U+FFFD.
[[nodiscard]] QString busSafeText(const QString& text);

}  // namespace quarn
