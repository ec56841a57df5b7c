// DesktopPortal: what every client of the desktop portal
// (org.freedesktop.portal.Desktop) shares: the portal's bus name and object,
// the Request interface that carries the answers to its requests, and the
// naming of those requests.
//
// Thread safety: the functions may be called from any thread; each call to
// the bus blocks only the calling thread.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace quarn::portal {

extern const QString kService;           // "org.freedesktop.portal.Desktop"
extern const QString kPath;              // "/org/freedesktop/portal/desktop"
extern const QString kRequestInterface;  // "org.freedesktop.portal.Request"

// A fresh token for a request's or a session's handle ("quarn" and a random
// number).
[[nodiscard]] QString newRequestToken();

// The path the portal gives a request made by `bus` with `token`, so that its
// Response can be listened for before the request is made.
[[nodiscard]] QString requestPath(const QDBusConnection& bus, const QString& token);

// Whether the portal on `bus` offers `interface` (it answers for the
// interface's version within `timeoutMs`). False when `bus` is not connected.
[[nodiscard]] bool offers(const QDBusConnection& bus, const QString& interface, int timeoutMs);

}  // namespace quarn::portal
