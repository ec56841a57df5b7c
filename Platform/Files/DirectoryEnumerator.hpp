// DirectoryEnumerator: a depth-first walk of a folder tree that never follows
// a symbolic link below its root.
//
// Invariants:
//   1. Entries come in pre-order: a folder, then (unless skipDescendants() is
//      called right after it) everything below it, then its next sibling. The
//      entries of one folder come in byte order of their names.
//   2. A symbolic link is returned as an entry of kind SymbolicLink and never
//      entered; folders are opened with O_NOFOLLOW relative to their parent.
//   3. A folder that cannot be opened, read or entered (listed, but its
//      entries cannot be examined) is returned but yields nothing below it;
//      the walk goes on with its siblings.
//   4. With Hidden::Skip, entries whose name starts with "." are not returned,
//      and so neither is anything below a hidden folder.
//   5. Entries are returned to kMaxDepth levels below the root (the root's
//      own entries are at level 1); a folder at that level is returned but
//      not entered.
//   6. An entry whose full path would not fit in PATH_MAX (with its NUL) is
//      not returned, nor anything below it: no one could open it by path.
//   7. On a file system that can stall for good (StallGuard), opening and
//      listing a folder and examining an entry each wait at most the walk's
//      patience: a folder that does not answer in time, or whose file system
//      already counts as stalled, is returned but yields nothing below it,
//      and an entry that does not is returned without values.
//   8. What 3, 5, 6 and 7 leave out is counted in unreached().
//
// Memory: one descriptor, the sorted names of one folder and a few numbers
// per open level, whatever the depth; a path is built only when asked for.
//
// Thread safety: one walk per object, used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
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

    // The deepest level a walk returns entries of. Deeper content is almost
    // never a person's own; the bound keeps the open descriptors few.
    static constexpr std::size_t kMaxDepth = 256;

    struct Entry {
        std::string name;                      // the entry's own name
        std::optional<ResourceValues> values;  // nothing when the entry could not be examined
    };

    // How long one call into a file system that can stall is waited for.
    static constexpr std::chrono::milliseconds kDefaultPatience{45'000};

    // What a walk left out, each folder or entry counted once.
    struct Unreached {
        int tooDeep = 0;       // folders at kMaxDepth, not entered
        int tooLong = 0;       // entries whose path does not fit in PATH_MAX
        int noDescriptor = 0;  // folders not entered: the process had no descriptor left
        int unreadable = 0;    // folders that could not be opened, read or entered
        int stalled = 0;       // folders and entries whose file system did not answer in time

        int total() const noexcept { return tooDeep + tooLong + noDescriptor + unreadable + stalled; }
        bool operator==(const Unreached&) const = default;
    };

    // A walk below `root` (a symbolic link as `root` itself is followed);
    // nothing when `root` cannot be opened as a folder, or did not answer
    // within `patience` (invariant 7).
    [[nodiscard]] static std::optional<DirectoryEnumerator> open(
        const std::filesystem::path& root, Hidden hidden, std::chrono::milliseconds patience = kDefaultPatience);

    // The next entry of the walk; nothing once it is over.
    [[nodiscard]] std::optional<Entry> next();

    // Do not enter the folder that next() returned last. Does nothing when that
    // entry was not a folder.
    void skipDescendants() noexcept { descendPending_ = false; }

    // The entry next() returned last: its path below the root ("a/b/c"), and
    // the root joined with that. Built anew on each call.
    // Requires: next() has returned an entry.
    [[nodiscard]] std::string relativePath() const;
    [[nodiscard]] std::filesystem::path path() const;

    // What the walk has left out so far.
    [[nodiscard]] const Unreached& unreached() const noexcept { return unreached_; }

private:
    struct Frame {
        FileDescriptor fd;
        std::vector<std::string> names;
        std::size_t index = 0;          // of the next name to return
        std::size_t prefixLength = 0;   // bytes of the path of this folder's entries, up to their names
    };

    DirectoryEnumerator(std::string prefix, Hidden hidden, std::chrono::milliseconds patience)
        : prefix_(std::move(prefix)), hidden_(hidden), patience_(patience) {}
    void descend();
    void countFailedFolder(int error) noexcept;
    std::optional<ResourceValues> examine(const Frame& frame, const std::string& name);

    std::string prefix_;  // the root's path, ending in "/"
    Hidden hidden_;
    std::chrono::milliseconds patience_;
    std::vector<Frame> stack_;
    bool descendPending_ = false;  // the last entry was a folder to enter
    Unreached unreached_;
};

}  // namespace quarn
