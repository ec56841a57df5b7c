// ProcessFiles: what /proc tells of a process's hold on a database: its POSIX
// locks on a file and the descriptors it keeps on files deleted since.
//
// Thread safety: pure functions of /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quarn::test {

// Whether process `pid` holds a POSIX (fcntl) lock, of any kind, on the file
// now at `path` (by its inode, from /proc/locks).
[[nodiscard]] bool holdsPosixLock(pid_t pid, const std::filesystem::path& path);

// The targets of process `pid`'s descriptors that end in " (deleted)" and
// begin with `prefix` (/proc/<pid>/fd).
[[nodiscard]] std::vector<std::string> deletedFilesOpen(pid_t pid, const std::string& prefix);

}  // namespace quarn::test
