#include "support/TestIndex.hpp"

#include "QuarnKit/Support/PathNames.hpp"

namespace quarn::test {

TestIndex::TestIndex() : path_((dir_.path() / "index.sqlite").string()), store_(std::make_unique<IndexStore>(path_)) {}

std::int64_t TestIndex::addFile(const File& file) {
    IndexStore::FileUpsert row;
    row.path = file.path;
    row.name = std::string(PathNames::lastComponent(file.path));
    row.uttype = file.uttype;
    row.size = file.size;
    row.modifiedAt = file.modifiedAt;
    row.quickHash = "hash-" + file.path;
    row.tier = 1;
    row.ocrChars = file.ocrChars;
    row.projectRoot = file.projectRoot;
    return store_->upsertFile(row);
}

std::int64_t TestIndex::addChunk(std::int64_t fileID, const std::string& text, const std::string& source,
                                 const std::optional<std::vector<float>>& vector, const std::string& space,
                                 const std::string& script) {
    return store_->db().transaction([&] {
        std::int64_t id = store_->insertChunk(fileID, nextOrd_++, source, text, script);
        if (vector) store_->insertVector(id, space, *vector);
        return id;
    });
}

void TestIndex::addEnrichment(std::int64_t fileID, const std::string& title, const std::string& docType) {
    store_->saveEnrichment(fileID, title, std::nullopt, docType, std::nullopt, 1, "ok");
}

}  // namespace quarn::test
