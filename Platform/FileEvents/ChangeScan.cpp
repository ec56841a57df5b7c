/*
 * Walks folder trees and reports the non-folder entries that may have changed since a given time.
 * Each root is examined first, then folders are listed recursively, with a folder's own recency
 * passed down to decide about its direct entries. File system calls go through StallGuard with the
 * caller's patience, and whatever fails or gives no answer is passed over, so one bad folder does
 * not end the walk. The stop token is checked between entries and between folders.
 */
#include "Platform/FileEvents/ChangeScan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Files/StallGuard.hpp"

namespace quarn::ChangeScan {
namespace {

// Takes the later of the two because a file copied with its old modification time preserved still
// gets a fresh change time.
double latestTime(const struct stat& st) {
    double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    double changed = static_cast<double>(st.st_ctim.tv_sec) + static_cast<double>(st.st_ctim.tv_nsec) / 1e9;
    return std::max(modified, changed);
}

// The folder at `path` for reading its entries, not through a symbolic link.
DIR* openFolder(const std::string& path) {
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry was replaced by a link or a file
    // after it was examined.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);  // owns fd from here on
    // A failed fdopendir leaves the descriptor with the caller, so it must be closed here.
    if (dir == nullptr) ::close(fd);
    return dir;
}

// The names in the folder at `path` but "." and ".."; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(openFolder(path), &::closedir);
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// The attributes of the entry at `path`, a symbolic link not followed.
std::optional<struct stat> attributesOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

class Walk {
public:
    Walk(const Options& options, const std::function<void(std::string)>& report, std::stop_token stop)
        : options_(options), report_(report), stop_(std::move(stop)) {}

    // A root is not tested against skipsFolder; that applies to the folders found below it. The
    // lambda captures its own copy of the path, and value_or merges an unanswered call with a
    // failed lstat.
    void root(const std::string& path) {
        const std::optional<struct stat> st =
            StallGuard::call(path, options_.patience, [path] { return attributesOf(path); }).value_or(std::nullopt);
        if (!st || !S_ISDIR(st->st_mode)) return;
        folder(path, isRecent(*st));
    }

private:
    bool isRecent(const struct stat& st) const { return !options_.since || latestTime(st) >= *options_.since; }

    bool isKnown(const std::string& path) const { return options_.isKnown && options_.isKnown(path); }

    bool skips(std::string_view name) const { return options_.skipsFolder && options_.skipsFolder(name); }

    // Reports the direct entries first and descends afterwards. The listing is complete and its
    // handle closed before any recursion, so deep trees do not pile up open descriptors.
    void folder(const std::string& path, bool changed) {
        std::vector<std::pair<std::string, bool>> subfolders;
        const std::vector<std::string> names = StallGuard::call(path, options_.patience, [path] {
                                                   return namesIn(path);
                                               }).value_or(std::vector<std::string>());
        for (const std::string& name : names) {
            if (stop_.stop_requested()) break;
            std::string child = path + "/" + name;
            const std::optional<struct stat> st =
                StallGuard::call(child, options_.patience, [child] { return attributesOf(child); })
                    .value_or(std::nullopt);
            if (!st) continue;
            if (S_ISDIR(st->st_mode)) {
                if (!skips(name)) subfolders.emplace_back(std::move(child), isRecent(*st));
            } else if (changed || isRecent(*st) || !isKnown(child)) {
                report_(std::move(child));
            }
        }
        for (auto& [child, recent] : subfolders) {
            if (stop_.stop_requested()) return;
            folder(child, recent);
        }
    }

    const Options& options_;
    const std::function<void(std::string)>& report_;
    std::stop_token stop_;
};

}  // namespace

void scan(const Options& options, const std::function<void(std::string path)>& report, std::stop_token stop) {
    // Walk keeps references to options and report, which is sound because it does not outlive this
    // call.
    Walk walk(options, report, stop);
    for (const std::string& root : options.roots) {
        if (stop.stop_requested()) return;
        walk.root(root);
    }
}

}  // namespace quarn::ChangeScan
