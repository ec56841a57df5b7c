// The delegate's folder watching: the watcher over the index's roots, its
// reports in the menu, and the status file beside the database.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/FolderIndexing.hpp"
#include "QuarnApp/Shell/WorkerAttempt.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"

namespace quarn {
namespace {

// `text` as UTF-8 (bad bytes as U+FFFD) on one line: control characters
// written as escapes.
QString oneLine(const std::string& text) {
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QString line;
    for (const QChar c : decoded) {
        if (c == '\n') line += QStringLiteral("\\n");
        else if (c == '\r') line += QStringLiteral("\\r");
        else if (c == '\t') line += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else line += c;
    }
    return line;
}

std::optional<std::int64_t> countFolderEntries(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::int64_t count = 0;
    for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return std::nullopt;
        ++count;
    }
    return count;
}

std::unique_ptr<Indexer> makeBatchIndexer(IndexStore& store) {
    return makeWatchedBatchIndexer(store, std::max(1, Indexer::defaultConcurrency() / 2));
}

// The status file's writes, made on workers: a write that was asked for
// earlier never replaces one asked for later.
struct StatusWrites {
    std::mutex mutex;
    std::int64_t asked = 0;    // guarded by mutex
    std::int64_t written = 0;  // guarded by mutex
};

StatusWrites& statusWrites() {
    static StatusWrites writes;
    return writes;
}

// Versions before this marker could lose their locks on the index to another
// Quarn process, which then deleted the write-ahead log under them: changes
// the watcher reported done may be missing while its cursor moved past them.
// The first watcher start with this marker absent replays every root whole
// (every file compared with the disk, every missing one removed by the sweep).
constexpr const char* kLockLossReplay = "watch.replayed-after-lock-loss";

// Marks the replay above done once. The mark is a write: a full disk, or
// another writer holding the index past the busy timeout, leaves it to the
// next start, and watching starts all the same.
void markReplayOnce() {
    try {
        IndexStore(Shell::databasePath()).replayRootsOnce(kLockLossReplay);
    } catch (const SQLiteError& error) {
        if (error.cause() != SQLiteError::Cause::DiskFull && error.cause() != SQLiteError::Cause::Busy) throw;
    }
}

struct WatcherStart {
    std::vector<IndexWatcher::WatchedRoot> roots;
    std::optional<QString> error;
    bool damaged = false;  // the start met the index damaged
};

}  // namespace

std::function<void(std::vector<IndexWatcher::WatchedRoot>)> AppDelegate::rootsReport(QPointer<AppDelegate> self,
                                                                                     std::int64_t number) {
    return [self, number](std::vector<IndexWatcher::WatchedRoot> roots) {
        Tasks::start(self.data(), [number, roots = std::move(roots)](QPointer<AppDelegate> owner) -> QCoro::Task<> {
            if (owner->isCurrentWatcher(number)) owner->showWatchedRoots(roots);
            co_return;
        });
    };
}

void AppDelegate::startWatching() {
    if (!AppSettings::watchFiles(appSettings())) return;
    const std::int64_t number = ++watcherRun_;
    QPointer<AppDelegate> self(this);
    // Called on the watcher's threads: each batch reaches the delegate as a main task.
    auto onUpdate = [self, number](const IndexWatcher::Update& update, IndexWatcher::Trigger) {
        Tasks::start(self.data(), [number, update](QPointer<AppDelegate> owner) {
            return applyBatch(owner, number, update);
        });
    };
    IndexWatcherServices services = engine_.watcherServices;
    services.onRoots = rootsReport(self, number);
    watcher_ = IndexWatcher::create(Shell::databasePath(), engine_.quietPeriod, engine_.streamLatency,
                                    engine_.makeWatchIndexer ? engine_.makeWatchIndexer : makeBatchIndexer,
                                    std::move(onUpdate), std::move(services));
    watcherStarting_ = true;
    rebuildMenu();
    Tasks::start(this, [watcher = watcher_, number](QPointer<AppDelegate> owner) {
        return startWatcher(owner, watcher, number);
    });
}

QCoro::Task<> AppDelegate::startWatcher(QPointer<AppDelegate> self, std::shared_ptr<IndexWatcher> watcher,
                                        std::int64_t number) {
    auto starting = Tasks::detached(Tasks::Priority::Utility, [watcher] {
        WatcherStart start;
        // Without an index there is no root to watch, and starting would
        // create an empty one, which the index summary tells from none.
        if (!Shell::indexExists()) return start;
        try {
            markReplayOnce();
            start.roots = watcher->start();
        } catch (const std::exception& error) {
            start.error = QString::fromUtf8(error.what());
            start.damaged = SQLiteError::isCorrupt(error);
        }
        return start;
    });
    const WatcherStart started = co_await starting;
    if (!self || !self->isCurrentWatcher(number)) co_return;
    if (started.damaged) {
        self->watcherStarting_ = false;
        self->repairIndex();
        co_return;
    }
    self->watcherError_ = started.error;
    self->watcherStarting_ = false;
    self->showWatchedRoots(started.roots);
    // Also after a failed start. The answer comes on the watcher's queue.
    watcher->probeAccess(rootsReport(self, number));
}

