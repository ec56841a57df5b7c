#include "support/TempDir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn::test {
namespace {

// The names in the open folder `fd` but "." and "..".
std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> names;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The folder `name` of `parent`, opened once its owner may read and change
// it (tests may leave folders that are neither).
FileDescriptor openFolder(int parent, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return {};
    ::fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
    return FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes what lies below the folder `root` with one folder open at a time,
// so that neither the depth nor the length of paths matters: a chain of
// folders thousands deep goes at once, where std::filesystem walks it with a
// path per level, quadratically. Stops at the first thing it cannot remove.
void removeContents(const std::filesystem::path& root) {
    FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> entered;  // the folders from `root` down to `folder`
    while (folder) {
        std::optional<std::string> subfolder;
        for (const std::string& name : namesIn(folder.get())) {
            if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno == EISDIR && !subfolder) subfolder = name;
        }
        if (subfolder) {
            folder = openFolder(folder.get(), *subfolder);
            entered.push_back(std::move(*subfolder));
            continue;
        }
        if (entered.empty()) return;
        FileDescriptor parent(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (::unlinkat(parent.get(), entered.back().c_str(), AT_REMOVEDIR) != 0) return;
        entered.pop_back();
        folder = std::move(parent);
    }
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    removeContents(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view bytes) const {
    std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

std::string fileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quarn::test
