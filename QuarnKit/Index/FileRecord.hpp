// FileRecord: one row of the `files` table as the index store reads it back.
// It leaves out created_at, quick_hash, extract_ms, indexed_at, project_root,
// caption_pages and the pass markers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

struct FileRecord {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::string uttype;
    std::int64_t size = 0;                // bytes
    double modifiedAt = 0;                // seconds since 1970-01-01 UTC
    int tier = 0;                         // 0 metadata only, 1 body chunks, 2 enriched
    std::optional<std::string> language;  // absent when the column is NULL
    std::string script;                   // script tag
    std::vector<std::string> sceneLabels;
    std::string caption;
    std::int64_t ocrChars = 0;

    bool operator==(const FileRecord&) const = default;
};

}  // namespace quarn
