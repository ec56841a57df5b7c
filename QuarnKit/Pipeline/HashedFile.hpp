// HashedFile: one file (or document package) as the hashing step of an
// indexing run read it. Internal to the indexer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarn {

struct HashedFile {
    std::filesystem::path url;         // the file or document package
    std::int64_t size = 0;             // bytes; for a package, the total of its Index folder
    double modifiedAt = 0;             // seconds since 1970; 0 when unknown
    std::optional<double> createdAt;   // seconds since 1970; absent when unknown
    std::string quickHash;             // 64 lower-case hexadecimal digits
    std::string uttype;                // the file's type identifier
    bool stalled = false;              // its read did not end in time: hashed from size
                                       // and time alone, and not read again by this run
    bool notYetRead = false;           // not examined or read: its file system counted as
                                       // stalled, or failed with an I/O error (EIO)
};

}  // namespace quarn
