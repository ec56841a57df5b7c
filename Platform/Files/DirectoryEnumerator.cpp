#include "Platform/Files/DirectoryEnumerator.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>

#include "Platform/Files/StallGuard.hpp"

namespace quarn {
namespace {

struct CloseDir {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The names in the folder `fd` other than "." and "..", sorted; nothing when
// it cannot be read (errno says why). `fd` stays open.
std::optional<std::vector<std::string>> namesIn(const FileDescriptor& fd, bool skipHidden) {
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(copy));
    if (!dir) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (skipHidden && name.front() == '.') continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// False iff the entries of the folder `fd`, listed as `names`, cannot be
// examined: it can be read but not entered (no search permission), so that
// nothing in it can be opened.
bool canEnter(const FileDescriptor& fd, const std::vector<std::string>& names) {
    struct stat info {};
    return names.empty() || ::fstatat(fd.get(), names.front().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != EACCES;
}

// The longest path open(2) takes: PATH_MAX counts the terminating NUL.
constexpr std::size_t kLongestPath = PATH_MAX - 1;

// An open folder and its names, or the errno of the step that failed.
struct Listing {
    FileDescriptor fd;
    std::optional<std::vector<std::string>> names;
    int error = 0;
};

// Opens the folder `name` of `parent` (AT_FDCWD: a path; a link followed only
// then) and lists it. Owns what it uses: it may run on after its caller gave
// up (StallGuard). A folder that can be read but not entered lists nothing.
Listing listed(FileDescriptor parent, const std::string& name, bool skipHidden) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent ? O_NOFOLLOW : 0);
    Listing listing{FileDescriptor(::openat(parent ? parent.get() : AT_FDCWD, name.c_str(), flags)), std::nullopt};
    if (listing.fd) listing.names = namesIn(listing.fd, skipHidden);
    if (listing.names && !canEnter(listing.fd, *listing.names)) {
        listing.names.reset();
        errno = EACCES;
    }
    if (!listing.names) listing.error = errno;
    return listing;
}

}  // namespace

std::optional<DirectoryEnumerator> DirectoryEnumerator::open(const std::filesystem::path& root, Hidden hidden,
                                                             std::chrono::milliseconds patience) {
    const bool skipHidden = hidden == Hidden::Skip;
    std::optional<Listing> listing = StallGuard::call(
        root, patience, [root = root.native(), skipHidden] { return listed(FileDescriptor(), root, skipHidden); });
    if (!listing || !listing->names) return std::nullopt;
    std::string prefix = root.native();
    if (!prefix.ends_with('/')) prefix += '/';
    DirectoryEnumerator walk(std::move(prefix), hidden, patience);
    walk.stack_.push_back(Frame{std::move(listing->fd), std::move(*listing->names), 0, walk.prefix_.size()});
    return walk;
}

void DirectoryEnumerator::countFailedFolder(int error) noexcept {
    if (error == EMFILE || error == ENFILE) {
        ++unreached_.noDescriptor;
    } else {
        ++unreached_.unreadable;
    }
}

void DirectoryEnumerator::descend() {
    if (stack_.size() >= kMaxDepth) {
        ++unreached_.tooDeep;
        return;
    }
    Frame& parent = stack_.back();
    const std::string& name = parent.names[parent.index - 1];
    const std::size_t prefixLength = parent.prefixLength + name.size() + 1;
    FileDescriptor folder(::fcntl(parent.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        countFailedFolder(errno);
        return;
    }
    std::optional<Listing> listing =
        StallGuard::call(path(), patience_, [folder = std::move(folder), name, skipHidden = hidden_ == Hidden::Skip]() mutable {
            return listed(std::move(folder), name, skipHidden);
        });
    if (!listing) {
        ++unreached_.stalled;
        return;
    }
    if (!listing->names) {
        countFailedFolder(listing->error);
        return;
    }
    stack_.push_back(Frame{std::move(listing->fd), std::move(*listing->names), 0, prefixLength});
}

std::optional<DirectoryEnumerator::Entry> DirectoryEnumerator::next() {
    if (descendPending_) {
        descendPending_ = false;
        descend();
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.index == top.names.size()) {
            stack_.pop_back();
            continue;
        }
        const std::string& name = top.names[top.index++];
        if (top.prefixLength + name.size() > kLongestPath) {
            ++unreached_.tooLong;
            continue;
        }
        Entry entry{name, examine(top, name)};
        descendPending_ = entry.values && entry.values->isDirectory();
        return entry;
    }
    return std::nullopt;
}

std::optional<ResourceValues> DirectoryEnumerator::examine(const Frame& frame, const std::string& name) {
    const std::filesystem::path entry = path();
    if (!StallGuard::stallingDevice(entry)) return resourceValuesAt(frame.fd.get(), name.c_str());
    std::optional<std::optional<ResourceValues>> values =
        StallGuard::call(entry, patience_, [entry] { return resourceValues(entry); });
    if (!values) ++unreached_.stalled;
    return values.value_or(std::nullopt);
}

std::string DirectoryEnumerator::relativePath() const {
    std::string relative;
    const Frame& top = stack_.back();
    relative.reserve(top.prefixLength + top.names[top.index - 1].size() - prefix_.size());
    for (const Frame& frame : stack_) {
        if (!relative.empty()) relative += '/';
        relative += frame.names[frame.index - 1];
    }
    return relative;
}

std::filesystem::path DirectoryEnumerator::path() const { return prefix_ + relativePath(); }

}  // namespace quarn
