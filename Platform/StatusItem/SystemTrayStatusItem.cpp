#include "Platform/StatusItem/SystemTrayStatusItem.hpp"

#include <QGuiApplication>

namespace quarn {

SystemTrayStatusItem::SystemTrayStatusItem(QObject* parent) : StatusItem(parent), tray_(this) {
    hadHost_ = hostAvailable();
    // Qt reports a left click under XEmbed and the host's Activate over D-Bus
    // alike as Trigger; a double click comes after its Trigger and is not
    // a second request.
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit activated();
    });
    // The xcb plugin announces a new tray manager through a signal of its
    // native interface, the one Qt's own tray icon listens to. The interface
    // is a QObject (its first and only base) whose class Qt declares only in
    // its private headers, hence the cast.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(trayWindowChanged()));
    }
}

void SystemTrayStatusItem::setIcon(const QIcon& icon) { tray_.setIcon(icon); }

void SystemTrayStatusItem::setToolTip(const QString& text) { tray_.setToolTip(text); }

void SystemTrayStatusItem::setMenu(QMenu* menu) { tray_.setContextMenu(menu); }

void SystemTrayStatusItem::show() { tray_.show(); }

bool SystemTrayStatusItem::hostAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool SystemTrayStatusItem::isShown() const { return hostAvailable() && tray_.isVisible(); }

QIcon SystemTrayStatusItem::icon() const { return tray_.icon(); }

void SystemTrayStatusItem::trayWindowChanged() {
    const bool hasHost = hostAvailable();
    if (hasHost && !hadHost_) {
        // Qt embeds a visible icon again only when it had embedded it before;
        // showing it anew covers an icon that found no tray at start-up.
        tray_.hide();
        tray_.show();
        emit hostAppeared();
    }
    hadHost_ = hasHost;
}

}  // namespace quarn
