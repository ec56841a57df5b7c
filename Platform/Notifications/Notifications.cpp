#include "Notifications.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace quarn {

namespace {

const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, service, method);
}

QString escapedMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') escaped += QStringLiteral("&amp;");
        else if (c == u'<') escaped += QStringLiteral("&lt;");
        else if (c == u'>') escaped += QStringLiteral("&gt;");
        else escaped += c;
    }
    return escaped;
}

class DesktopNotifications final : public Notifications {
public:
    explicit DesktopNotifications(const QDBusConnection& bus) : bus_(bus) {}

    bool canDeliver() const override {
        if (!bus_.isConnected()) return false;
        QDBusConnectionInterface* daemon = bus_.interface();
        return daemon->isServiceRegistered(service).value() ||
               daemon->activatableServiceNames().value().contains(service);
    }

    void post(const QString& title, const QString& body) override {
        if (!canDeliver()) return;
        // The server's capabilities decide how the body is sent; they are asked
        // every time, because the server may have been replaced meanwhile.
        auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(methodCall("GetCapabilities")), &context_);
        QObject::connect(asked, &QDBusPendingCallWatcher::finished, &context_,
                         [this, asked, title = busSafeText(title), body = busSafeText(body)] {
                             asked->deleteLater();
                             const QDBusMessage reply = asked->reply();
                             const bool markup = reply.type() == QDBusMessage::ReplyMessage &&
                                                 !reply.arguments().isEmpty() &&
                                                 reply.arguments().at(0).toStringList().contains("body-markup");
                             notify(title, markup ? escapedMarkup(body) : body);
                         });
    }

private:
    void notify(const QString& title, const QString& body) {
        QDBusMessage call = methodCall("Notify");
        const QVariantMap hints{{"desktop-entry", QStringLiteral("io.quarn.Quarn")}};
        call << QStringLiteral("Quarn") << 0u << QString() << title << body << QStringList() << hints << -1;
        // The reply (the notification's id, or an error) is of no use.
        bus_.send(call);
    }

    QDBusConnection bus_;
    QObject context_;  // owns the pending calls; they go with this object
};

}  // namespace

QString busSafeText(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += text.at(++i);
        } else if (c.isSurrogate() || c.isNull()) {
            safe += QChar::ReplacementCharacter;
        } else {
            safe += c;
        }
    }
    return safe;
}

std::unique_ptr<Notifications> makeDesktopNotifications(const QDBusConnection& bus) {
    return std::make_unique<DesktopNotifications>(bus);
}

}  // namespace quarn
