// PrivateFiles: the one place that gives what Quarn writes for itself (the
// index and its companions, settings, status files, caches, locks) its mode:
// folders 0700, files 0600, readable by their owner only.
//
// Invariants:
//   1. The umask is neither read nor changed (it is process-wide, and other
//      threads create files meanwhile). Everything is created with its mode
//      given to mkdir or open and then set exactly, so a umask of 000, 022
//      or anything else gives the same modes.
//   2. A file is private from the moment it exists: a replaced file is
//      written under a fresh name made with mode 0600 and renamed over the
//      old one, never created wider and tightened afterwards.
//   3. Only the paths named by the caller are tightened; a folder that
//      existed before makeFolders() keeps its mode, and a symbolic link is
//      never followed when tightening.
//   4. A path owned by another user is left as it is and used: standard
//      error says so once per path for the life of the process.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn::PrivateFiles {

inline constexpr mode_t kFolderMode = 0700;
inline constexpr mode_t kFileMode = 0600;

// Creates `folder` and each of its missing parents with mode kFolderMode.
// Returns whether `folder` is a folder afterwards (errno tells why not).
bool makeFolders(const std::filesystem::path& folder);

// Gives the existing file (kFileMode) or folder (kFolderMode) at `path` its
// private mode. Nothing happens when `path` is absent or a symbolic link;
// another owner's path is kept as it is (invariant 4).
void tighten(const std::filesystem::path& path);

// Opens `path` with `flags` | O_CREAT | O_NOFOLLOW | O_CLOEXEC: a new file
// gets kFileMode, an existing one is tightened through the descriptor.
// Returns an invalid descriptor, errno set, when it cannot be opened.
[[nodiscard]] FileDescriptor open(const std::filesystem::path& path, int flags);

// Replaces `target` by the concatenation of `pieces` (invariant 2), through
// a fresh file in the same folder renamed over it, so a reader sees the old
// or the new content, never a part. A symbolic link at `target` is replaced,
// not followed. Returns whether it worked; on failure `target` is unchanged
// and the fresh file is removed. Requires: the folder of `target` exists.
[[nodiscard]] bool replace(const std::filesystem::path& target, std::span<const std::string_view> pieces);
[[nodiscard]] bool replace(const std::filesystem::path& target, std::initializer_list<std::string_view> pieces);

// replace() for a small file that must outlive a power cut: the fresh file's
// bytes reach the disk (fsync) before the rename, and the rename before it
// returns (fsync of the folder). A failed sync is a failed replacement.
[[nodiscard]] bool replaceDurably(const std::filesystem::path& target,
                                  std::initializer_list<std::string_view> pieces);

// Makes the names in `folder` (files created, renamed or removed there)
// reach the disk: fsync of the folder. Returns whether it worked.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace quarn::PrivateFiles
