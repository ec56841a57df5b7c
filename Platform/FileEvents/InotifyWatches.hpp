// InotifyWatches: the watch descriptors of one inotify instance and the
// folder path each stands for. Folders are watched recursively, without
// following symbolic links and without entering skipped folders; a folder
// that cannot get a watch because the watch limit is reached, or because its
// path is too long to name (PATH_MAX), is recorded, with everything below
// it, as an unwatched subtree.
//
// Thread safety: none; one thread at a time (the stream's reader, or its
// owner before the reader starts).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn {

class InotifyWatches {
public:
    // The events every folder is watched for.
    static const std::uint32_t kMask;
    // How long adding a watch, or listing a folder's subfolders, waits on a
    // file system that can stall for good (StallGuard).
    static constexpr std::chrono::milliseconds kPatience{10'000};

    // Requires: `inotifyFD` is an inotify instance that outlives this object.
    // `maxWatches` caps the watches of this object below the system's limit
    // (0: only the system's).
    InotifyWatches(int inotifyFD, std::function<bool(std::string_view name)> skipsFolder,
                   std::size_t maxWatches);

    // Watches `folder` and the folders below it. Returns the subtrees left
    // unwatched (empty when none).
    std::vector<std::string> addTree(const std::string& folder);

    // Removes the watches of `folder` and of every folder below it.
    void removeTree(const std::string& folder);

    // The folder that `wd` watches, if it is one of ours.
    [[nodiscard]] std::optional<std::string> path(int wd) const;

    // Drops `wd` after the kernel removed it (IN_IGNORED).
    void forget(int wd);

    [[nodiscard]] bool skips(std::string_view name) const { return skipsFolder_ && skipsFolder_(name); }

    [[nodiscard]] std::size_t size() const noexcept { return paths_.size(); }

private:
    // Adds one watch; false iff the limit was reached or the path is too long.
    bool add(const std::string& folder);

    int fd_;
    std::function<bool(std::string_view)> skipsFolder_;
    std::size_t maxWatches_;
    std::unordered_map<int, std::string> paths_;
    std::unordered_map<std::string, int> descriptors_;
};

}  // namespace quarn
