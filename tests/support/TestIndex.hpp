// TestIndex: an index database in a temporary folder, filled by a test with
// files, chunks (with their full-text rows), vectors and enrichment rows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

class TestIndex {
public:
    TestIndex();

    IndexStore& store() { return *store_; }
    const std::string& path() const { return path_; }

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

    // Adds a chunk of `fileID` with its full-text rows (and its vector in
    // `space` when given); returns the chunk id.
    std::int64_t addChunk(std::int64_t fileID, const std::string& text, const std::string& source = "body",
                          const std::optional<std::vector<float>>& vector = std::nullopt,
                          const std::string& space = "test", const std::string& script = "Latn");

    void addEnrichment(std::int64_t fileID, const std::string& title, const std::string& docType);

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<IndexStore> store_;
    int nextOrd_ = 0;
};

}  // namespace quarn::test
