#include "Notifications.hpp"

#include <deque>
#include <optional>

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
        // Their answers can be handled in another order than they were asked,
        // so a notification waits for those posted before it.
        Waiting& waiting = waiting_.emplace_back(Waiting{busSafeText(title), busSafeText(body), std::nullopt});
        auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(methodCall("GetCapabilities")), &context_);
        QObject::connect(asked, &QDBusPendingCallWatcher::finished, &context_, [this, asked, &waiting] {
            asked->deleteLater();
            const QDBusMessage reply = asked->reply();
            waiting.markup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                             reply.arguments().at(0).toStringList().contains("body-markup");
            sendAnswered();
        });
    }

private:
    struct Waiting {
        QString title;
        QString body;
        std::optional<bool> markup;  // set once the capabilities have answered
    };

    // Sends the notifications at the front of the queue whose capabilities
    // have answered, in the order they were posted.
    void sendAnswered() {
        while (!waiting_.empty() && waiting_.front().markup) {
            const Waiting& first = waiting_.front();
            notify(first.title, *first.markup ? escapedMarkup(first.body) : first.body);
            waiting_.pop_front();
        }
    }

    void notify(const QString& title, const QString& body) {
        QDBusMessage call = methodCall("Notify");
        const QVariantMap hints{{"desktop-entry", QStringLiteral("io.quarn.Quarn")}};
        call << QStringLiteral("Quarn") << 0u << QString() << title << body << QStringList() << hints << -1;
        // The reply (the notification's id, or an error) is of no use.
        bus_.send(call);
    }

    QDBusConnection bus_;
    std::deque<Waiting> waiting_;  // posted, not yet sent; a deque keeps references to its elements
    QObject context_;              // owns the pending calls; they go before the queue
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
