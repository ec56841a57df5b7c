#include "PortalFolderChooser.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>
#include <QWidget>

#include "Platform/Portal/DesktopPortal.hpp"
#include "Platform/Portal/PortalRequest.hpp"

namespace quarn {

namespace {

const QString chooserInterface = "org.freedesktop.portal.FileChooser";
constexpr int askTimeoutMs = 25'000;

// The portal's name for a window: "x11:<id>" under X11, nothing elsewhere.
QString parentWindow(QWidget* parent) {
    if (parent == nullptr || QGuiApplication::platformName() != "xcb") return {};
    return "x11:" + QString::number(parent->window()->winId(), 16);
}

// The local folders among a successful answer's "uris"; 1 (cancelled) and 2
// (ended otherwise) choose nothing.
QStringList foldersOf(const PortalRequest::Response& response) {
    QStringList folders;
    if (response.code != 0) return folders;
    for (const QString& uri : response.results.value("uris").toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile()) folders << url.toLocalFile();
    }
    return folders;
}

}  // namespace

PortalFolderChooser::PortalFolderChooser(const QDBusConnection& bus) : bus_(bus) {}

bool PortalFolderChooser::isAvailable() const { return portal::offers(bus_, chooserInterface, askTimeoutMs); }

std::optional<QStringList> PortalFolderChooser::choose(const FolderChooserOptions& options, QWidget* parent) {
    PortalRequest request(bus_);
    QDBusMessage call =
        QDBusMessage::createMethodCall(portal::kService, portal::kPath, chooserInterface, "OpenFile");
    const QVariantMap chooserOptions{{"handle_token", request.token()},
                                     {"accept_label", options.acceptLabel},
                                     {"modal", true},
                                     {"multiple", options.multiple},
                                     {"directory", true},
                                     // A path of bytes, NUL-terminated: the
                                     // chooser opens at home, not where this
                                     // process happens to run.
                                     {"current_folder", QFile::encodeName(QDir::homePath()) + '\0'}};
    call << parentWindow(parent) << options.message << chooserOptions;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, askTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // Portals older than the request tokens answer on a path of their own.
    request.follow(reply.arguments().at(0).value<QDBusObjectPath>().path());
    // The user takes as long as they like; a portal that goes away never
    // answers, which ends the wait as a cancel.
    const auto response = request.wait(std::nullopt);
    return response ? foldersOf(*response) : QStringList();
}

}  // namespace quarn
