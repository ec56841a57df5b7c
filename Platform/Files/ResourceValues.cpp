/*
 * Reads one directory entry's kind, size and times with statx, keeping each value only when the
 * kernel marks it as filled in. Only entryType goes through StallGuard; the other two functions
 * wait as long as the kernel takes.
 */
#include "Platform/Files/ResourceValues.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/Files/StallGuard.hpp"

namespace quarn {
namespace {

double seconds(const struct statx_timestamp& time) {
    // tv_nsec counts forward even before 1970: -1 s with 500000000 ns gives -0.5.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

ResourceValues::Kind kindOf(unsigned mode) {
    if (S_ISREG(mode)) return ResourceValues::Kind::RegularFile;
    if (S_ISDIR(mode)) return ResourceValues::Kind::Directory;
    if (S_ISLNK(mode)) return ResourceValues::Kind::SymbolicLink;
    return ResourceValues::Kind::Other;
}

}  // namespace

std::optional<ResourceValues> resourceValuesAt(int directoryFD, const char* name) {
    struct statx info {};
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(directoryFD, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info) != 0) {
        return std::nullopt;
    }
    // statx may succeed without supplying every requested field, and a zero mode would pass for
    // Other.
    if (!(info.stx_mask & STATX_TYPE)) return std::nullopt;
    ResourceValues values;
    values.kind = kindOf(info.stx_mode);
    if (values.isRegularFile() && (info.stx_mask & STATX_SIZE)) {
        values.fileSize = static_cast<std::int64_t>(info.stx_size);
    }
    if (info.stx_mask & STATX_MTIME) values.modifiedAt = seconds(info.stx_mtime);
    if (info.stx_mask & STATX_BTIME) values.createdAt = seconds(info.stx_btime);
    return values;
}

std::optional<ResourceValues> resourceValues(const std::filesystem::path& path) {
    return resourceValuesAt(AT_FDCWD, path.c_str());
}

std::optional<std::filesystem::file_type> entryType(const std::filesystem::path& path,
                                                    std::chrono::milliseconds patience) {
    // The lambda owns a copy of the path because an abandoned call may still be running after this
    // function has returned.
    return StallGuard::call(path, patience, [path] {
        std::error_code error;
        return std::filesystem::symlink_status(path, error).type();
    });
}

}  // namespace quarn
