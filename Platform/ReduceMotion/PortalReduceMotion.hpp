// PortalReduceMotion: ReduceMotion over the desktop portal's settings (see
// ReduceMotion.hpp). Made by makePortalReduceMotion().
//
// Thread safety: main thread only.
#pragma once

#include <optional>

#include <QDBusVariant>

#include "ReduceMotion.hpp"

namespace quarn {

class PortalReduceMotion final : public ReduceMotion {
    Q_OBJECT

public:
    explicit PortalReduceMotion(const QDBusConnection& bus);

    bool isOn() const override;
    bool hasSettled() const override { return settled_; }

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void readAll();
    // Takes one setting; gives whether it was one of ours.
    bool take(const QString& nameSpace, const QString& key, const QVariant& value);
    void update(bool wasOn);

    QDBusConnection bus_;
    bool settled_ = false;
    std::optional<bool> animationsEnabled_;          // GNOME
    std::optional<double> animationDurationFactor_;  // KDE
};

}  // namespace quarn
