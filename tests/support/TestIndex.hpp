// TestIndex: an index database in a temporary folder, filled by a test with
// files, chunks (with their full-text rows), vectors and enrichment rows,
// written the way the indexer writes them.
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
    // An index at `path` instead (the application's default database, say).
    explicit TestIndex(const std::string& path);

    IndexStore& store() { return store_; }
    std::string path() const { return store_.path(); }

    struct File {
        std::string path;
        std::string uttype = "public.plain-text";
        std::int64_t size = 100;
        double modifiedAt = 1'700'000'000;
        std::string projectRoot;
        std::int64_t ocrChars = 0;
    };

    // Adds the file's row; returns its id.
    std::int64_t addFile(const File& file);

    // A file at `path` with one chunk per text, each with a 3-component
    // vector in `space` when one is given. Returns the chunk ids.
    std::vector<std::int64_t> addFile(const std::string& path, const std::vector<std::string>& texts,
                                      const std::optional<std::string>& space = std::nullopt);

    // Adds a chunk of `fileID` with its full-text rows (and its vector in
    // `space` when given); returns the chunk id.
    std::int64_t addChunk(std::int64_t fileID, const std::string& text, const std::string& source = "body",
                          const std::optional<std::vector<float>>& vector = std::nullopt,
                          const std::string& space = "test", const std::string& script = "Latn");

    // A file at `path` with one chunk per vector, each holding it in `space`
    // (the chunks' text "text", without full-text rows), written with one
    // statement of each kind, in one transaction unless the caller holds
    // one: an index of many thousand rows in little time. Returns its id.
    std::int64_t addFileOfVectors(const std::string& path, const std::vector<std::vector<float>>& vectors,
                                  const std::string& space);

    void addEnrichment(std::int64_t fileID, const std::string& title, const std::string& docType);

    // The number of vectors, of every space or of `space` only.
    std::int64_t vectorCount(const std::optional<std::string>& space = std::nullopt);
    // The space of the chunk's vector; none without one.
    std::optional<std::string> spaceOf(std::int64_t chunkID);

private:
    TempDir dir_;
    IndexStore store_;
    int nextOrd_ = 0;
};

}  // namespace quarn::test
