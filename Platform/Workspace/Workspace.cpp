#include "Workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "Platform/Linux/DescriptorLimit.hpp"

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

using Action = OpenFailure::Action;

const QString kGone = QStringLiteral("It is no longer there.");

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

QString displayName(const std::filesystem::path& path) { return displayPath(path.filename()); }

// The first bytes of the regular file at `path`, enough to tell its type;
// empty when it cannot be read. Never blocks on a FIFO or device.
QByteArray head(const std::filesystem::path& path) {
    struct ::stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t read = ::read(fd, bytes.data(), std::size_t(bytes.size()));
    ::close(fd);
    bytes.resize(read > 0 ? read : 0);
    return bytes;
}

// The plural of the description of `path`'s type by its name ("PDF
// documents"); empty for a name that tells no type.
QString describedKind(const std::filesystem::path& path) {
    if (isFolder(path)) return QStringLiteral("folders");
    const QMimeType type = QMimeDatabase().mimeTypeForFile(displayName(path), QMimeDatabase::MatchExtension);
    const QString comment = type.comment();
    if (type.isDefault() || comment.isEmpty()) return {};
    return comment.endsWith('s') ? comment : comment + 's';
}

// `text` as a sentence: with a full stop unless it ends in one of its own.
QString sentence(QString text) {
    text = text.trimmed();
    if (text.isEmpty()) return QStringLiteral("No reason was given.");
    if (!text.endsWith('.') && !text.endsWith('!') && !text.endsWith('?')) text += '.';
    return text;
}

// What xdg-open's exit status says (xdg-utils: 2 the file is missing, 3 no
// method can open it, 4 the method failed).
QString openerReason(int status, QProcess::ExitStatus how, const std::filesystem::path& path) {
    if (how != QProcess::NormalExit) return QStringLiteral("xdg-open ended unexpectedly.");
    switch (status) {
        case 2: return kGone;
        case 3: return noApplicationReason(path);
        case 4: {
            const QString kind = describedKind(path);
            return kind.isEmpty() ? QStringLiteral("The application set to open it reported a failure.")
                                  : QStringLiteral("The application set to open %1 reported a failure.").arg(kind);
        }
        default: return QStringLiteral("xdg-open stopped with status %1.").arg(status);
    }
}

// What a failed ShowItems call says: the bus's own errors mean that no file
// manager answered (none started, it hung, it went away); any other error is
// the file manager's refusal.
QString fileManagerReason(const QDBusError& error) {
    switch (error.type()) {
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::ServiceUnknown:
        case QDBusError::NoServer:
        case QDBusError::Disconnected: return QStringLiteral("No file manager answered.");
        default: break;
    }
    if (error.name().startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn.")))
        return QStringLiteral("No file manager answered.");
    return QStringLiteral("The file manager refused: %1").arg(sentence(error.message()));
}

class DesktopWorkspace final : public Workspace {
public:
    explicit DesktopWorkspace(const QDBusConnection& bus) : bus_(bus) {}

    OpenResult open(const std::filesystem::path& path) override {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            reportFailure(Action::open, path, kGone);
            return OpenResult::failed;
        }
        if (!isFolder(path) && couldRun(path)) return reveal(path) ? OpenResult::revealedInstead : OpenResult::failed;
        return startOpener(Action::open, path, path) ? OpenResult::opened : OpenResult::failed;
    }

    bool reveal(const std::filesystem::path& path) override {
        std::error_code error;
        const std::filesystem::path file = std::filesystem::absolute(path, error);
        if (!hasFileManager()) {
            if (isFolder(file.parent_path())) return startOpener(Action::reveal, file.parent_path(), path);
            reportFailure(Action::reveal, path, kGone);
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(fileManager, "/org/freedesktop/FileManager1",
                                                           fileManager, "ShowItems");
        call << QStringList{fileUrl(file)} << QString();
        auto* reply = new QDBusPendingCallWatcher(bus_.asyncCall(call), &pending_);
        QObject::connect(reply, &QDBusPendingCallWatcher::finished, reply, [this, reply, path] {
            if (reply->isError()) reportFailure(Action::reveal, path, fileManagerReason(reply->error()));
            reply->deleteLater();
        });
        return true;
    }

    bool openFolder(const std::filesystem::path& path) override {
        return isFolder(path) && startOpener(Action::open, path, path);
    }

private:
    // Hands `target` to the desktop's opener as a file URL, which can never be
    // read as an option, and watches how it ends. Failures name `path`, the
    // file asked for (a revealed file's folder is the target).
    bool startOpener(Action action, const std::filesystem::path& target, const std::filesystem::path& path) {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
            reportFailure(action, path, QStringLiteral("Opening files needs xdg-open, which is not installed."));
            return false;
        }
        auto* opener = new QProcess(&pending_);
        opener->setChildProcessModifier(DescriptorLimit::restoreInChild);
        opener->setStandardInputFile(QProcess::nullDevice());
        opener->setStandardOutputFile(QProcess::nullDevice());
        // Its messages (every method it tried) would only grow.
        opener->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(opener, &QProcess::finished, opener, [this, opener, action, target, path](
                                                                  int status, QProcess::ExitStatus how) {
            if (how != QProcess::NormalExit || status != 0) reportFailure(action, path, openerReason(status, how, target));
            opener->deleteLater();
        });
        QObject::connect(opener, &QProcess::errorOccurred, opener, [this, opener, action, path](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;  // a crash also ends in finished()
            reportFailure(action, path, QStringLiteral("xdg-open could not be started: %1").arg(sentence(opener->errorString())));
            opener->deleteLater();
        });
        std::error_code error;
        opener->start(QStringLiteral("xdg-open"), {fileUrl(std::filesystem::absolute(target, error))});
        return true;
    }

    bool hasFileManager() const {
        if (!bus_.isConnected()) return false;
        QDBusConnectionInterface* daemon = bus_.interface();
        return daemon->isServiceRegistered(fileManager).value() ||
               daemon->activatableServiceNames().value().contains(fileManager);
    }

    QDBusConnection bus_;
    QObject pending_;  // the openers and file manager calls under way
};

}  // namespace

QString noApplicationReason(const std::filesystem::path& path) {
    const QString kind = describedKind(path);
    return QStringLiteral("No application is set to open %1.").arg(kind.isEmpty() ? QStringLiteral("files of this kind") : kind);
}

bool couldRun(const std::filesystem::path& path) {
    struct ::stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return false;
    if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
    const QString name = displayName(path);
    if (name.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return true;
    const QMimeDatabase types;
    const QByteArray bytes = head(path);
    return isRunnableType(types.mimeTypeForData(bytes)) ||
           isRunnableType(types.mimeTypeForFile(name, QMimeDatabase::MatchExtension)) ||
           isRunnableType(types.mimeTypeForFileNameAndData(name, bytes));
}

QString fileUrl(const std::filesystem::path& path) {
    // QByteArray's own encoding: QUrl's takes a QString, which would lose bytes.
    return QStringLiteral("file://") + QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding("/"));
}

QString displayPath(const std::filesystem::path& path) { return QString::fromStdString(path.native()); }

std::unique_ptr<Workspace> makeDesktopWorkspace(const QDBusConnection& bus) {
    return std::make_unique<DesktopWorkspace>(bus);
}

}  // namespace quarn
