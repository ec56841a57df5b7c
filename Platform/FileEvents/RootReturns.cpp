#include "Platform/FileEvents/RootReturns.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

// What an ancestor is watched for: a folder appearing in it, and its own
// going, after which a higher ancestor is the nearest.
constexpr std::uint32_t kAncestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The folder above `path` ("/" above "/x"); empty above "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The rounds of watching and looking again that follow ancestors being made
// while they are being watched; each round at least reaches a folder deeper.
constexpr int kMaxRounds = 64;

}  // namespace

RootReturns::RootReturns() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

void RootReturns::missing(const std::string& root, bool unmounted, Clock::time_point now) {
    missing_[root] = unmounted ? folderAt(root) : std::nullopt;
    period_ = kFirstLook;
    next_ = now + period_;
    followAncestors();
}

std::optional<RootReturns::Clock::time_point> RootReturns::nextLook() const {
    if (missing_.empty()) return std::nullopt;
    return next_;
}

std::vector<std::string> RootReturns::look(Clock::time_point now) {
    drain();
    // Watched first, looked at after: a root made meanwhile is seen either
    // here or by an event of the watch.
    followAncestors();
    std::vector<std::string> back;
    for (auto it = missing_.begin(); it != missing_.end();) {
        if (isBack(it->first)) {
            back.push_back(it->first);
            it = missing_.erase(it);
        } else {
            ++it;
        }
    }
    followAncestors();
    period_ = std::min<Clock::duration>(period_ * 2, kLongestLook);
    next_ = now + period_;
    return back;
}

bool RootReturns::isAbsent(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::optional<RootReturns::Identity> RootReturns::folderAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

bool RootReturns::isBack(const std::string& root) const {
    const std::optional<Identity> now = folderAt(root);
    if (!now) return false;
    const std::optional<Identity>& uncovered = missing_.at(root);
    return !uncovered || *uncovered != *now;
}

void RootReturns::drain() {
    if (!inotify_) return;
    alignas(inotify_event) char buffer[16 * 1024];
    ssize_t got = 0;
    while ((got = ::read(inotify_.get(), buffer, sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The kernel dropped the watch of a folder that went: a folder
            // made again under that path needs a new one.
            if (event->mask & IN_IGNORED)
                std::erase_if(ancestors_, [&](const auto& entry) { return entry.second == event->wd; });
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

std::vector<std::string> RootReturns::nearestAncestors() const {
    std::set<std::string> nearest;
    for (const auto& [root, uncovered] : missing_) {
        std::string folder = parentOf(root);
        while (!folder.empty() && !folderAt(folder)) folder = parentOf(folder);
        if (!folder.empty()) nearest.insert(folder);
    }
    return {nearest.begin(), nearest.end()};
}

void RootReturns::followAncestors() {
    if (!inotify_) return;
    for (int round = 0; round < kMaxRounds; ++round) {
        const std::vector<std::string> wanted = nearestAncestors();
        for (auto it = ancestors_.begin(); it != ancestors_.end();) {
            if (std::ranges::binary_search(wanted, it->first)) {
                ++it;
                continue;
            }
            ::inotify_rm_watch(inotify_.get(), it->second);
            it = ancestors_.erase(it);
        }
        for (const std::string& folder : wanted) {
            if (ancestors_.contains(folder)) continue;
            const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kAncestorMask);
            if (wd >= 0) ancestors_[folder] = wd;
        }
        // A folder made below an ancestor before its watch existed makes no
        // event: the ancestors are looked for again until they hold still.
        if (nearestAncestors() == wanted) return;
    }
}

}  // namespace quarn
