// DirectoryEnumerator: a depth-first walk of a folder tree that never follows
// a symbolic link below its root.
//
// Invariants:
//   1. Entries come in pre-order: a folder, then (unless skipDescendants() is
//      called right after it) everything below it, then its next sibling. The
//      entries of one folder come in byte order of their names.
//   2. A symbolic link is returned as an entry of kind SymbolicLink and never
//      entered; folders are opened with O_NOFOLLOW relative to their parent.
//   3. A folder that cannot be opened or read is returned but yields nothing
//      below it; the walk goes on with its siblings.
//   4. With Hidden::Skip, entries whose name starts with "." are not returned,
//      and so neither is anything below a hidden folder.
//
// Thread safety: one walk per object, used by one thread at a time. The walk
// holds one open descriptor per level of depth.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files/ResourceValues.hpp"
#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {

class DirectoryEnumerator {
public:
    enum class Hidden { Include, Skip };

    struct Entry {
        std::filesystem::path path;           // the root joined with the entry's relative path
        std::optional<ResourceValues> values; // nothing when the entry could not be examined
    };

    // A walk below `root` (a symbolic link as `root` itself is followed);
    // nothing when `root` cannot be opened as a folder.
    [[nodiscard]] static std::optional<DirectoryEnumerator> open(const std::filesystem::path& root,
                                                                 Hidden hidden);

    // The next entry of the walk; nothing once it is over.
    [[nodiscard]] std::optional<Entry> next();

    // Do not enter the folder that next() returned last. Does nothing when that
    // entry was not a folder.
    void skipDescendants() noexcept { descendPending_ = false; }

private:
    struct Frame {
        FileDescriptor fd;
        std::filesystem::path path;
        std::vector<std::string> names;
        std::size_t index = 0;
    };

    DirectoryEnumerator(Hidden hidden) : hidden_(hidden) {}
    bool push(FileDescriptor fd, std::filesystem::path path);
    void descend();

    Hidden hidden_;
    std::vector<Frame> stack_;
    bool descendPending_ = false;  // the last entry was a folder to enter
};

}  // namespace quarn
