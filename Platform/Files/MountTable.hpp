// MountTable: the mounts of this process as /proc/self/mountinfo lists them,
// and the question the stall guard asks of them: on which file system does a
// path truly lie, and can that file system stall for good?
//
// A file system can stall for good when its answers come from another
// process or machine: network file systems (NFS, SMB, 9p, AFS, Ceph, …) and
// FUSE file systems, whose server may never answer. A local disk, tmpfs or
// /proc answers, however slowly.
//
// Invariants:
//   1. A path's file system is found by where the path leads, not by how it
//      is spelled: symbolic links are followed (through `readLink`), but only
//      on file systems that cannot stall; once the walk reaches a file system
//      that can stall, the rest of the path is taken as spelled and nothing
//      below it is asked.
//   2. Mounts are told apart by their device (st_dev), so bind mounts of one
//      file system are one file system.
//
// Thread safety: a const table may be read from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

class MountTable {
public:
    struct Mount {
        dev_t device = 0;
        std::string point;  // where it is mounted, unescaped
        std::string type;   // "ext4", "nfs4", "fuse.sshfs", …
        bool canStall = false;
    };

    // The target of the symbolic link at `path`, or nothing when `path` is no
    // symbolic link (or cannot be examined).
    using ReadLink = std::function<std::optional<std::string>(const std::string& path)>;

    // The table of `mountinfo`, the text of /proc/self/mountinfo; lines it
    // cannot parse are passed over.
    [[nodiscard]] static MountTable parse(std::string_view mountinfo);

    // Whether a file system of `type` can stall for good (see above).
    [[nodiscard]] static bool canStall(std::string_view type);

    // Whether any mount of the table can stall.
    [[nodiscard]] bool anyCanStall() const noexcept { return anyCanStall_; }

    // The devices and mount points of the mounts that can stall, in table order.
    [[nodiscard]] std::vector<std::pair<dev_t, std::string>> stalling() const;

    // The mount that the absolute, normal path `spelled` lies on by its
    // spelling: the last listed of the longest mount points above it.
    [[nodiscard]] const Mount* holding(std::string_view spelled) const;

    // Where the absolute path `path` leads (invariant 1), and the mount that
    // holds it. Relative paths and "." or ".." components are taken
    // lexically first. Nothing when the table is empty.
    struct Place {
        std::string path;
        const Mount* mount = nullptr;
    };
    [[nodiscard]] std::optional<Place> resolve(std::string_view path, const ReadLink& readLink) const;

private:
    std::vector<Mount> mounts_;
    bool anyCanStall_ = false;
};

// The target of the symbolic link at `path` on this system (readlink(2)).
[[nodiscard]] std::optional<std::string> readSymbolicLink(const std::string& path);

}  // namespace quarn
