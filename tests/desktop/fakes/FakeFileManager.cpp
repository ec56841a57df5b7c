#include "FakeFileManager.hpp"

#include <QJsonArray>

namespace quarn::fake {

FakeFileManager::FakeFileManager(QObject* parent, CallLog& log) : QDBusAbstractAdaptor(parent), log_(log) {}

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
}

}  // namespace quarn::fake
