#include "Platform/Linux/PrivateFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

namespace quarn::PrivateFiles {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPermissionBits = 07777;

bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The mode that keeps the owner's own bits and drops everyone else's (and
// the set-id and sticky bits): tightening never widens.
mode_t tightened(mode_t mode) { return mode & 0700; }

// Invariant 4: one line per path, however often it is met.
void tellForeignOnce(const fs::path& path, mode_t mode) {
    static std::mutex mutex;
    static std::unordered_set<std::string> told;
    {
        std::lock_guard lock(mutex);
        if (!told.insert(path.string()).second) return;
    }
    std::fprintf(stderr, "quarn: %s belongs to another user; it is used as it is (mode %04o)\n", path.c_str(),
                 static_cast<unsigned>(mode & kPermissionBits));
}

// Tightens what `info` describes, through `change` (chmod or fchmod).
template <typename Change>
void tightenAs(const fs::path& path, const struct stat& info, Change change) {
    const mode_t mode = info.st_mode & kPermissionBits;
    if (mode == tightened(mode)) return;
    if (info.st_uid != ::geteuid()) return tellForeignOnce(path, mode);
    change(tightened(mode));
}

// Makes the one folder `folder`, whose parent exists.
bool makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), kFolderMode) != 0) return errno == EEXIST && isFolder(folder);
    // The umask may have taken bits away. The folder is reached without
    // following a link, in case it was swapped for one meanwhile.
    const FileDescriptor made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return made && ::fchmod(made.get(), kFolderMode) == 0;
}

// replace(), the fresh file's bytes synced to the disk before the rename
// when `synced`.
bool replaceSynced(const fs::path& target, std::span<const std::string_view> pieces, bool synced) {
    std::string fresh = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::fchmod(fd, kFileMode) == 0;
    for (std::string_view piece : pieces) written = written && writeAll(fd, piece);
    if (synced) written = written && ::fsync(fd) == 0;
    // A write-back failure can surface only at close.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(fresh.c_str(), target.c_str()) == 0) return true;
    ::unlink(fresh.c_str());
    return false;
}

}  // namespace

bool makeFolders(const fs::path& folder) {
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT) return false;
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !makeFolders(parent)) return false;
    return makeFolder(folder);
}

void tighten(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    tightenAs(path, info, [&](mode_t mode) { ::chmod(path.c_str(), mode); });
}

FileDescriptor open(const fs::path& path, int flags) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, kFileMode));
    if (fd) {
        ::fchmod(fd.get(), kFileMode);  // exactly, whatever the umask took away
        return fd;
    }
    if (errno != EEXIST) return fd;
    fd = FileDescriptor(::open(path.c_str(), flags));
    struct stat info {};
    if (fd && ::fstat(fd.get(), &info) == 0)
        tightenAs(path, info, [&](mode_t mode) { ::fchmod(fd.get(), mode); });
    return fd;
}

bool replace(const fs::path& target, std::initializer_list<std::string_view> pieces) {
    return replace(target, std::span<const std::string_view>(pieces.begin(), pieces.size()));
}

bool replace(const fs::path& target, std::span<const std::string_view> pieces) {
    return replaceSynced(target, pieces, false);
}

bool replaceDurably(const fs::path& target, std::initializer_list<std::string_view> pieces) {
    return replaceSynced(target, std::span<const std::string_view>(pieces.begin(), pieces.size()), true) &&
           syncFolder(target.has_parent_path() ? target.parent_path() : ".");
}

bool syncFolder(const fs::path& folder) {
    const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened && ::fsync(opened.get()) == 0;
}

}  // namespace quarn::PrivateFiles
