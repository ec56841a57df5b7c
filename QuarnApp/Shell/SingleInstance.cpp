/*
 * Decides at launch whether this process becomes the running instance. claim() takes the session
 * bus when it is connected and a lock file otherwise. On the bus, claimOnBus() serves the object,
 * tries to own the name and, if that fails, calls the owner; claimLock() can only tell that
 * another process holds the lock.
 */
#include "QuarnApp/Shell/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Platform/Defaults/SettingsFile.hpp"
#include "Platform/Linux/BaseDirectories.hpp"
#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnApp/Shell/InstanceAdaptor.hpp"

namespace quarn {
namespace {

// How long a later start waits for the running instance to answer.
constexpr int kCallTimeoutMs = 10000;
// The running instance may quit between our failed claim and our call: claim
// again this many times.
constexpr int kAttempts = 3;

void tell(const QString& line) { std::fprintf(stderr, "quarn-app: %s\n", qPrintable(line)); }

std::filesystem::path lockFolder() {
    std::error_code error;
    // The error_code overload makes a folder that cannot be examined count as absent instead of
    // throwing, and the settings folder is used.
    if (auto runtime = BaseDirectories::runtimeDir(); runtime && std::filesystem::is_directory(*runtime, error))
        return *runtime;
    return SettingsFile::defaultPath().parent_path();
}

}  // namespace

// Without a bus `method` goes nowhere: a second start cannot reach the first and ends with
// AlreadyRunning.
SingleInstance::Outcome SingleInstance::claim(AppDelegate& delegate, const QString& method) {
    if (QDBusConnection::sessionBus().isConnected()) return claimOnBus(delegate, method);
    return claimLock();
}

SingleInstance::Outcome SingleInstance::claimOnBus(AppDelegate& delegate, const QString& method) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is served before the name is taken, so that a caller who sees
    // the name always finds the object.
    new InstanceAdaptor(&delegate);
    // ExportAdaptors serves the slots of the adaptor attached above, not the delegate's own, so
    // the adaptor has to exist as the delegate's child.
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), &delegate, QDBusConnection::ExportAdaptors)) {
        tell(QStringLiteral("cannot serve %1 on the session bus").arg(QLatin1String(kObjectPath)));
        return Outcome::Failed;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // DontQueueService makes a taken name fail at once instead of leaving this process in line
        // for it; DontAllowReplacement keeps a later start from taking the name over.
        const auto owned = bus.interface()->registerService(QString::fromLatin1(kServiceName),
                                                            QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (owned.isValid() && owned.value() == QDBusConnectionInterface::ServiceRegistered) return Outcome::First;
        const auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName),
                                                         QString::fromLatin1(kObjectPath),
                                                         QString::fromLatin1(kInterface), method);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return Outcome::ReachedRunning;
        // These two errors mean that nobody owns the name any more, so the loop claims it again.
        // Any other error, a timeout included, may come from an owner that is still there, and
        // ends the attempt rather than starting a second instance.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") &&
            reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            tell(QStringLiteral("the running Quarn did not answer (%1)").arg(reply.errorMessage()));
            return Outcome::Failed;
        }
    }
    tell(QStringLiteral("cannot take the name %1 on the session bus").arg(QLatin1String(kServiceName)));
    return Outcome::Failed;
}

SingleInstance::Outcome SingleInstance::claimLock() {
    const std::filesystem::path folder = lockFolder();
    // The settings folder may not exist yet; it is made private, as the
    // settings store makes it.
    static_cast<void>(PrivateFiles::makeFolders(folder));
    const std::filesystem::path path = folder / (std::string(kServiceName) + ".lock");
    // Kept in the member because closing the descriptor would give up the lock. The file itself
    // may stay behind: its presence means nothing, only the lock on it counts.
    lock_ = PrivateFiles::open(path, O_RDWR);
    if (!lock_) {
        tell(QStringLiteral("cannot open %1: %2").arg(QString::fromStdString(path.string()),
                                                      QString::fromLocal8Bit(std::strerror(errno))));
        return Outcome::Failed;
    }
    // LOCK_NB returns at once with EWOULDBLOCK when another process holds the lock; without it
    // this start would hang until that process ends.
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) return Outcome::First;
    if (errno == EWOULDBLOCK) {
        std::fprintf(stderr, "Quarn is already running\n");
        return Outcome::AlreadyRunning;
    }
    tell(QStringLiteral("cannot lock %1: %2").arg(QString::fromStdString(path.string()),
                                                  QString::fromLocal8Bit(std::strerror(errno))));
    return Outcome::Failed;
}

}  // namespace quarn
