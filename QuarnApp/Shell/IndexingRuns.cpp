// The delegate's indexing runs, removals and re-scans, and the one-time
// rebuilds of an older index.
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <algorithm>
#include <chrono>
#include <exception>

#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/JoinedCallbacks.hpp"
#include "QuarnApp/Shell/RootRemoval.hpp"
#include "QuarnApp/Shell/StatusMenu.hpp"
#include "QuarnApp/Shell/WorkerAttempt.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/IndexReport.hpp"

namespace quarn {
namespace {

using Shell::addEachOnce;
using Shell::attempt;
using Shell::databasePath;
using Shell::joined;

// The folder's last path component, bytes that are not UTF-8 shown as U+FFFD.
QString leafName(const std::filesystem::path& folder) {
    const std::filesystem::path trimmed = folder.has_filename() ? folder : folder.parent_path();
    const std::string leaf = trimmed.filename().native();
    return QString::fromUtf8(leaf.data(), qsizetype(leaf.size()));
}

// `folder` without "." and ".." steps and without a trailing separator.
std::filesystem::path normalFolder(const std::filesystem::path& folder) {
    std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// The root of `roots` that is `folder` or holds it; none when there is none.
std::optional<std::filesystem::path> enclosingRoot(const std::vector<IndexStore::RootEntry>& roots,
                                                   const std::filesystem::path& folder) {
    const std::filesystem::path chosen = normalFolder(folder);
    for (const IndexStore::RootEntry& root : roots) {
        const std::filesystem::path recorded = normalFolder(root.path);
        const std::filesystem::path inside = chosen.lexically_relative(recorded);
        if (!inside.empty() && *inside.begin() != "..") return recorded;
    }
    return std::nullopt;
}

// Finishes its promise when it goes: a run's end, however its body ends, for
// the repair that waits for it.
class FinishedAtEnd {
public:
    explicit FinishedAtEnd(std::shared_ptr<QPromise<void>> ended) : promise_(std::move(ended)) {}
    FinishedAtEnd(const FinishedAtEnd&) = delete;
    FinishedAtEnd& operator=(const FinishedAtEnd&) = delete;
    ~FinishedAtEnd() { promise_->finish(); }

private:
    std::shared_ptr<QPromise<void>> promise_;
};

}  // namespace

struct AppDelegate::Run {
    std::int64_t number = 0;
    std::vector<std::filesystem::path> folders;
    ProgressCallback progress;
    Completion completion;
    std::stop_token stop;
    // Finished once the run's body has ended and let go of the index.
    std::shared_ptr<QPromise<void>> ended = std::make_shared<QPromise<void>>();
    // Changed by the run's own body and by the run that replaces it, both on
    // the main thread.
    mutable std::size_t foldersDone = 0;
    mutable bool replaced = false;  // a newer run carries its folders and callbacks

