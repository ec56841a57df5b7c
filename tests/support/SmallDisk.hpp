// SmallDisk: a small file system of its own for one test, a tmpfs mounted on
// a temporary folder, that the test fills up and empties again. Mounting
// needs root (or CAP_SYS_ADMIN); where it is not allowed, mounted() is false
// and the test skips.
//
// Thread safety: one thread at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/TempDir.hpp"

namespace quarn {
class SQLiteDB;
}

namespace quarn::test {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` on a new temporary folder, or on the
    // existing folder `at`, whose contents it hides until it goes away.
    explicit SmallDisk(std::int64_t bytes, const std::filesystem::path& at = {});
    // Unmounts it (lazily, so that a file still open does not keep it).
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    // Why mounting failed; empty once mounted.
    [[nodiscard]] const std::string& refusal() const { return refusal_; }
    [[nodiscard]] const std::filesystem::path& path() const { return at_; }

    // Writes a filler file until the file system has no byte left, or with
    // `bytes` at the most.
    void fill(std::int64_t bytes = INT64_MAX);
    // Fills the file system with rows written into the write-ahead log of
    // `db`, a database on it, that no checkpoint moves into the database file
    // (a long reader elsewhere keeps a log so). Returns true iff the last
    // write failed for a full disk.
    static bool fillWithLog(SQLiteDB& db);
    // Removes the filler.
    void makeRoom();
    // The bytes still free.
    [[nodiscard]] std::int64_t available() const;

private:
    TempDir folder_;
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string refusal_;
};

}  // namespace quarn::test
