// SystemTrayStatusItem: the StatusItem of the desktop, over QSystemTrayIcon.
//
// Qt speaks both tray protocols. Under X11 it follows the tray's manager
// selection and embeds the icon again whenever a tray appears; this class
// listens to the same change to report hostAppeared().
//
// Thread safety: main thread only.
#pragma once

#include <QSystemTrayIcon>

#include "Platform/StatusItem/StatusItem.hpp"

namespace quarn {

class SystemTrayStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit SystemTrayStatusItem(QObject* parent = nullptr);

    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    void setMenu(QMenu* menu) override;
    void show() override;
    [[nodiscard]] bool hostAvailable() const override;
    [[nodiscard]] bool isShown() const override;
    [[nodiscard]] QIcon icon() const override;

private slots:
    void trayWindowChanged();

private:
    QSystemTrayIcon tray_;
    bool hadHost_ = false;
};

}  // namespace quarn