void AppDelegate::showWatchedRoots(std::vector<IndexWatcher::WatchedRoot> roots) {
    watchedRoots_ = std::move(roots);
    if (settings_) settings_->model().setMissingRoots(missingRoots());
    writeWatchStatus();
    rebuildMenu();
}

std::vector<std::filesystem::path> AppDelegate::missingRoots() const {
    std::vector<std::filesystem::path> missing;
    for (const IndexWatcher::WatchedRoot& root : watchedRoots_)
        if (!root.present) missing.emplace_back(root.path);
    return missing;
}

QCoro::Task<> AppDelegate::applyBatch(QPointer<AppDelegate> self, std::int64_t number, IndexWatcher::Update update) {
    if (!self->isCurrentWatcher(number)) co_return;
    // The repair stops this watcher and starts a new one over the rebuilt index.
    if (update.damaged) {
        self->repairIndex();
        co_return;
    }
    self->lastWatcherUpdate_ = WatcherUpdate{update.indexed, update.removed, self->engine_.now()};
    // The status row tells a full disk as after a run, until a batch writes
    // again, and names the changes that wait: the watcher tries them again
    // until they are written.
    if (update.diskFull) self->diskFull_ = true;
    else if (update.indexed + update.removed > 0) self->diskFull_ = false;
    self->watcherWaiting_ = update.waiting;
    if (update.indexed > 0) self->startCaptioning();
    auto reloading = self->reloadIndex(self);
    co_await reloading;
    if (self && update.indexed + update.removed > 0) AppEvents::shared().postIndexChanged();
}

void AppDelegate::setWatching(bool on) {
    appSettings().set(AppSettings::kWatchFiles, on);
    if (on) {
        restartWatching();
    } else {
        retireWatcher();
        watchedRoots_.clear();
        watcherStarting_ = false;
        if (settings_) settings_->model().setMissingRoots({});
    }
    rebuildMenu();
}

void AppDelegate::restartWatching() {
    retireWatcher();
    startWatching();
}

void AppDelegate::retireWatcher() {
    if (!watcher_) return;
    ++watcherRun_;
    // Stopping waits for a batch in progress, which can take seconds.
    static_cast<void>(Tasks::detached(Tasks::Priority::Utility, [watcher = std::move(watcher_)]() mutable {
        watcher->stop();
        watcher.reset();
    }));
}

QString AppDelegate::watchStatusText(const QString& date, const std::optional<QString>& error,
                                     const std::vector<IndexWatcher::WatchedRoot>& roots,
                                     const std::vector<std::optional<std::int64_t>>& entries,
                                     const std::vector<std::string>& notices) {
    QStringList lines{QStringLiteral("Quarn watch status — ") + date};
    if (error) lines << QStringLiteral("watcher failed to start: ") + oneLine(error->toStdString());
    if (roots.empty()) lines << QStringLiteral("no roots — nothing is being watched");
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (!roots[i].present) {
            lines << QStringLiteral("MISSING %1  entries=missing").arg(oneLine(roots[i].path));
            continue;
        }
        const std::optional<std::int64_t> count = i < entries.size() ? entries[i] : std::nullopt;
        lines << QStringLiteral("%1 %2  entries=%3")
                     .arg(roots[i].readable ? QStringLiteral("ok    ") : QStringLiteral("DENIED"),
                          oneLine(roots[i].path), count ? QString::number(*count) : QStringLiteral("denied"));
    }
    for (const std::string& notice : notices) lines << oneLine(notice);
    return lines.join('\n');
}

void AppDelegate::writeWatchStatus() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(qint64(engine_.now() * 1000.0));
    const QString date = QLocale().toString(now, QLocale::ShortFormat);
    const QString path = QFileInfo(SearchService::defaultPath()).dir().filePath(QStringLiteral("watch-status.txt"));
    std::int64_t order = 0;
    {
        std::lock_guard guard(statusWrites().mutex);
        order = ++statusWrites().asked;
    }
    auto count = engine_.countEntries ? engine_.countEntries : countFolderEntries;
    // Listing a folder on a network mount can hang: the counts, like the
    // write, are a worker's.
    static_cast<void>(Tasks::detached(
        Tasks::Priority::Utility, [order, date, path, count, error = watcherError_, roots = watchedRoots_,
                                   notices = watcher_ ? watcher_->notices() : std::vector<std::string>()] {
            std::vector<std::optional<std::int64_t>> entries;
            for (const IndexWatcher::WatchedRoot& root : roots) entries.push_back(count(root.path));
            const QByteArray text = watchStatusText(date, error, roots, entries, notices).toUtf8();
            std::lock_guard guard(statusWrites().mutex);
            if (order < statusWrites().written) return;
            const std::string_view bytes(text.constData(), std::size_t(text.size()));
            if (!PrivateFiles::replace(QFile::encodeName(path).toStdString(), {bytes})) return;
            statusWrites().written = order;
        }));
}

}  // namespace quarn
