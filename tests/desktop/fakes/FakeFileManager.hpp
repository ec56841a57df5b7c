// FakeFileManager: org.freedesktop.FileManager1, logging each request to show
// items, folders or item properties with the URIs it was given. A refusing
// one answers every request with the error
// org.freedesktop.DBus.Error.Failed "Cannot show these items", as a file
// manager does for a URI it cannot reach.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QStringList>

#include "CallLog.hpp"

namespace quarn::fake {

class FakeFileManager : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    FakeFileManager(QObject* parent, bool refuse, CallLog& log);

public slots:
    void ShowItems(const QStringList& uris, const QString& startup_id, const QDBusMessage& message);
    void ShowFolders(const QStringList& uris, const QString& startup_id, const QDBusMessage& message);
    void ShowItemProperties(const QStringList& uris, const QString& startup_id, const QDBusMessage& message);

private:
    void record(const QString& method, const QStringList& uris, const QString& startupId, const QDBusMessage& message);

    bool refuse_;
    CallLog& log_;
};

}  // namespace quarn::fake
