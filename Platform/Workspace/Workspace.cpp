#include "Workspace.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace quarn {

namespace {

const QString fileManager = "org.freedesktop.FileManager1";

bool isRunnableType(const QMimeType& type) {
    static const QStringList runnable{"application/x-executable", "application/x-sharedlib",
                                      "application/x-desktop", "application/x-shellscript"};
    for (const QString& name : runnable) {
        if (type.inherits(name)) return true;
    }
    return false;
}

// Hands `path` to the desktop's opener. The path is absolute, so it can never
// be read as an option.
bool startOpener(const QString& path) { return QProcess::startDetached("xdg-open", {path}); }

class DesktopWorkspace final : public Workspace {
public:
    explicit DesktopWorkspace(const QDBusConnection& bus) : bus_(bus) {}

    OpenResult open(const QString& path) override {
        const QFileInfo file(path);
        if (!file.exists()) return OpenResult::failed;
        if (file.isDir()) return openFolder(path) ? OpenResult::opened : OpenResult::failed;
        if (couldRun(path)) return reveal(path) ? OpenResult::revealedInstead : OpenResult::failed;
        return startOpener(file.absoluteFilePath()) ? OpenResult::opened : OpenResult::failed;
    }

    bool reveal(const QString& path) override {
        const QFileInfo file(path);
        if (!hasFileManager()) return openFolder(file.absolutePath());
        QDBusMessage call = QDBusMessage::createMethodCall(fileManager, "/org/freedesktop/FileManager1",
                                                           fileManager, "ShowItems");
        call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
        return bus_.send(call);
    }

    bool openFolder(const QString& path) override {
        const QFileInfo folder(path);
        return folder.isDir() && startOpener(folder.absoluteFilePath());
    }

private:
    bool hasFileManager() const {
        if (!bus_.isConnected()) return false;
        QDBusConnectionInterface* daemon = bus_.interface();
        return daemon->isServiceRegistered(fileManager).value() ||
               daemon->activatableServiceNames().value().contains(fileManager);
    }

    QDBusConnection bus_;
};

}  // namespace

bool couldRun(const QString& path) {
    const QFileInfo file(path);
    if (file.isDir()) return false;
    if (file.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)) return true;
    if (file.suffix().compare("desktop", Qt::CaseInsensitive) == 0) return true;
    const QMimeDatabase types;
    return isRunnableType(types.mimeTypeForFile(file, QMimeDatabase::MatchContent)) ||
           isRunnableType(types.mimeTypeForFile(file, QMimeDatabase::MatchExtension)) ||
           isRunnableType(types.mimeTypeForFile(file, QMimeDatabase::MatchDefault));
}

std::unique_ptr<Workspace> makeDesktopWorkspace(const QDBusConnection& bus) {
    return std::make_unique<DesktopWorkspace>(bus);
}

}  // namespace quarn
