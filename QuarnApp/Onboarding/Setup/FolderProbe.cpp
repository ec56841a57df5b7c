#include "QuarnApp/Onboarding/Setup/FolderProbe.hpp"

#include <dirent.h>

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <thread>

#include "QuarnApp/Onboarding/Setup/LineStream.hpp"

namespace quarn::FolderProbe {
namespace {

// The answer, given once: by the probe's thread or by the time limit.
struct Answer {
    OnceFlag once;
    QPromise<bool> promise;

    void give(bool value) {
        if (!once.claim()) return;
        promise.addResult(value);
        promise.finish();
    }
};

}  // namespace

bool canList(const std::filesystem::path& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return false;
    errno = 0;
    while (::readdir(directory) != nullptr) {
    }
    const bool complete = errno == 0;
    ::closedir(directory);
    return complete;
}

QFuture<bool> probe(std::filesystem::path folder, Probe probe, std::chrono::milliseconds limit) {
    auto answer = std::make_shared<Answer>();
    answer->promise.start();
    QFuture<bool> future = answer->promise.future();
    // A thread of its own rather than a pooled worker: a listing that hangs
    // must never hold a worker that other work waits for.
    std::thread([answer, folder = std::move(folder), probe = std::move(probe)] {
        answer->give(probe(folder));
    }).detach();
    QTimer::singleShot(limit, QCoreApplication::instance(), [answer] { answer->give(false); });
    return future;
}

}  // namespace quarn::FolderProbe
