// ResourceValues: what the file system says about one directory entry, read
// with statx(2) without following a symbolic link in the last component.
//
// Thread safety: pure functions of the file system; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quarn {

struct ResourceValues {
    enum class Kind { RegularFile, Directory, SymbolicLink, Other };

    Kind kind = Kind::Other;                // Other: a FIFO, socket or device
    std::optional<std::int64_t> fileSize;   // bytes; regular files only
    std::optional<double> modifiedAt;       // content modification, seconds since 1970
    std::optional<double> createdAt;        // birth time, when the file system records one

    bool isRegularFile() const noexcept { return kind == Kind::RegularFile; }
    bool isDirectory() const noexcept { return kind == Kind::Directory; }
};

// The values of the entry at `path`; nothing when it cannot be examined.
[[nodiscard]] std::optional<ResourceValues> resourceValues(const std::filesystem::path& path);

// The same for the entry `name` of the open folder `directoryFD`.
[[nodiscard]] std::optional<ResourceValues> resourceValuesAt(int directoryFD, const char* name);

// The type of the entry at `path`, a symbolic link not followed
// (file_type::not_found when there is none, file_type::unknown when it cannot
// be examined); nothing when its file system can stall and did not answer
// within `patience`, or counts as stalled (StallGuard).
[[nodiscard]] std::optional<std::filesystem::file_type> entryType(const std::filesystem::path& path,
                                                                  std::chrono::milliseconds patience);

}  // namespace quarn
