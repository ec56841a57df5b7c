// FakeStatusWatcher: org.kde.StatusNotifierWatcher with a registered host of
// its own, the tray of desktops that show status-notifier items over D-Bus.
//
// As a desktop's tray does, it reads every registered item: the item's
// properties (org.kde.StatusNotifierItem) and its menu over the item's
// com.canonical.dbusmenu interface (AboutToShow, then GetLayout), again
// whenever the item says they changed. It logs the registration, the
// properties ("item"), the menu layout ("menu") and the item's going away.
// With `host` false it is a watcher without a host, as on a desktop whose
// tray has not started.
//
// The control interface io.quarn.test.Watcher clicks a menu entry
// (ClickMenuItem(service, id)), as a user choosing it in the tray's menu, and
// activates an item (ActivateItem(service)), as a user's left click on it.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QStringList>

#include "CallLog.hpp"

namespace quarn::fake {

class FakeStatusWatcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    FakeStatusWatcher(QObject* parent, bool host, CallLog& log);

    QStringList registeredItems() const;
    bool isHostRegistered() const { return host_; }
    int protocolVersion() const { return 0; }

    // Sends the "clicked" event for menu entry `id` of the item that `name`
    // owns (its well-known or unique bus name; "" for the only item).
    void clickMenuItem(const QString& name, int id);
    // Calls Activate(0, 0) on the item that `name` owns ("" for the only item).
    void activateItem(const QString& name);

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private slots:
    void readItem(const QString& service);
    void readMenu(const QString& service);
    void dropItem(const QString& service);
    // A signal of an item or its menu; its sender is the item's owner.
    void onItemChanged(const QDBusMessage& signal);
    void onMenuChanged(const QDBusMessage& signal);

private:
    // The unique bus name of the item's owner that `name` stands for.
    QString ownerOf(const QString& name) const;

    struct Item {
        QString path;      // the item's object path
        QString menuPath;  // its menu's object path, once read
    };

    bool host_;
    CallLog& log_;
    QMap<QString, Item> items_;  // by the unique bus name of the item's owner
    QDBusServiceWatcher owners_;
};

class FakeStatusWatcherControl : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.quarn.test.Watcher")

public:
    FakeStatusWatcherControl(QObject* parent, FakeStatusWatcher& watcher);

public slots:
    void ClickMenuItem(const QString& service, int id);
    void ActivateItem(const QString& service);

private:
    FakeStatusWatcher& watcher_;
};

}  // namespace quarn::fake
