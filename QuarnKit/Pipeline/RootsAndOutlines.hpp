// RootsAndOutlines: SEAM. The three store operations of an indexing run that
// IndexStore does not offer yet: recording a root folder, finding a file's
// project root, and saving a source file's code outline. The indexer reaches
// them only through this interface; once IndexStore and ProjectRoots provide
// them, the indexer calls those directly and this interface goes away.
//
// Thread safety: called from the run's own thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class RootsAndOutlines {
public:
    // Folder -> its project root, or nothing for a folder in no project.
    using ProjectCache = std::unordered_map<std::string, std::optional<std::string>>;

    virtual ~RootsAndOutlines() = default;

    // Records `path` as a root folder of the index, if not yet recorded.
    // Throws: SQLiteError.
    virtual void addRoot(const std::string& path) = 0;

    // The project root of the file at `filePath` (the home folder as
    // boundary), memoised in `cache`; nothing when it is in no project.
    // Never fails.
    [[nodiscard]] virtual std::optional<std::string> projectRoot(const std::string& filePath,
                                                                 ProjectCache& cache) = 0;

    // Replaces the file's "symbols" chunk by `outline` and marks the file as
    // outlined (with `count` symbols, -1 when none), in a transaction of its own.
    // Throws: SQLiteError.
    virtual void saveSymbols(std::int64_t fileID, const std::string& outline, int count,
                             const std::optional<std::vector<float>>& vector, const std::string& space) = 0;

protected:
    RootsAndOutlines() = default;
};

}  // namespace quarn
