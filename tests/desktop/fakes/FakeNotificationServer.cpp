/*
 * Answers desktop notification calls without showing anything, so that a test can read from the
 * call log what an application sent. What it reports as capabilities depends on a flag fixed at
 * construction, and new ids come from a counter that lives as long as the object. Closing a
 * notification also sends a signal back to the application.
 */
#include "FakeNotificationServer.hpp"

#include <QJsonArray>

namespace quarn::fake {

FakeNotificationServer::FakeNotificationServer(QObject* parent, bool bodyMarkup, CallLog& log)
    : QDBusAbstractAdaptor(parent), bodyMarkup_(bodyMarkup), log_(log) {}

QStringList FakeNotificationServer::GetCapabilities() {
    log_.write({{"method", "GetCapabilities"}});
    QStringList capabilities{"body", "actions"};
    if (bodyMarkup_) capabilities << "body-markup";
    return capabilities;
}

uint FakeNotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expire_timeout) {
    // A non-zero replaces_id is returned as it is and leaves the counter alone. On a fresh object,
    // calls with 0, 0 and 1 return 1, 2 and 1. Incrementing first keeps 0, which means "replaces
    // nothing", from being the first id.
    const uint id = replaces_id != 0 ? replaces_id : ++lastId_;
    log_.write({{"method", "Notify"},
                {"app_name", app_name},
                {"replaces_id", static_cast<qint64>(replaces_id)},
                {"app_icon", app_icon},
                {"summary", summary},
                {"body", body},
                {"actions", QJsonArray::fromStringList(actions)},
                {"hints", jsonFromDBus(hints)},
                {"expire_timeout", expire_timeout},
                {"id", static_cast<qint64>(id)}});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
    log_.write({{"method", "CloseNotification"}, {"id", static_cast<qint64>(id)}});
    // In the notification specification, reason 3 stands for a close asked for by this call. The
    // signal goes out for any id, even one Notify never returned.
    emit NotificationClosed(id, 3);
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                     QString& spec_version) {
    vendor = "Quarn tests";
    version = "1";
    spec_version = "1.2";
    return "quarn-fake-notifications";
}

}  // namespace quarn::fake
