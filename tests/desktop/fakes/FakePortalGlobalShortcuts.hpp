// FakePortalGlobalShortcuts: the GlobalShortcuts interface of
// org.freedesktop.portal.Desktop. CreateSession and BindShortcuts log their
// arguments and answer, as the portal does, with a Response signal on the
// request's object after the reply: CreateSession with the session's handle,
// BindShortcuts with the shortcuts bound, or, with --refuse-bind, with the
// response 2 (the user or the desktop refused). With --bad-session the
// answer to CreateSession has no session handle. The control interface
// io.quarn.test.GlobalShortcuts (Activate) emits Activated for the sessions
// that bound a shortcut id, as a press of its trigger does.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QVariantMap>

#include "CallLog.hpp"
#include "Platform/Portal/PortalShortcut.hpp"

namespace quarn::fake {

class FakePortalGlobalShortcuts : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    FakePortalGlobalShortcuts(QObject* parent, bool refuseBind, bool badSession, CallLog& log);

    uint version() const { return 1; }
    // Emits Activated for every session that bound `shortcutID`.
    void activate(const QString& shortcutID);

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message);
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session_handle, const QList<quarn::PortalShortcut>& shortcuts,
                                  const QString& parent_window, const QVariantMap& options, const QDBusMessage& message);

signals:
    void Activated(const QDBusObjectPath& session_handle, const QString& shortcut_id, qulonglong timestamp,
                   const QVariantMap& options);

private:
    bool refuseBind_;
    bool badSession_;
    CallLog& log_;
    QMap<QString, QStringList> bound_;  // session path -> shortcut ids
};

class FakeGlobalShortcutsControl : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.quarn.test.GlobalShortcuts")

public:
    FakeGlobalShortcutsControl(QObject* parent, FakePortalGlobalShortcuts& shortcuts);

public slots:
    void Activate(const QString& shortcut_id) { shortcuts_.activate(shortcut_id); }

private:
    FakePortalGlobalShortcuts& shortcuts_;
};

}  // namespace quarn::fake
