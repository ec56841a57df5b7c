// TestIndex: an index database in a temporary folder with files, chunks and
// vectors written the way the indexer writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

class TestIndex {
public:
    TestIndex();

    // A file at `path` with one chunk per text, each with a 3-component
    // vector in `space` when one is given. Returns the chunk ids.
    std::vector<std::int64_t> addFile(const std::string& path, const std::vector<std::string>& texts,
                                      const std::optional<std::string>& space = std::nullopt);

    // The number of vectors, of every space or of `space` only.
    std::int64_t vectorCount(const std::optional<std::string>& space = std::nullopt);
    // The space of the chunk's vector; none without one.
    std::optional<std::string> spaceOf(std::int64_t chunkID);

    IndexStore& store() { return store_; }
    std::string path() const { return store_.path(); }

private:
    TempDir dir_;
    IndexStore store_;
};

}  // namespace quarn::test
