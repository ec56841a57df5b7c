#include "QuarnApp/Tasks/DetachedWork.hpp"

#include "Platform/Dispatch/ThreadPriority.hpp"

namespace quarn::Tasks {

QThreadPool& workerPool(Priority priority) {
    // Function-local statics: made once, safely, on first use; they outlive
    // every task because they are never destroyed before exit.
    static QThreadPool* utility = new QThreadPool();
    static QThreadPool* background = [] {
        auto* pool = new QThreadPool();
        // Background work (symbol backfill, caption loop) is a trickle; two
        // workers keep it from crowding the utility work.
        pool->setMaxThreadCount(2);
        return pool;
    }();
    return priority == Priority::Utility ? *utility : *background;
}

void applyPriority(Priority priority) noexcept {
    if (priority == Priority::Utility)
        ThreadPriority::lowerToUtility();
    else
        ThreadPriority::lowerToBackground();
}

}  // namespace quarn::Tasks
