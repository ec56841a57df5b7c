/*
 * Stands in for the desktop's global shortcuts, with switches for a refused binding and for a
 * malformed session answer. A client creates a session, binds shortcut ids to it and learns both
 * outcomes through signals on request paths, not through the return values. Accepted ids are kept
 * per session path, and a simulated key press looks them up there to decide which sessions get a
 * signal.
 */
#include "FakePortalGlobalShortcuts.hpp"

#include <QDBusConnection>
#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

namespace quarn::fake {

namespace {

// The path of a request or session object the portal makes for `message`'s
// sender with `token`.
QString objectPath(const QDBusMessage& message, const QString& kind, const QString& token) {
    // The unique bus name loses its leading colon and its dots become underscores, as a colon or a
    // dot is not allowed in an object path: ":1.42" becomes "1_42".
    QString sender = message.service().mid(1);
    sender.replace('.', '_');
    return "/org/freedesktop/portal/desktop/" + kind + "/" + sender + "/" + (token.isEmpty() ? QStringLiteral("t") : token);
}

// Sends Response(code, results) on `request` once the current call is answered.
void respondLater(QObject* context, const QString& request, uint code, const QVariantMap& results) {
    // A zero timer fires only when control is back in the event loop, after the slot has returned
    // its request path. The values are captured by copy because the caller's locals are gone by
    // then.
    QTimer::singleShot(0, context, [request, code, results] {
        QDBusMessage response = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        response << code << results;
        QDBusConnection::sessionBus().send(response);
    });
}

}  // namespace

FakePortalGlobalShortcuts::FakePortalGlobalShortcuts(QObject* parent, bool refuseBind, bool badSession, CallLog& log)
    : QDBusAbstractAdaptor(parent), refuseBind_(refuseBind), badSession_(badSession), log_(log) {
    // Qt D-Bus can hand a list of custom structs to a slot only once their types are registered,
    // so this happens before the object serves a call.
    registerPortalShortcutTypes();
}

QDBusObjectPath FakePortalGlobalShortcuts::CreateSession(const QVariantMap& options, const QDBusMessage& message) {
    log_.write({{"method", "CreateSession"}, {"options", jsonFromDBus(options)}});
    const QString request = objectPath(message, "request", options.value("handle_token").toString());
    const QString session = objectPath(message, "session", options.value("session_handle_token").toString());
    // Even the bad answer carries the success code 0. Only the results differ: a number under
    // "session" in place of a path under "session_handle", so a client has to check the results as
    // well as the code.
    respondLater(this, request, 0, badSession_ ? QVariantMap{{"session", 7}} : QVariantMap{{"session_handle", session}});
    return QDBusObjectPath(request);
}

QDBusObjectPath FakePortalGlobalShortcuts::BindShortcuts(const QDBusObjectPath& session_handle,
                                                         const QList<PortalShortcut>& shortcuts,
                                                         const QString& parent_window, const QVariantMap& options,
                                                         const QDBusMessage& message) {
    QJsonArray logged;
    for (const PortalShortcut& shortcut : shortcuts)
        logged.append(QJsonObject{{"id", shortcut.id}, {"properties", jsonFromDBus(shortcut.properties)}});
    log_.write({{"method", "BindShortcuts"},
                {"session_handle", session_handle.path()},
                {"shortcuts", logged},
                {"parent_window", parent_window},
                {"options", jsonFromDBus(options)}});
    const QString request = objectPath(message, "request", options.value("handle_token").toString());
    // A refusal stores nothing, so a later activate finds no session for these ids. An accepted
    // call appends to what the session already has, and an earlier binding stays in force.
    if (refuseBind_) {
        respondLater(this, request, 2, {});
    } else {
        for (const PortalShortcut& shortcut : shortcuts) bound_[session_handle.path()] << shortcut.id;
        respondLater(this, request, 0, {});
    }
    return QDBusObjectPath(request);
}

void FakePortalGlobalShortcuts::activate(const QString& shortcutID) {
    // A session gets one signal even if it bound the id twice, since contains only asks whether it
    // is there. The timestamp keeps the low 32 bits of the milliseconds and so starts again from 0
    // about every 49.7 days.
    for (auto session = bound_.cbegin(); session != bound_.cend(); ++session)
        if (session.value().contains(shortcutID))
            emit Activated(QDBusObjectPath(session.key()), shortcutID,
                           static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch() & 0xffffffff), {});
}

FakeGlobalShortcutsControl::FakeGlobalShortcutsControl(QObject* parent, FakePortalGlobalShortcuts& shortcuts)
    : QDBusAbstractAdaptor(parent), shortcuts_(shortcuts) {}

}  // namespace quarn::fake
