/*
 * Makes a uniquely named folder, works inside it through an open descriptor, and deletes the tree
 * when the object is destroyed or assigned over. Relative paths are split into components and
 * walked one openat at a time, so a link met in place of a folder makes the walk fail. An empty
 * path marks an object that owns nothing, for which removal does nothing.
 */
#include "Platform/Linux/ScratchFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "Platform/Linux/BaseDirectories.hpp"
#include "Platform/Linux/PosixError.hpp"
#include "Platform/Linux/TemporaryFile.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW covers only the last component of a path, which is why nested folders are opened one
// name at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper trees are left in place rather than risk running out of descriptors.
constexpr int kMaxDepth = 64;

FileDescriptor openFolderAt(int parent, const char* name) { return FileDescriptor(::openat(parent, name, kFolderFlags)); }

// Collects the names before anything is removed, so deletion does not disturb a directory stream
// still being read. A folder that cannot be opened gives an empty list.
std::vector<std::string> entryNames(int folder) {
    std::vector<std::string> names;
    // fdopendir takes its descriptor over, so it gets one of its own.
    const int own = ::openat(folder, ".", kFolderFlags);
    if (own < 0) return names;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes everything inside `folder`. unlinkat without AT_REMOVEDIR removes
// files and links (never their targets) and refuses folders, which are
// entered without following a link and emptied first.
bool removeContents(int folder, int depth) {
    bool removed = true;
    for (const std::string& name : entryNames(folder)) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        // EISDIR (Linux) or EPERM (POSIX) can mean a folder, handled below. ENOENT means the entry
        // is already gone and counts as removed; other errors are remembered while the remaining
        // entries are still tried.
        if (errno != EISDIR && errno != EPERM) {
            removed = removed && errno == ENOENT;
            continue;
        }
        const FileDescriptor child = openFolderAt(folder, name.c_str());
        // The call stands before `&& removed` so that it runs even after an earlier failure. The
        // first call has depth 0, so a folder nested 64 deep is still emptied; one nested 65 deep
        // is not entered and goes only if it is empty.
        if (child && depth < kMaxDepth) removed = removeContents(child.get(), depth + 1) && removed;
        removed = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && removed;
    }
    return removed;
}

// The components of a relative path, or none when it leaves its folder.
std::vector<std::string> componentsOf(const fs::path& relative) {
    std::vector<std::string> parts;
    if (relative.empty() || relative.is_absolute()) return parts;
    // Normalising first turns "a/../b" into "b", while "../b" keeps its ".." and yields no
    // components.
    for (const fs::path& part : relative.lexically_normal()) {
        if (part == "..") return {};
        if (!part.empty() && part != ".") parts.push_back(part.string());
    }
    return parts;
}

}  // namespace

bool ScratchFolder::isPrivateFolder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    // The mode must match exactly: 0750 and 01700 both fail. Because of lstat, a link to a
    // suitable folder fails too.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

std::vector<fs::path> ScratchFolder::places() {
    std::vector<fs::path> places;
    if (const auto runtime = BaseDirectories::runtimeDir(); runtime && isPrivateFolder(*runtime))
        places.push_back(*runtime);
    // Added without the test above and after the runtime folder, so the list is never empty.
    places.push_back(TemporaryFile::folder());
    return places;
}

ScratchFolder ScratchFolder::make(const fs::path& place, std::string_view prefix) {
    std::string name = (place / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen characters into `name` itself, which holds the real path from here
    // on.
    if (::mkdtemp(name.data()) == nullptr) throw PosixError("mkdtemp " + name, errno);
    FileDescriptor folder(::open(name.c_str(), kFolderFlags));
    if (!folder) {
        // Saved first, since rmdir may overwrite errno.
        const int code = errno;
        ::rmdir(name.c_str());
        throw PosixError("open " + name, code);
    }
    // Made absolute so that a later change of the current folder cannot misdirect the rmdir in
    // remove().
    return ScratchFolder(fs::absolute(name), std::move(folder));
}

ScratchFolder::ScratchFolder(fs::path path, FileDescriptor folder) : path_(std::move(path)), folder_(std::move(folder)) {}

// The source's path is emptied explicitly, as its destructor would otherwise delete the folder
// just handed over.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), folder_(std::move(other.folder_)) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        folder_ = std::move(other.folder_);
    }
    return *this;
}

ScratchFolder::~ScratchFolder() { remove(); }

bool ScratchFolder::remove() noexcept {
    if (path_.empty()) return true;
    bool removed = !folder_ || removeContents(folder_.get(), 0);
    folder_ = FileDescriptor();
    // The place is the user's own folder or a sticky one, so no other user
    // can have swapped the folder for something else; rmdir never follows a
    // link in any case.
    removed = ::rmdir(path_.c_str()) == 0 && removed;
    // Cleared even after a failure: a second call returns true without trying again.
    path_.clear();
    return removed;
}

FileDescriptor ScratchFolder::parentOf(const fs::path& relative) const {
    const std::vector<std::string> parts = componentsOf(relative);
    if (parts.empty() || !folder_) return {};
    // Opening "." gives a separate descriptor, so `folder_` stays open as `current` moves down.
    FileDescriptor current = openFolderAt(folder_.get(), ".");
    // Stops before the last component: for "a/b/c" it opens "a", then "b", and leaves "c" to the
    // caller.
    for (std::size_t i = 0; i + 1 < parts.size() && current; ++i) current = openFolderAt(current.get(), parts[i].c_str());
    return current;
}

bool ScratchFolder::makeFolders(const fs::path& relative) {
    const std::vector<std::string> parts = componentsOf(relative);
    if (parts.empty() || !folder_) return false;
    FileDescriptor current = openFolderAt(folder_.get(), ".");
    for (const std::string& part : parts) {
        if (!current) return false;
        // An existing name is accepted here; if it is a file or a link, the open below fails and
        // the result is false.
        if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        current = openFolderAt(current.get(), part.c_str());
    }
    return current.valid();
}

bool ScratchFolder::writeFile(const fs::path& relative, std::string_view bytes) {
    const FileDescriptor parent = parentOf(relative);
    const std::string uuid = TemporaryFile::uuidString();
    if (!parent || uuid.empty()) return false;
    const std::string name = relative.filename().string();
    // A hidden name, which the application's folder watching passes over.
    const std::string fresh = "." + name + "." + uuid;
    const FileDescriptor file(
        ::openat(parent.get(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return false;
    const bool written = writeAll(file.get(), bytes);
    // Both names are in the same folder, so the rename replaces an existing file in one step and
    // readers never see partial content.
    if (written && ::renameat(parent.get(), fresh.c_str(), parent.get(), name.c_str()) == 0) return true;
    ::unlinkat(parent.get(), fresh.c_str(), 0);
    return false;
}

bool ScratchFolder::removeFile(const fs::path& relative) {
    const FileDescriptor parent = parentOf(relative);
    // Without AT_REMOVEDIR this removes a link itself, not its target, and fails on a folder.
    return parent && ::unlinkat(parent.get(), relative.filename().c_str(), 0) == 0;
}

}  // namespace quarn
