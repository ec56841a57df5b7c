// The delegate's folders that wait for room: a run that ended on the index's
// full disk is run again once the disk has room.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/WorkerAttempt.hpp"
#include "QuarnApp/SettingsWindow/SettingsController.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnApp/Tasks/Sleep.hpp"

namespace quarn {
namespace {

// The bytes free to the user on the file system holding `folder`; none when
// it cannot be asked.
std::optional<std::int64_t> availableBytes(const std::string& folder) {
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0) return std::nullopt;
    return static_cast<std::int64_t>(facts.f_bavail) * static_cast<std::int64_t>(facts.f_frsize);
}

// Asked on a worker: the index's folder may be on a mount that answers slowly.
QFuture<std::optional<std::int64_t>> measureRoom(std::function<std::optional<std::int64_t>()> freeRoom) {
    if (!freeRoom) {
        freeRoom = [folder = std::filesystem::path(Shell::databasePath()).parent_path().string()] {
            return availableBytes(folder);
        };
    }
    return Tasks::detached(Tasks::Priority::Utility, std::move(freeRoom));
}

}  // namespace

void AppDelegate::waitForRoom(std::vector<std::filesystem::path> folders) {
    for (std::filesystem::path& folder : folders) {
        if (std::find(roomWaiting_.begin(), roomWaiting_.end(), folder) == roomWaiting_.end())
            roomWaiting_.push_back(std::move(folder));
    }
    if (roomWait_) roomWait_->request_stop();
    roomWait_.emplace();
    Tasks::start(this, [stop = roomWait_->get_token()](QPointer<AppDelegate> self) { return awaitRoom(self, stop); });
    showFoldersWaitingForRoom();
}

void AppDelegate::stopWaitingForRoom(const std::vector<std::filesystem::path>& folders) {
    const auto erased = std::erase_if(roomWaiting_, [&](const std::filesystem::path& folder) {
        return std::find(folders.begin(), folders.end(), folder) != folders.end();
    });
    if (erased == 0) return;
    if (roomWaiting_.empty() && roomWait_) {
        roomWait_->request_stop();
        roomWait_.reset();
    }
    showFoldersWaitingForRoom();
}

void AppDelegate::showFoldersWaitingForRoom() {
    if (settings_) settings_->model().setWaitingRoots(roomWaiting_);
    rebuildMenu();
}

QCoro::Task<> AppDelegate::awaitRoom(QPointer<AppDelegate> self, std::stop_token stop) {
    auto measuringFull = measureRoom(self->engine_.freeRoom);
    const std::optional<std::int64_t> full = co_await measuringFull;
    while (true) {
        if (co_await Tasks::sleep(kRoomCheck, stop) == Tasks::SleepEnd::Cancelled || !self) co_return;
        auto measuring = measureRoom(self->engine_.freeRoom);
        const std::optional<std::int64_t> now = co_await measuring;
        if (!self || stop.stop_requested()) co_return;
        if (full && now && *now > *full) break;
    }
    self->runFoldersWaitingForRoom();
}

void AppDelegate::runFoldersWaitingForRoom() {
    // The run takes its folders off the list; one that meets the full disk
    // again puts them back. Its end is told to nobody: the notice of the
    // full disk was.
    if (roomWaiting_.empty()) return;
    const std::vector<std::filesystem::path> folders = roomWaiting_;
    indexRoots(folders, {}, [](std::optional<QString>) {});
}

}  // namespace quarn
