// FakeStatusItem: a StatusItem that records what it was given and lets the
// test say when a tray host appears.
#pragma once

#include <QMenu>
#include <QPointer>

#include "Platform/StatusItem/StatusItem.hpp"

namespace quarn::test {

class FakeStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit FakeStatusItem(bool hostAvailable) : host_(hostAvailable) {}

    void setIcon(const QIcon& icon) override { icon_ = icon; }
    void setToolTip(const QString& text) override { toolTip_ = text; }
    void setMenu(QMenu* menu) override { menu_ = menu; }
    void show() override { shown_ += host_ ? 1 : 0; }
    bool hostAvailable() const override { return host_; }
    bool isShown() const override { return host_ && shown_ > 0; }
    QIcon icon() const override { return icon_; }

    // The user left-clicks the item (or the host calls its Activate).
    void activate() { emit activated(); }

    // A tray host starts.
    void startHost() {
        host_ = true;
        emit hostAppeared();
    }

    const QString& toolTip() const { return toolTip_; }
    QMenu* menu() const { return menu_; }
    // How often the item was shown while a host was there.
    int timesShown() const { return shown_; }

private:
    bool host_;
    QIcon icon_;
    QString toolTip_;
    QPointer<QMenu> menu_;
    int shown_ = 0;
};

}  // namespace quarn::test
