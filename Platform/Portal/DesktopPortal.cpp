/*
 * Names the portal's bus objects, predicts the path a request is answered on, and probes for an
 * interface by reading its version.
 */
#include "DesktopPortal.hpp"

#include <QDBusMessage>
#include <QRandomGenerator>

namespace quarn::portal {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";
const QString kRequestInterface = "org.freedesktop.portal.Request";

QString newRequestToken() { return QString("quarn%1").arg(QRandomGenerator::global()->generate()); }

QString requestPath(const QDBusConnection& bus, const QString& token) {
    // The sender's unique name without its ':' and with '_' for '.'.
    QString sender = bus.baseService().mid(1);
    // A unique name of ":1.42" ends up as "1_42", since an object path may not contain dots.
    sender.replace('.', '_');
    return kPath + "/request/" + sender + "/" + token;
}

bool offers(const QDBusConnection& bus, const QString& interface, int timeoutMs) {
    if (!bus.isConnected()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << interface << QStringLiteral("version");
    // A failed or timed-out call comes back as an error message, so both give false; the version's
    // value is not looked at.
    return bus.call(get, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace quarn::portal
