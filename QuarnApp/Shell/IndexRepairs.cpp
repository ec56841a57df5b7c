// The delegate's repair of an index found damaged: a search, a run, a
// watcher batch or a caption helper met SQLite's damage; the index is
// checked, set aside and built again from the folders it indexed.
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <utility>

#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/JoinedCallbacks.hpp"
#include "QuarnApp/Shell/WorkerAttempt.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnKit/Index/IndexRepair.hpp"

namespace quarn {
namespace {

using Shell::addEachOnce;

// Whether the repair failed for want of room or of a folder it may write,
// which the person can change.
bool cannotWriteThere(ErrorTexts::Problem problem) {
    using Problem = ErrorTexts::Problem;
    return problem == Problem::diskFull || problem == Problem::readOnly || problem == Problem::permission;
}

}  // namespace

void AppDelegate::repairIndex(DamageRepair request) {
    if (repair_) {
        addEachOnce(repair_->folders, request.folders);
        repair_->progress = Shell::joined(std::move(repair_->progress), std::move(request.progress));
        repair_->completion = Shell::joined(std::move(repair_->completion), std::move(request.completion));
        return;
    }
    repair_ = std::move(request);
    repairEnd_ = std::make_shared<QPromise<void>>();
    repairEnd_->start();
    repairRetry_.stop();
    addEachOnce(repair_->folders, std::exchange(retryFolders_, {}));
    // The shell's own openers of the index stay away while its files are
    // renamed: no new caption slice starts, a run stops (its folders are
    // indexed again after the repair) and new ones wait for it, and the
    // watcher is stopped by the repair's worker before it looks at the index.
    // A caption slice that runs keeps the damaged copy (IndexRepair).
    const Paused paused{watcher_ != nullptr, captioning()};
    stopCaptioning();
    QFuture<void> runEnded = takeOverRun();
    std::shared_ptr<IndexWatcher> watcher = std::move(watcher_);
    if (watcher) ++watcherRun_;
    Tasks::start(this, [watcher = std::move(watcher), paused, runEnded](QPointer<AppDelegate> self) mutable {
        return runRepair(self, std::move(watcher), paused, runEnded);
    });
}

QCoro::Task<> AppDelegate::repairIdle() {
    if (!repairEnd_) co_return;
    auto ending = Tasks::finished(repairEnd_->future());
    co_await ending;
}

QString AppDelegate::repairCannotRun(ErrorTexts::Problem problem, std::vector<std::filesystem::path> folders) {
    addEachOnce(retryFolders_, folders);
    const bool full = problem == ErrorTexts::Problem::diskFull;
    const QString line = full ? tr(kRepairBlockedByFullDiskLine) : tr(kRepairBlockedByReadOnlyLine);
    const QString folder = QDir::toNativeSeparators(QFileInfo(SearchService::defaultPath()).absolutePath());
    const QString advice = full ? tr(kRepairBlockedByFullDiskBody) : tr(kRepairBlockedByReadOnlyBody).arg(folder);
    if (model_) model_->setIndexAdvice(advice);
    // Told once for each cause; the menu says it until a repair runs.
    if (repairBlocked_ != line) {
        repairBlocked_ = line;
        notify(tr(kRepairBlockedTitle), advice);
    }
    repairRetry_.start(engine_.repairRetryInterval);
    return advice;
}

void AppDelegate::retryRepair() { repairIndex({std::exchange(retryFolders_, {}), {}, {}}); }

void AppDelegate::repairRan() {
    repairRetry_.stop();
    if (!repairBlocked_) return;
    repairBlocked_.reset();
    if (model_) model_->setIndexAdvice(std::nullopt);
    rebuildMenu();
}

void AppDelegate::resume(Paused paused) {
    if (paused.watching) startWatching();
    if (paused.captioning) startCaptioning();
}

QCoro::Task<> AppDelegate::runRepair(QPointer<AppDelegate> self, std::shared_ptr<IndexWatcher> watcher,
                                     Paused paused, QFuture<void> runEnded) {
    const std::string path = Shell::databasePath();
    auto stopping = Tasks::finished(runEnded);
    co_await stopping;
    auto repairing = Tasks::detached(Tasks::Priority::Utility, [path, watcher = std::move(watcher)]() mutable {
        if (watcher) watcher->stop();  // waits for a batch in progress
        watcher.reset();
        return Shell::attempt([&] { return IndexRepair::repairIfDamaged(path); });
    });
    const auto repaired = co_await repairing;
    if (!self) co_return;
    DamageRepair carried = std::move(*self->repair_);
    self->repair_.reset();
    self->repairEnd_->finish();
    self->repairEnd_.reset();
    if (!repaired.value && cannotWriteThere(repaired.problem)) {
        // Nothing was set aside: the folders asked for wait for the next try,
        // and a caller hears what stops it.
        ErrorTexts::log("the damaged index could not be rebuilt", repaired.detail);
        const QString advice = self->repairCannotRun(repaired.problem, std::move(carried.folders));
        if (carried.completion) carried.completion(advice);
        self->resume(paused);
        co_return;
    }
    self->repairRan();
    if (!repaired.value || !*repaired.value) {
        // Sound after all (the damage was a reading of the moment), or the
        // check could not tell: a waiting run hears its failure, and the
        // shell goes on as before.
        if (!repaired.detail.isEmpty())
            std::fprintf(stderr, "quarn-app: the index %s could not be checked: %s\n", path.c_str(),
                         repaired.detail.toUtf8().constData());
        if (carried.completion) carried.completion(tr(SearchService::kDamagedIndexNotice));
        else if (!carried.folders.empty()) self->notify(tr("Indexing failed"), tr(SearchService::kDamagedIndexNotice));
        self->resume(paused);
        co_return;
    }
    const IndexRepair::Repair& repair = **repaired.value;
    std::fprintf(stderr, "quarn-app: the index %s is damaged (%s); it is kept as %s and built anew from %zu folders\n",
                 path.c_str(), repair.damage.c_str(), repair.keptAs.c_str(), repair.roots.size());
    std::vector<std::filesystem::path> folders(repair.roots.begin(), repair.roots.end());
    addEachOnce(folders, carried.folders);
    self->notify(tr(kRebuildTitle), folders.empty() ? tr(kRebuildWithoutFoldersBody) : tr(kRebuildBody));
    // The fresh index's roots are watched while they are indexed again.
    self->resume(paused);
    if (!folders.empty()) self->indexRoots(std::move(folders), std::move(carried.progress), std::move(carried.completion));
    // The panel leaves the damaged index's state behind.
    auto reloading = self->reloadIndex(self);
    co_await reloading;
}

}  // namespace quarn
