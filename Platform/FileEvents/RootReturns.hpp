// RootReturns: the root folders of an event stream that are missing, and the
// watch for their return. A root goes missing when it is deleted, moved away
// or unmounted; sync tools, restores and careless renames bring it back under
// the same path, as does mounting its disk or share again.
//
// Two ways of noticing a return:
//   1. The nearest existing ancestor of each missing root is watched, in an
//      inotify instance of its own, for folders created or moved in (and for
//      its own deletion or move), so that a root re-created or moved back, or
//      one whose ancestors are re-created first, is seen at once.
//   2. The missing roots are looked at again on a timer whose period doubles
//      from kFirstLook up to kLongestLook: a mount makes no event.
// A root that was unmounted stays missing while the folder at its path is
// the one the unmount uncovered (the empty mount point).
//
// Thread safety: none; one thread at a time (the stream's reader).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {

class RootReturns {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstLook{250};
    static constexpr std::chrono::seconds kLongestLook{10};

    // Without an inotify instance of its own (the system refuses one), only
    // the timer notices returns.
    RootReturns();

    // Records `root` as missing from `now` on; `unmounted` when its file
    // system went away under it. The next look is kFirstLook away.
    void missing(const std::string& root, bool unmounted, Clock::time_point now);

    [[nodiscard]] bool isMissing(const std::string& root) const { return missing_.contains(root); }

    // Whether nothing at all is at `path` (not through a symbolic link), as
    // for a root that is missing; something that is not a folder is a root
    // that cannot be read instead.
    [[nodiscard]] static bool isAbsent(const std::string& path);

    // The descriptor that becomes readable when an ancestor changed; -1 when
    // there is none.
    [[nodiscard]] int fd() const noexcept { return inotify_.get(); }

    // When the timer next asks for a look; none while no root is missing.
    [[nodiscard]] std::optional<Clock::time_point> nextLook() const;

    // Takes the ancestors' events in, looks at every missing root and returns
    // those that are back (no longer missing from here on), in path order;
    // the watches follow the nearest ancestors of the others.
    std::vector<std::string> look(Clock::time_point now);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    // The folder at `path` (not through a symbolic link), if there is one.
    static std::optional<Identity> folderAt(const std::string& path);
    bool isBack(const std::string& root) const;
    // Takes the ancestors' events in, forgetting the watches the kernel dropped.
    void drain();
    // Watches the nearest existing ancestor of every missing root and no
    // other folder.
    void followAncestors();
    std::vector<std::string> nearestAncestors() const;

    FileDescriptor inotify_;
    // Missing roots, each with the folder its unmount uncovered, if any.
    std::map<std::string, std::optional<Identity>> missing_;
    std::map<std::string, int> ancestors_;  // watched folder -> watch descriptor
    Clock::duration period_ = kFirstLook;
    Clock::time_point next_;
};

}  // namespace quarn
