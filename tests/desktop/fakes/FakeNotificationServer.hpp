// FakeNotificationServer: org.freedesktop.Notifications as a test needs it.
// It answers GetCapabilities (with "body-markup" or without), takes every
// Notify and logs each call with all its arguments.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>
#include <QVariantMap>

#include "CallLog.hpp"

namespace quarn::fake {

class FakeNotificationServer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    FakeNotificationServer(QObject* parent, bool bodyMarkup, CallLog& log);

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action_key);

private:
    bool bodyMarkup_;
    CallLog& log_;
    uint lastId_ = 0;
};

}  // namespace quarn::fake
