#include "FakeFileManager.hpp"

#include <QDBusError>
#include <QJsonArray>

namespace quarn::fake {

FakeFileManager::FakeFileManager(QObject* parent, bool refuse, CallLog& log)
    : QDBusAbstractAdaptor(parent), refuse_(refuse), log_(log) {}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startup_id) {
    record("ShowItems", uris, startup_id);
}

void FakeFileManager::ShowFolders(const QStringList& uris, const QString& startup_id) {
    record("ShowFolders", uris, startup_id);
}

void FakeFileManager::ShowItemProperties(const QStringList& uris, const QString& startup_id) {
    record("ShowItemProperties", uris, startup_id);
}

void FakeFileManager::record(const QString& method, const QStringList& uris, const QString& startupId) {
    log_.write({{"method", method}, {"uris", QJsonArray::fromStringList(uris)}, {"startup_id", startupId}});
    if (refuse_) sendErrorReply(QDBusError::Failed, QStringLiteral("Cannot show these items"));
}

}  // namespace quarn::fake
