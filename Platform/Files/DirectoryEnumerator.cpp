#include "Platform/Files/DirectoryEnumerator.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace quarn {
namespace {

struct CloseDir {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The names in the folder `fd` other than "." and "..", sorted; nothing when
// it cannot be read. `fd` stays open.
std::optional<std::vector<std::string>> namesIn(const FileDescriptor& fd, bool skipHidden) {
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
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

}  // namespace

std::optional<DirectoryEnumerator> DirectoryEnumerator::open(const std::filesystem::path& root,
                                                             Hidden hidden) {
    FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    DirectoryEnumerator walk(hidden);
    if (!walk.push(std::move(fd), root)) return std::nullopt;
    return walk;
}

bool DirectoryEnumerator::push(FileDescriptor fd, std::filesystem::path path) {
    auto names = namesIn(fd, hidden_ == Hidden::Skip);
    if (!names) return false;
    stack_.push_back(Frame{std::move(fd), std::move(path), std::move(*names), 0});
    return true;
}

void DirectoryEnumerator::descend() {
    Frame& parent = stack_.back();
    const std::string& name = parent.names[parent.index - 1];
    FileDescriptor fd(::openat(parent.fd.get(), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) push(std::move(fd), parent.path / name);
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
        Entry entry{top.path / name, resourceValuesAt(top.fd.get(), name.c_str())};
        descendPending_ = entry.values && entry.values->isDirectory();
        return entry;
    }
    return std::nullopt;
}

}  // namespace quarn
