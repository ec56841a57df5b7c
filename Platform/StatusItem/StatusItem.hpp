// StatusItem: the application's item in the desktop's tray (the stand-in for
// the platform's status-bar item).
//
// The tray is hosted by the desktop: over D-Bus (StatusNotifierItem, where a
// watcher with a registered host is on the session bus) or through XEmbed
// under X11. There may be no host at all; the item then waits, and
// hostAppeared() says when one comes.
//
// Thread safety: main thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;

namespace quarn {

class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setIcon(const QIcon& icon) = 0;
    // The text shown on hover, and the item's accessible description.
    virtual void setToolTip(const QString& text) = 0;
    // The menu the item opens. Requires: `menu` outlives the item.
    virtual void setMenu(QMenu* menu) = 0;
    // Puts the item into the tray, now or as soon as a host appears.
    virtual void show() = 0;
    // Whether a tray host is there to show the item.
    [[nodiscard]] virtual bool hostAvailable() const = 0;
    // Whether the item is in a tray now: a host is there and the item shown.
    [[nodiscard]] virtual bool isShown() const = 0;
    // The icon last set (null before any).
    [[nodiscard]] virtual QIcon icon() const = 0;

signals:
    // A tray host appeared after having been absent.
    void hostAppeared();
    // The user asked for the item's main action: a left click on the icon
    // (XEmbed) or the host's Activate (StatusNotifierItem). The menu opens on
    // the right click by itself and does not emit this.
    void activated();
};

}  // namespace quarn
