/*
 * Gives a test a disk that really runs out of space. The constructor mounts a size-limited tmpfs
 * or notes why it could not, and the destructor unmounts only what was mounted. Space is used up
 * either by a filler file, which can be removed again, or by a database's growing log.
 */
#include "support/SmallDisk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn::test {
namespace {

constexpr const char* kFiller = "filler";

}  // namespace

// `folder_` is declared before `at_`, so its path exists by the time it is used here.
SmallDisk::SmallDisk(std::int64_t bytes, const std::filesystem::path& at) : at_(at.empty() ? folder_.path() : at) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        refusal_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

void SmallDisk::fill(std::int64_t bytes) {
    const int fd = ::open((path() / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Large writes first, then single bytes for the last partial page.
    const std::vector<char> block(1 << 16, 'x');
    // A size is halved once it no longer fits the disk or the limit. For 100000 bytes the writes
    // are 65536, 32768, 1024, 512, 128 and 32.
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (bytes >= static_cast<std::int64_t>(size) && ::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            bytes -= static_cast<std::int64_t>(size);
        }
    }
    ::close(fd);
}

bool SmallDisk::fillWithLog(SQLiteDB& db) {
    // With automatic checkpoints off, SQLite does not move the log into the database by itself, so
    // each insert lengthens it.
    db.exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE IF NOT EXISTS ballast (data BLOB);");
    try {
        // Small rows, so that the transaction the disk refuses leaves little
        // room in the log for another.
        for (;;) db.exec("INSERT INTO ballast VALUES (randomblob(2000));");
    } catch (const SQLiteError& error) {
        // Only an exception ends the loop; one with another cause than a full disk gives false.
        return error.cause() == SQLiteError::Cause::DiskFull;
    }
}

void SmallDisk::makeRoom() {
    std::error_code ignored;
    // A filler that does not exist is no error.
    std::filesystem::remove(path() / kFiller, ignored);
}

std::int64_t SmallDisk::available() const {
    struct statvfs facts {};
    if (::statvfs(path().c_str(), &facts) != 0) return 0;
    // Free blocks times their size: 256 blocks of 4096 bytes are 1048576.
    return static_cast<std::int64_t>(facts.f_bavail) * static_cast<std::int64_t>(facts.f_frsize);
}

}  // namespace quarn::test
