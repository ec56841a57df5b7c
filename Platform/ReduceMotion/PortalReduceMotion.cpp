#include "PortalReduceMotion.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include "Platform/Portal/DesktopPortal.hpp"

namespace quarn {

namespace {

using portal::kPath;
using portal::kService;
const QString settingsInterface = "org.freedesktop.portal.Settings";
const QString gnomeInterface = "org.gnome.desktop.interface";
const QString gnomeKey = "enable-animations";
const QString kdeGroup = "org.kde.kdeglobals.KDE";
const QString kdeKey = "AnimationDurationFactor";

// Portals differ in how deep they wrap a value in variants.
QVariant unwrapped(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

// A Boolean, or its spelling as text; nullopt for anything else.
std::optional<bool> booleanOf(const QVariant& value) {
    if (value.userType() == QMetaType::Bool) return value.toBool();
    if (value.userType() == QMetaType::QString) {
        if (value.toString() == "true") return true;
        if (value.toString() == "false") return false;
    }
    return std::nullopt;
}

// A number, or its spelling as text (KDE's settings are texts); nullopt otherwise.
std::optional<double> numberOf(const QVariant& value) {
    bool ok = false;
    const double number = value.userType() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok)
                                                                 : value.toDouble(&ok);
    if (!ok || value.userType() == QMetaType::Bool) return std::nullopt;
    return number;
}

}  // namespace

PortalReduceMotion::PortalReduceMotion(const QDBusConnection& bus) : bus_(bus) {
    if (!bus_.isConnected()) {
        settled_ = true;
        return;
    }
    // Subscribed before the first reading, so that no change falls between them.
    // The slot's argument types are found by their names, which a type has
    // only once registered: without this, a process whose first use of
    // QDBusVariant is here subscribes to nothing.
    qRegisterMetaType<QDBusVariant>();
    bus_.connect(kService, kPath, settingsInterface, "SettingChanged", this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readAll();
}

bool PortalReduceMotion::isOn() const {
    return animationsEnabled_ == false || animationDurationFactor_ == 0.0;
}

void PortalReduceMotion::readAll() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, settingsInterface, "ReadAll");
    call << QStringList{gnomeInterface, kdeGroup};
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        const bool wasOn = isOn();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().at(0).userType() == qMetaTypeId<QDBusArgument>()) {
            QMap<QString, QVariantMap> settings;
            reply.arguments().at(0).value<QDBusArgument>() >> settings;
            for (auto group = settings.constBegin(); group != settings.constEnd(); ++group) {
                for (auto entry = group->constBegin(); entry != group->constEnd(); ++entry)
                    take(group.key(), entry.key(), entry.value());
            }
        }
        settled_ = true;
        update(wasOn);
    });
}

bool PortalReduceMotion::take(const QString& nameSpace, const QString& key, const QVariant& value) {
    if (nameSpace == gnomeInterface && key == gnomeKey) {
        animationsEnabled_ = booleanOf(unwrapped(value));
        return true;
    }
    if (nameSpace == kdeGroup && key == kdeKey) {
        animationDurationFactor_ = numberOf(unwrapped(value));
        return true;
    }
    return false;
}

void PortalReduceMotion::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    const bool wasOn = isOn();
    if (take(nameSpace, key, value.variant())) update(wasOn);
}

void PortalReduceMotion::update(bool wasOn) {
    if (isOn() != wasOn) emit changed(isOn());
}

}  // namespace quarn