    // The folders not done yet.
    [[nodiscard]] std::vector<std::filesystem::path> foldersLeft() const {
        return {folders.begin() + std::ptrdiff_t(foldersDone), folders.end()};
    }
};

bool AppDelegate::isNewest(const Run& run) const { return run.number == indexRun_; }

void AppDelegate::indexRoots(std::vector<std::filesystem::path> folders, ProgressCallback progress,
                             Completion completion) {
    if (folders.empty()) {
        if (completion) completion(std::nullopt);
        return;
    }
    if (unfinishedRun_) {
        // The replaced run's folders not yet done follow this run's own, each
        // path once, and its callbacks come with them: its caller still gets
        // progress and exactly one completion.
        const Run& replaced = *unfinishedRun_;
        replaced.replaced = true;
        addEachOnce(folders, replaced.foldersLeft());
        progress = joined(std::move(progress), replaced.progress);
        completion = joined(std::move(completion), replaced.completion);
    }
    stopWaitingForRoom(folders);
    if (indexTask_) indexTask_->request_stop();
    indexTask_.emplace();
    auto run = std::make_shared<Run>(Run{++indexRun_, std::move(folders), std::move(progress),
                                         std::move(completion), indexTask_->get_token()});
    run->ended->start();
    unfinishedRun_ = run;
    indexProgress_ = tr("Preparing…");
    model_->setPreparation(SetupStages::Indexing{leafName(run->folders.front()), 0, 0, 1,
                                                 std::int64_t(run->folders.size())});
    rebuildMenu();
    Tasks::start(this, [run = std::shared_ptr<const Run>(run)](QPointer<AppDelegate> self) {
        return runBody(self, run);
    });
}

QFuture<void> AppDelegate::takeOverRun() {
    QFuture<void> ended = QtFuture::makeReadyFuture();
    if (!unfinishedRun_) return ended;
    const Run& run = *unfinishedRun_;
    run.replaced = true;
    addEachOnce(repair_->folders, run.foldersLeft());
    repair_->progress = joined(std::move(repair_->progress), run.progress);
    repair_->completion = joined(std::move(repair_->completion), run.completion);
    ended = run.ended->future();
    stopIndexing();
    return ended;
}

QCoro::Task<> AppDelegate::runBody(QPointer<AppDelegate> self, std::shared_ptr<const Run> run) {
    const FinishedAtEnd ends(run->ended);
    // A run never writes into an index being set aside: it waits for the
    // repair, which replaces it by a run with its folders when it rebuilds.
    auto repaired = self->repairIdle();
    co_await repaired;
    if (!self) co_return;
    if (run->stop.stop_requested()) {
        self->endStopped(*run);
        co_return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto opening = Tasks::detached(Tasks::Priority::Utility, [make = self->engine_.makeIndexing] {
        return attempt([&] { return std::shared_ptr<FolderIndexing>(make(databasePath())); });
    });
    auto opened = co_await opening;
    if (!self) co_return;
    std::int64_t files = 0;
    std::int64_t chunks = 0;
    std::int64_t unreached = 0;
    QString failure = opened.error;
    QString detail = opened.detail;
    bool diskFull = opened.diskFull;
    bool damaged = opened.damaged;
    std::size_t reached = 0;  // the folder the run is at
    for (std::size_t i = 0; failure.isEmpty() && i < run->folders.size(); ++i) {
        if (run->stop.stop_requested()) break;
        reached = i;
        // Called on the worker: each report reaches the delegate as a main task.
        auto relay = [weak = self, run, i, earlier = files](const IndexReport& report) {
            Tasks::start(weak.data(), [run, i, earlier, report](QPointer<AppDelegate> owner) -> QCoro::Task<> {
                // A report that arrives after its folder's final one is stale.
                if (i < run->foldersDone) co_return;
                owner->applyProgress(*run, i, report, earlier);
                co_return;
            });
        };
        auto indexing = Tasks::detached(
            Tasks::Priority::Utility, [engine = *opened.value, folder = run->folders[i], relay, stop = run->stop] {
                return attempt([&] { return engine->index(folder, relay, stop); });
            });
        auto indexed = co_await indexing;
        if (!self) co_return;
        failure = indexed.error;
        detail = indexed.detail;
        diskFull = indexed.diskFull;
        damaged = indexed.damaged;
        if (indexed.value) {
            // The folder's last word: the indexer's last report may come
            // before its last files are written.
            self->applyProgress(*run, i, *indexed.value, files);
            files += indexed.value->indexed;
            chunks += indexed.value->chunks;
            unreached += indexed.value->unreached;
            if (!run->stop.stop_requested()) run->foldersDone = i + 1;
            if (indexed.value->diskFull) {
                // The folders after it would not fit either: the run ends here.
                diskFull = true;
                failure = QString::fromUtf8(kDiskFullNotice);
            }
        }
    }
    // The run's store and indexer go before the search service reopens: the
    // connection that wrote the run holds a page cache full of what it wrote.
    opened.value.reset();
    // A stopped run never ends as a success, even when its last folder was done.
    if (run->stop.stop_requested()) {
        self->endStopped(*run);
        co_return;
    }
    self->endRun(*run);
    if (self->unfinishedRun_.get() == run.get()) self->unfinishedRun_.reset();
    if (damaged) {
        // The folders not done, and whoever waits for them, go to the repair,
        // which indexes them again with the damaged index's own.
        self->repairIndex({run->foldersLeft(), run->progress, run->completion});
        co_return;
    }
    // The status row says so until a run ends without a full disk.
    self->diskFull_ = diskFull;
    // The folder that met it, and those after it, are run again once there
    // is room.
    if (diskFull) self->waitForRoom({run->folders.begin() + std::ptrdiff_t(reached), run->folders.end()});
    if (!failure.isEmpty()) {
        // The person reads what failed and what to do; the error's own
        // words (SQLite's, with its SQL) are for standard error.
        if (!detail.isEmpty()) ErrorTexts::log("indexing failed", detail);
        if (run->completion) run->completion(failure);
        else self->notify(tr("Indexing failed"), failure);
        if (diskFull) {
            // What was written before the disk filled is searchable.
            auto reloading = self->reloadIndex(self);
            co_await reloading;
        }
        co_return;
    }
    // A run that ended well found room: the folders that wait for it go next.
    self->runFoldersWaitingForRoom();
    AppEvents::shared().postIndexChanged();
    // Watch the folders the run added.
    self->restartWatching();
    auto reloading = self->reloadIndex(self);
    co_await reloading;
    if (!self) co_return;
    self->startCaptioning();
    if (run->completion) {
        run->completion(std::nullopt);
        co_return;
    }
    const QLocale locale;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    QString summary = tr("%1 files · %2 chunks in %3s")
                          .arg(locale.toString(qint64(files)), locale.toString(qint64(chunks)))
                          .arg(qint64(seconds.count()));
    // What the walks left out is told, never lost without a word.
    if (unreached > 0)
        summary += tr(" · %1 out of reach (too deep, too long a path or unreadable)").arg(locale.toString(qint64(unreached)));
    self->notify(tr("Indexing complete"), summary);
}

void AppDelegate::applyProgress(const Run& run, std::size_t folder, const IndexReport& report,
                                std::int64_t earlier) {
    if (!isNewest(run) || run.stop.stop_requested()) return;
    const std::int64_t processed = std::int64_t(report.indexed) + report.skippedUnchanged + report.failed;
    const QString name = leafName(run.folders[folder]);
    const auto count = std::int64_t(run.folders.size());
    indexProgress_ = count < 2 ? tr("Indexing %1/%2…").arg(processed).arg(report.scanned)
                               : tr("Indexing %1 — %2/%3…").arg(name).arg(processed).arg(report.scanned);
    rebuildMenu();
    model_->setPreparation(
        SetupStages::Indexing{name, processed, std::int64_t(report.scanned), std::int64_t(folder) + 1, count});
    if (run.progress)
        run.progress(IndexingProgress{name, std::int64_t(folder) + 1, count, std::int64_t(report.scanned), processed,
                                      earlier + report.indexed});
}

void AppDelegate::endStopped(const Run& run) {
    endRun(run);
    if (unfinishedRun_.get() == &run) unfinishedRun_.reset();
    // Stopped by the user: a caller waiting for the run hears of it. A
    // replaced run's caller waits for the run, or the repair, that carries
    // its folders.
    if (!run.replaced && run.completion) run.completion(tr(kStoppedText));
}

void AppDelegate::endRun(const Run& run) {
    if (!isNewest(run)) return;
    indexTask_.reset();
    indexProgress_.reset();
    model_->setPreparation(std::nullopt);
    rebuildMenu();
}

namespace {

// What the search panel shows while the index is brought up to date.
const SetupStage kRebuildStage = SetupStages::Indexing{QStringLiteral("the index"), 0, 0, 1, 1};

}  // namespace

void AppDelegate::watchIndexRebuilds() {
    QPointer<AppDelegate> weak(this);
    rebuildWatch_ = IndexStore::observeRebuilds([weak](const IndexStore::RebuildProgress& progress) {
        Tasks::start(weak.data(), [progress](QPointer<AppDelegate> self) -> QCoro::Task<> {
            self->applyRebuild(progress);
            co_return;
        });
    });
}

// The panel's preparation belongs to whoever set it: a run or the first-run
// window keeps its own.
void AppDelegate::applyRebuild(const IndexStore::RebuildProgress& progress) {
    const bool ours = model_->preparation() == kRebuildStage;
    if (progress.finished) {
        rebuildProgress_.reset();
        if (ours) model_->setPreparation(std::nullopt);
    } else {
        rebuildProgress_ = tr("Updating the index %1/%2…").arg(progress.done).arg(progress.total);
        if (!model_->preparation()) model_->setPreparation(kRebuildStage);
    }
    rebuildMenu();
}

QCoro::Task<> AppDelegate::reloadIndex(QPointer<AppDelegate> self) {
    // The service reopens on its own worker; the reopened state is read below.
    static_cast<void>(co_await Tasks::resultOf(service_->reopen()));
    if (!self) co_return;
    model_->refreshIndexState();
    // An open panel shows what the index holds now, without more typing.
    if (overlay_) overlay_->indexDidChange();
    rebuildMenu();
}

void AppDelegate::stopIndexing() {
    if (indexTask_) indexTask_->request_stop();
    indexTask_.reset();
    indexProgress_.reset();
    // A run started before the stopped one has ended carries none of its
    // folders: the user stopped them, and its caller hears of the stop.
    unfinishedRun_.reset();
    rebuildMenu();
}

void AppDelegate::removeRoot(const std::filesystem::path& folder) {
    stopWaitingForRoom({folder});
    const std::string path = databasePath();
    try {
        IndexStore store(path);
        store.removeRoot(folder.native());
    } catch (const std::exception&) {
        return;  // the index and the watcher stay as they were
    }
    Tasks::start(this, [path, folder = folder.native()](QPointer<AppDelegate> self) -> QCoro::Task<> {
        auto deleting = Tasks::detached(Tasks::Priority::Utility, [&path, &folder] {
            try {
                IndexStore store(path);
                static_cast<void>(RootRemoval::deleteFilesBelow(store, folder));
            } catch (const std::exception&) {
                // Whatever is left goes at the next launch.
            }
        });
        co_await deleting;
        if (!self) co_return;
        self->restartWatching();
        auto reloading = self->reloadIndex(self);
        co_await reloading;
        if (!self) co_return;
        AppEvents::shared().postIndexChanged();
    });
}

void AppDelegate::rescanRoots() {
    Tasks::start(this, [](QPointer<AppDelegate> self) -> QCoro::Task<> {
        auto reading = Tasks::detached(Tasks::Priority::Utility, [] {
            return attempt([] { return IndexStore(databasePath()).roots(); });
        });
        auto roots = co_await reading;
        if (!self || !roots.value || roots.value->empty()) co_return;
        std::vector<std::filesystem::path> folders;
        for (const IndexStore::RootEntry& root : *roots.value) folders.emplace_back(root.path);
        self->indexRoots(std::move(folders));
    });
}

void AppDelegate::chooseFolder() {
    if (!services_.folderChooser) return;
    FolderChooserOptions options;
    options.acceptLabel = tr("Index");
    options.message = tr("Choose a folder to index. Files are read, never modified or moved.");
    const QStringList chosen = services_.folderChooser->choose(options);
    if (chosen.isEmpty()) return;
    const std::filesystem::path folder = QFile::encodeName(chosen.front()).toStdString();
    Tasks::start(this, [folder](QPointer<AppDelegate> self) -> QCoro::Task<> {
        auto reading = Tasks::detached(Tasks::Priority::Utility, [folder] {
            return attempt([&] { return Shell::indexExists() ? enclosingRoot(IndexStore(databasePath()).roots(), folder)
                                                             : std::nullopt; });
        });
        const auto root = co_await reading;
        if (!self) co_return;
        // An index that cannot be read has no say: the run reports what it meets.
        if (!root.value || !*root.value) {
            self->indexRoots({folder});
            co_return;
        }
        const std::filesystem::path chosen = normalFolder(folder);
        const QString title = tr("%1 is already searchable").arg(StatusMenu::displayPath(chosen.native()));
        self->notify(title, **root.value == chosen ? tr("Quarn indexes this folder already.")
                                                   : tr("It lies inside %1, which Quarn indexes already.")
                                                         .arg(StatusMenu::displayPath((**root.value).native())));
    });
}

}  // namespace quarn
