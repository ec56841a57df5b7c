// The delegate's repair of an index found damaged: the search service, or a
// run, met SQLite's damage; the index is checked, set aside and built again
// from the folders it indexed.
#include <algorithm>
#include <cstdio>

#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/JoinedCallbacks.hpp"
#include "QuarnApp/Shell/WorkerAttempt.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnKit/Index/IndexRepair.hpp"

namespace quarn {
namespace {

// `folders`, then those of `more` not among them.
void addEachOnce(std::vector<std::filesystem::path>& folders, const std::vector<std::filesystem::path>& more) {
    for (const std::filesystem::path& folder : more)
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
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
    // The shell's own openers of the index stay away while its files are
    // renamed: no new caption slice starts, and the watcher is stopped by
    // the repair's worker before it looks at the index. A caption slice that
    // runs keeps the damaged copy (IndexRepair).
    const Paused paused{watcher_ != nullptr, captioning()};
    stopCaptioning();
    std::shared_ptr<IndexWatcher> watcher = std::move(watcher_);
    if (watcher) ++watcherRun_;
    Tasks::start(this, [watcher = std::move(watcher), paused](QPointer<AppDelegate> self) mutable {
        return runRepair(self, std::move(watcher), paused);
    });
}

void AppDelegate::resume(Paused paused) {
    if (paused.watching) startWatching();
    if (paused.captioning) startCaptioning();
}

QCoro::Task<> AppDelegate::runRepair(QPointer<AppDelegate> self, std::shared_ptr<IndexWatcher> watcher,
                                     Paused paused) {
    const std::string path = Shell::databasePath();
    auto repairing = Tasks::detached(Tasks::Priority::Utility, [path, watcher = std::move(watcher)]() mutable {
        if (watcher) watcher->stop();  // waits for a batch in progress
        watcher.reset();
        return Shell::attempt([&] { return IndexRepair::repairIfDamaged(path); });
    });
    const auto repaired = co_await repairing;
    if (!self) co_return;
    DamageRepair carried = std::move(*self->repair_);
    self->repair_.reset();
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
