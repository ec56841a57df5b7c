// PortalHotKeyRegistrar: global key combinations through the desktop portal's
// GlobalShortcuts interface (org.freedesktop.portal.GlobalShortcuts), for
// Wayland sessions, where no client may grab keys.
//
// Invariants:
//  1. Each registration has a portal session of its own (CreateSession) with
//     one shortcut bound (BindShortcuts), the combination as its preferred
//     trigger ("ALT+space"). It succeeds when the session exists and the bind
//     request has been accepted; the portal may still ask the user, and a
//     refusal that comes later (a Response other than 0) is reported to the
//     refusal handler and ends the session.
//  2. A reply of any other shape, or none within 25 s or before the portal
//     leaves the bus, is a refusal (`taken`).
//  3. The portal's Activated signal for a registration's session and shortcut
//     is its press, with the portal's timestamp; while suspended, none is.
//  4. Unregistering closes the session.
//
// Thread safety: main thread only. registerKey() waits for the session in a
// local event loop that handles no user input.
#pragma once

#include <map>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include "Platform/HotKey/HotKeyRegistrar.hpp"

class QDBusMessage;

namespace quarn {

class PortalHotKeyRegistrar final : public QObject, public HotKeyRegistrar {
    Q_OBJECT

public:
    explicit PortalHotKeyRegistrar(const QDBusConnection& bus);
    ~PortalHotKeyRegistrar() override;

    // Whether a portal on `bus` offers GlobalShortcuts.
    [[nodiscard]] static bool isAvailable(const QDBusConnection& bus);

    std::optional<HotKeyRefusal> registerKey(std::uint32_t id, std::uint16_t keyCode,
                                             std::uint32_t modifiers) override;
    void unregisterKey(std::uint32_t id) override;
    void setSuspended(bool suspended) override { suspended_ = suspended; }

    // The portal's trigger text for a combination: "CTRL", "ALT", "SHIFT" and
    // "LOGO" as held, then the key's XKB name on a US layout, joined with "+";
    // empty when the key has none.
    [[nodiscard]] static QString trigger(std::uint16_t keyCode, std::uint32_t modifiers);

private slots:
    void onBindResponse(uint response, const QVariantMap& results, const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);

private:
    std::optional<QString> createSession();
    bool bind(std::uint32_t id, const QString& session, const QString& trigger);
    void closeSession(const QString& session);

    QDBusConnection bus_;
    bool suspended_ = false;
    std::map<std::uint32_t, QString> sessions_;       // id -> session path
    std::map<QString, std::uint32_t> pendingBinds_;   // bind request path -> id
};

}  // namespace quarn
