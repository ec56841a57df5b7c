// ReduceMotion: the desktop's accessibility switch that asks applications to
// keep their animations still.
//
// makePortalReduceMotion() reads it from the desktop portal's settings
// (org.freedesktop.portal.Settings): it is on when GNOME's
// org.gnome.desktop.interface enable-animations is false, or KDE's animation
// duration factor (org.kde.kdeglobals.KDE AnimationDurationFactor) is 0. The
// settings are read once, asynchronously, and kept current through the
// portal's SettingChanged signal. Until the portal answers, and when nothing
// answers, it is off. Tests use tests/desktop/FakeReduceMotion.hpp.
//
// Thread safety: main thread only.
#pragma once

#include <memory>

#include <QDBusConnection>
#include <QObject>

namespace quarn {

class ReduceMotion : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether animations should stand still.
    [[nodiscard]] virtual bool isOn() const = 0;

    // Whether the first reading has ended, with an answer or without one.
    [[nodiscard]] virtual bool hasSettled() const = 0;

signals:
    // isOn() changed to `on`.
    void changed(bool on);
};

// Default: the session bus.
[[nodiscard]] std::unique_ptr<ReduceMotion> makePortalReduceMotion(
    const QDBusConnection& bus = QDBusConnection::sessionBus());

}  // namespace quarn
