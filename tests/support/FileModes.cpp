/*
 * Reads and sets permission bits through POSIX calls, and walks a folder to list the entries whose
 * bits are not owner-only.
 */
#include "support/FileModes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

namespace quarn::test {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void setMode(const fs::path& path, unsigned mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// umask returns the mask it replaces, which the destructor puts back, so overlapping scopes must
// end in reverse order.
ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

std::vector<std::string> sharedEntries(const fs::path& folder) {
    std::vector<std::string> shared;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        // Linux reports 0777 for a link itself, so links would always be listed.
        if (entry->is_symlink()) continue;
        const unsigned mode = modeOf(entry->path());
        if (mode == (entry->is_directory() ? 0700u : 0600u)) continue;
        // At most 07777: four digits and the terminator fit.
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        shared.push_back(fs::relative(entry->path(), folder).string() + " " + octal);
    }
    return shared;
}

}  // namespace quarn::test
