#include "PortalFolderChooser.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>
#include <QWidget>

namespace quarn {

namespace {

const QString portal = "org.freedesktop.portal.Desktop";
const QString portalPath = "/org/freedesktop/portal/desktop";
const QString chooserInterface = "org.freedesktop.portal.FileChooser";
const QString requestInterface = "org.freedesktop.portal.Request";
constexpr int askTimeoutMs = 25'000;

// The portal's name for a window: "x11:<id>" under X11, nothing elsewhere.
QString parentWindow(QWidget* parent) {
    if (parent == nullptr || QGuiApplication::platformName() != "xcb") return {};
    return "x11:" + QString::number(parent->window()->winId(), 16);
}

// The path the portal gives a request made with `token` by `bus` (so that
// its answer can be listened for before the request is made).
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    return portalPath + "/request/" + sender + "/" + token;
}

}  // namespace

PortalFolderChooser::PortalFolderChooser(const QDBusConnection& bus) : bus_(bus) {}

bool PortalFolderChooser::isAvailable() const {
    if (!bus_.isConnected()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(portal, portalPath, "org.freedesktop.DBus.Properties", "Get");
    get << chooserInterface << QStringLiteral("version");
    return bus_.call(get, QDBus::Block, askTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

std::optional<QStringList> PortalFolderChooser::choose(const FolderChooserOptions& options, QWidget* parent) {
    const QString token = QString("quarn%1").arg(QRandomGenerator::global()->generate());
    QString handle = requestPath(bus_, token);
    bus_.connect(portal, handle, requestInterface, "Response", this, SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(portal, portalPath, chooserInterface, "OpenFile");
    const QVariantMap chooserOptions{{"handle_token", token},
                                     {"accept_label", options.acceptLabel},
                                     {"modal", true},
                                     {"multiple", options.multiple},
                                     {"directory", true}};
    call << parentWindow(parent) << options.message << chooserOptions;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, askTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        bus_.disconnect(portal, handle, requestInterface, "Response", this, SLOT(onResponse(uint, QVariantMap)));
        return std::nullopt;
    }
    // Portals older than the request tokens answer on a path of their own.
    const QString given = reply.arguments().at(0).value<QDBusObjectPath>().path();
    if (given != handle) {
        bus_.disconnect(portal, handle, requestInterface, "Response", this, SLOT(onResponse(uint, QVariantMap)));
        handle = given;
        bus_.connect(portal, handle, requestInterface, "Response", this, SLOT(onResponse(uint, QVariantMap)));
    }

    // A portal that goes away never answers: that ends the wait as a cancel.
    QDBusServiceWatcher portalWatcher(portal, bus_, QDBusServiceWatcher::WatchForUnregistration);
    connect(&portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalFolderChooser::onPortalGone);
    QEventLoop loop;
    chosen_.clear();
    waiting_ = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    waiting_ = nullptr;
    bus_.disconnect(portal, handle, requestInterface, "Response", this, SLOT(onResponse(uint, QVariantMap)));
    return chosen_;
}

void PortalFolderChooser::onResponse(uint response, const QVariantMap& results) {
    if (waiting_ == nullptr) return;
    // 0 is success; 1 (cancelled) and 2 (ended otherwise) choose nothing.
    if (response == 0) {
        for (const QString& uri : results.value("uris").toStringList()) {
            const QUrl url(uri);
            if (url.isLocalFile()) chosen_ << url.toLocalFile();
        }
    }
    waiting_->quit();
}

void PortalFolderChooser::onPortalGone() {
    if (waiting_ != nullptr) waiting_->quit();
}

}  // namespace quarn
