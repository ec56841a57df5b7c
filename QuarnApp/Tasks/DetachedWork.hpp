// DetachedWork: work that runs off the main thread on a pool of workers, at
// utility or background priority.
//
// The result comes back as a QFuture; a main task awaits it (QCoro resumes the
// task on the main thread through a queued signal), so results reach the main
// thread only by posting.
//
// Await the future as a named local (`auto work = detached(...); co_await
// work;`): g++ 12 destroys the captures of a temporary inside a co_await
// expression twice.
//
// Thread safety: run() may be called from any thread.
#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <utility>

namespace quarn::Tasks {

enum class Priority {
    Utility,     // nice 10
    Background,  // nice 19 and the idle I/O class
};

// The pool of `priority`. Each priority has its own workers, because a thread
// whose priority was lowered cannot raise it again.
[[nodiscard]] QThreadPool& workerPool(Priority priority);

// Lowers the calling worker to `priority` (see ThreadPriority).
void applyPriority(Priority priority) noexcept;

// Runs `work` on a worker of `priority`; its result (or exception) arrives
// through the future.
template <class Work>
[[nodiscard]] auto detached(Priority priority, Work work) {
    return QtConcurrent::run(&workerPool(priority), [priority, work = std::move(work)]() mutable {
        applyPriority(priority);
        return work();
    });
}

}  // namespace quarn::Tasks
