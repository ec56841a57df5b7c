#include "Platform/FileEvents/InotifyWatches.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/StallGuard.hpp"
#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {
namespace {

// The subfolders of `folder` (not through symbolic links), as full paths.
std::vector<std::string> subfolders(const std::string& folder) {
    std::vector<std::string> result;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return result;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
    if (!dir) {
        ::close(fd);
        return result;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(st.st_mode);
        }
        if (isFolder) result.push_back(folder + "/" + std::string(name));
    }
    return result;
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

std::string_view lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

}  // namespace

const std::uint32_t InotifyWatches::kMask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                            IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                            IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

InotifyWatches::InotifyWatches(int inotifyFD, std::function<bool(std::string_view)> skipsFolder,
                               std::size_t maxWatches)
    : fd_(inotifyFD), skipsFolder_(std::move(skipsFolder)), maxWatches_(maxWatches) {}

std::vector<std::string> InotifyWatches::addTree(const std::string& folder) {
    std::vector<std::string> unwatched;
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        if (!add(current)) {
            unwatched.push_back(std::move(current));
            continue;
        }
        // A folder on a file system that stalls is watched without its subfolders.
        std::vector<std::string> children =
            StallGuard::call(current, kPatience, [current] { return subfolders(current); })
                .value_or(std::vector<std::string>());
        for (std::string& child : children) {
            if (!skips(lastComponent(child))) stack.push_back(std::move(child));
        }
    }
    return unwatched;
}

bool InotifyWatches::add(const std::string& folder) {
    if (maxWatches_ != 0 && paths_.size() >= maxWatches_ && !descriptors_.contains(folder)) return false;
    // The path's lookup may stall: a folder whose file system does not answer
    // in time is passed over, like a vanished one. The call holds its own
    // descriptor of the instance, as it may return after this object is gone.
    auto instance = std::make_shared<FileDescriptor>(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    const std::optional<std::pair<int, int>> added = StallGuard::call(folder, kPatience, [instance, folder] {
        const int wd = ::inotify_add_watch(instance->get(), folder.c_str(), kMask);
        return std::pair(wd, errno);
    });
    if (!added) return true;
    const auto [wd, error] = *added;
    // At the limit, or too deep for a path to name, a folder goes unwatched;
    // vanished or unreadable folders are passed over.
    if (wd < 0) return error != ENOSPC && error != ENAMETOOLONG;
    auto old = paths_.find(wd);
    if (old != paths_.end()) descriptors_.erase(old->second);
    paths_[wd] = folder;
    descriptors_[folder] = wd;
    return true;
}

void InotifyWatches::removeTree(const std::string& folder) {
    for (auto it = descriptors_.begin(); it != descriptors_.end();) {
        if (it->first == folder || isBelow(it->first, folder)) {
            ::inotify_rm_watch(fd_, it->second);
            paths_.erase(it->second);
            it = descriptors_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<std::string> InotifyWatches::path(int wd) const {
    auto it = paths_.find(wd);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
}

void InotifyWatches::forget(int wd) {
    auto it = paths_.find(wd);
    if (it == paths_.end()) return;
    descriptors_.erase(it->second);
    paths_.erase(it);
}

}  // namespace quarn
