/*
 * Reads a process's hold on files out of procfs text. One function matches a file's inode from
 * stat() against the kernel's lock table, the other follows the links in the process's descriptor
 * folder. What cannot be read counts as not held, so a false or empty result is also what a
 * missing file gives.
 */
#include "support/ProcessFiles.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace quarn::test {

namespace fs = std::filesystem;

bool holdsPosixLock(pid_t pid, const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 1073741826 1073741826"
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, device;
        pid_t holder = 0;
        if (!(fields >> number >> kind)) continue;
        // A request still waiting for a lock shows "->" in this place, so only granted locks pass.
        if (kind != "POSIX") continue;
        if (!(fields >> advisory >> mode >> holder >> device) || holder != pid) continue;
        const std::size_t colon = device.rfind(':');
        // In "08:01:5678" the inode is what follows the last colon, 5678.
        if (colon != std::string::npos && device.substr(colon + 1) == std::to_string(info.st_ino)) return true;
    }
    return false;
}

std::vector<std::string> deletedFilesOpen(pid_t pid, const std::string& prefix) {
    std::vector<std::string> deleted;
    std::error_code error;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        // A descriptor can close between the listing and this call; its own error code skips that
        // entry without ending the loop.
        std::error_code unread;
        const std::string target = fs::read_symlink(entry->path(), unread).string();
        if (!unread && target.starts_with(prefix) && target.ends_with(" (deleted)")) deleted.push_back(target);
    }
    return deleted;
}

}  // namespace quarn::test
