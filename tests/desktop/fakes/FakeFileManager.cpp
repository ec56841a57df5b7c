/*
 * Serves three file manager requests over D-Bus, all passing through record(), which logs the
 * request first and then, in a refusing fake, answers with an error. A refused request therefore
 * still appears in the log.
 */
#include "FakeFileManager.hpp"

#include <QDBusConnection>
#include <QDBusError>
#include <QJsonArray>

namespace quarn::fake {

// Keeps a reference to `log`, which must outlive this adaptor.
FakeFileManager::FakeFileManager(QObject* parent, bool refuse, CallLog& log)
    : QDBusAbstractAdaptor(parent), refuse_(refuse), log_(log) {}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startup_id, const QDBusMessage& message) {
    record("ShowItems", uris, startup_id, message);
}

void FakeFileManager::ShowFolders(const QStringList& uris, const QString& startup_id, const QDBusMessage& message) {
    record("ShowFolders", uris, startup_id, message);
}

void FakeFileManager::ShowItemProperties(const QStringList& uris, const QString& startup_id,
                                         const QDBusMessage& message) {
    record("ShowItemProperties", uris, startup_id, message);
}

void FakeFileManager::record(const QString& method, const QStringList& uris, const QString& startupId,
                             const QDBusMessage& message) {
    log_.write({{"method", method}, {"uris", QJsonArray::fromStringList(uris)}, {"startup_id", startupId}});
    if (!refuse_) return;
    // Stops Qt from sending its automatic empty reply when the slot returns, which the caller
    // would take for success; the error sent next is then the only answer.
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(
        message.createErrorReply(QDBusError::Failed, QStringLiteral("Cannot show these items")));
}

}  // namespace quarn::fake
