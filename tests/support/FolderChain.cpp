/*
 * Walks down from an open folder one level at a time, making each child relative to its parent's
 * descriptor, so no call is given a path longer than the start or one name.
 */
#include "support/FolderChain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn::test {
namespace {

bool writeFileAt(int folder, const ChainFile& chainFile) {
    FileDescriptor file(::openat(folder, chainFile.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return file && writeAll(file.get(), chainFile.bytes);
}

}  // namespace

bool makeFolderChain(const std::filesystem::path& at, int depth, const std::string& name,
                     const std::map<int, ChainFile>& files) {
    FileDescriptor folder(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; folder; ++level) {
        // The file is written before the depth test, so the deepest folder gets its file too.
        if (auto file = files.find(level); file != files.end() && !writeFileAt(folder.get(), file->second))
            return false;
        if (level == depth) return true;
        if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return false;
        folder = FileDescriptor(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // Reached when a folder could not be opened, which ends the loop.
    return false;
}

}  // namespace quarn::test
