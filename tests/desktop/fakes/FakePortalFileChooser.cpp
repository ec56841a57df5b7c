/*
 * Plays a file chooser whose user has decided beforehand: the call is logged, a request path is
 * returned at once, and the outcome follows as a signal on that path. The list given at
 * construction answers every call.
 */
#include "FakePortalFileChooser.hpp"

#include <QDBusConnection>
#include <QTimer>

namespace quarn::fake {

FakePortalFileChooser::FakePortalFileChooser(QObject* parent, QStringList chosen, CallLog& log)
    : QDBusAbstractAdaptor(parent), chosen_(std::move(chosen)), log_(log) {}

QDBusObjectPath FakePortalFileChooser::OpenFile(const QString& parent_window, const QString& title,
                                                const QVariantMap& options, const QDBusMessage& message) {
    log_.write({{"method", "OpenFile"},
                {"parent_window", parent_window},
                {"title", title},
                {"options", jsonFromDBus(options)}});
    // A caller can work out this path beforehand and subscribe before it calls. Sender ":1.42"
    // with token "abc" gives a path ending in "request/1_42/abc".
    QString sender = message.service().mid(1);
    sender.replace('.', '_');
    const QString token = options.value("handle_token").toString();
    const QString handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                           (token.isEmpty() ? QStringLiteral("t") : token);
    // The answer comes after the reply, as from a chooser the user closes.
    QTimer::singleShot(0, this, [this, handle] {
        QDBusMessage response = QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
        const uint cancelled = 1;
        // The code is 0 with the chosen URIs, or 1 with an empty "uris" list. Both branches are
        // uint, so the signal's signature stays the same.
        response << (chosen_.isEmpty() ? cancelled : 0u) << QVariantMap{{"uris", chosen_}};
        QDBusConnection::sessionBus().send(response);
    });
    return QDBusObjectPath(handle);
}

}  // namespace quarn::fake
