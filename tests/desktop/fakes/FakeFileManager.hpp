// FakeFileManager: org.freedesktop.FileManager1, logging each request to show
// items, folders or item properties with the URIs it was given.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>

#include "CallLog.hpp"

namespace quarn::fake {

class FakeFileManager : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    FakeFileManager(QObject* parent, CallLog& log);

public slots:
    void ShowItems(const QStringList& uris, const QString& startup_id);
    void ShowFolders(const QStringList& uris, const QString& startup_id);
    void ShowItemProperties(const QStringList& uris, const QString& startup_id);

private:
    void record(const QString& method, const QStringList& uris, const QString& startupId);

    CallLog& log_;
};

}  // namespace quarn::fake
