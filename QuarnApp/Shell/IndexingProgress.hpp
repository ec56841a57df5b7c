// IndexingProgress: how far an indexing run has come, as its caller's progress
// callback receives it.
//
// Thread safety: a plain value.
#pragma once

#include <QString>
#include <cstdint>

namespace quarn {

struct IndexingProgress {
    QString folder;                // last path component of the folder being indexed
    std::int64_t folderIndex = 0;  // its place in the run, from 1
    std::int64_t folderCount = 0;  // folders in the run
    std::int64_t scanned = 0;      // files found so far in this folder
    std::int64_t processed = 0;    // files of this folder indexed, unchanged or failed
    std::int64_t filesIndexed = 0;  // files indexed by the whole run so far
    bool operator==(const IndexingProgress&) const = default;
};

}  // namespace quarn
