#include "Workspace.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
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

using Action = OpenFailure::Action;

const QString kGone = QStringLiteral("It is no longer there.");

// The plural of the description of `path`'s type by its name ("PDF
// documents"); empty for a name that tells no type.
QString describedKind(const QString& path) {
    if (QFileInfo(path).isDir()) return QStringLiteral("folders");
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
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
QString openerReason(int status, QProcess::ExitStatus how, const QString& path) {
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

class DesktopWorkspace final : public Workspace {
public:
    explicit DesktopWorkspace(const QDBusConnection& bus) : bus_(bus) {}

    OpenResult open(const QString& path) override {
        const QFileInfo file(path);
        if (!file.exists()) {
            reportFailure(Action::open, path, kGone);
            return OpenResult::failed;
        }
        if (file.isDir()) return startOpener(Action::open, path) ? OpenResult::opened : OpenResult::failed;
        if (couldRun(path)) return reveal(path) ? OpenResult::revealedInstead : OpenResult::failed;
        return startOpener(Action::open, path) ? OpenResult::opened : OpenResult::failed;
    }

    bool reveal(const QString& path) override {
        const QFileInfo file(path);
        if (!hasFileManager()) {
            if (QFileInfo(file.absolutePath()).isDir()) return startOpener(Action::reveal, file.absolutePath());
            reportFailure(Action::reveal, path, kGone);
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(fileManager, "/org/freedesktop/FileManager1",
                                                           fileManager, "ShowItems");
        call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
        auto* reply = new QDBusPendingCallWatcher(bus_.asyncCall(call), &pending_);
        QObject::connect(reply, &QDBusPendingCallWatcher::finished, reply, [this, reply, path] {
            if (reply->isError()) {
                reportFailure(Action::reveal, path,
                              QStringLiteral("The file manager refused: %1").arg(sentence(reply->error().message())));
            }
            reply->deleteLater();
        });
        return true;
    }

    bool openFolder(const QString& path) override {
        return QFileInfo(path).isDir() && startOpener(Action::open, path);
    }

private:
    // Hands `path` to the desktop's opener and watches how it ends. The path
    // is made absolute, so it can never be read as an option.
    bool startOpener(Action action, const QString& path) {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
            reportFailure(action, path, QStringLiteral("Opening files needs xdg-open, which is not installed."));
            return false;
        }
        auto* opener = new QProcess(&pending_);
        opener->setStandardInputFile(QProcess::nullDevice());
        opener->setStandardOutputFile(QProcess::nullDevice());
        // Its messages (every method it tried) would only grow.
        opener->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(opener, &QProcess::finished, opener, [this, opener, action, path](int status,
                                                                                          QProcess::ExitStatus how) {
            if (how != QProcess::NormalExit || status != 0) reportFailure(action, path, openerReason(status, how, path));
            opener->deleteLater();
        });
        QObject::connect(opener, &QProcess::errorOccurred, opener, [this, opener, action, path](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;  // a crash also ends in finished()
            reportFailure(action, path, QStringLiteral("xdg-open could not be started: %1").arg(sentence(opener->errorString())));
            opener->deleteLater();
        });
        opener->start(QStringLiteral("xdg-open"), {QFileInfo(path).absoluteFilePath()});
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

QString noApplicationReason(const QString& path) {
    const QString kind = describedKind(path);
    return QStringLiteral("No application is set to open %1.").arg(kind.isEmpty() ? QStringLiteral("files of this kind") : kind);
}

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
