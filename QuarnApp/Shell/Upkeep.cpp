// The delegate's background upkeep: the symbol backfill, finishing removals
// cut short, and the idle model release.
#include <exception>

#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/RootRemoval.hpp"
#include "QuarnApp/Shell/WorkerAttempt.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/SymbolPass.hpp"
#include "QuarnML/MLXMemory.hpp"
#include "QuarnML/SharedEmbedder.hpp"

namespace quarn {
namespace {

constexpr std::int64_t kSymbolLimit = 100'000;

using Shell::databasePath;
using Shell::indexExists;

}  // namespace

std::int64_t AppDelegate::outlineMissingSymbols() {
    if (!indexExists()) return 0;
    try {
        IndexStore store(databasePath());
        const IndexStore::SymbolCounts counts = store.symbolCounts();
        // With 40 of 40 sources outlined, for example, the call ends here, before the embedder is
        // even asked for.
        if (counts.outlined >= counts.source) return 0;
        std::int64_t outlined = 0;
        // A pass that throws counts as zero outlined and still reaches the cache release below;
        // with the outer handler alone, the exception would skip that release.
        try {
            outlined = SymbolPass(store, SharedEmbedder::current()).run(kSymbolLimit).outlined;
        } catch (const std::exception&) {
            outlined = 0;
        }
        MLXMemory::releaseCache();
        return outlined;
    } catch (const std::exception&) {
        return 0;
    }
}

void AppDelegate::backfillSymbols() {
    Tasks::start(this, [](QPointer<AppDelegate> self) -> QCoro::Task<> {
        auto passing = Tasks::detached(Tasks::Priority::Background, self->engine_.symbolPass);
        const std::int64_t outlined = co_await passing;
        // The delegate may be destroyed during the await, so the weak pointer is checked before it
        // is used again. A pass that outlined nothing ends here without the cost of a reload.
        if (!self || outlined <= 0) co_return;
        auto reloading = self->reloadIndex(self);
        co_await reloading;
    });
}

void AppDelegate::finishInterruptedRemovals() {
    // The task captures nothing, so it can run on after the delegate is gone. Its result is
    // dropped, which is why failures are handled inside it.
    static_cast<void>(Tasks::detached(Tasks::Priority::Background, [] {
        if (!indexExists()) return;
        try {
            IndexStore store(databasePath());
            static_cast<void>(RootRemoval::deleteFilesOutsideRoots(store));
        } catch (const std::exception&) {
            // Tried again at the next launch.
        }
    }));
}

void AppDelegate::startIdleModelRelease() {
    idleReleaseTimer_ = std::make_unique<QTimer>();
    idleReleaseTimer_->setTimerType(Qt::CoarseTimer);
    idleReleaseTimer_->setInterval(engine_.idleReleaseInterval);
    // The timer repeats, and each timeout hands the release to a worker instead of running it on
    // the timer's thread. The function is captured by value, so the task needs nothing from the
    // delegate.
    connect(idleReleaseTimer_.get(), &QTimer::timeout, this, [release = engine_.releaseIfIdle] {
        static_cast<void>(Tasks::detached(Tasks::Priority::Utility, release));
    });
    idleReleaseTimer_->start();
}

}  // namespace quarn
