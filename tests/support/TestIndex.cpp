/*
 * Fills an index database through one IndexStore. File rows, enrichment and single chunks go
 * through the store's own methods, while addFileOfVectors runs the prepared insert statements
 * itself for bulk. A file comes first, since chunks and enrichment take the id it returns. Both
 * ways of adding chunks draw on nextOrd_, which runs on across files. The last two methods read
 * the vectors table back.
 */
#include "support/TestIndex.hpp"

#include "QuarnKit/Index/WriteStatements.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn::test {

// dir_ is declared before store_, so the folder exists when the path is built and is removed only
// after the store is destroyed.
TestIndex::TestIndex() : store_((dir_.path() / "Quarn" / "m0.sqlite").string()) {}

TestIndex::TestIndex(const std::string& path) : store_(path) {}

std::int64_t TestIndex::addFile(const File& file) {
    IndexStore::FileUpsert row;
    row.path = file.path;
    row.name = std::string(PathNames::lastComponent(file.path));
    row.uttype = file.uttype;
    row.size = file.size;
    row.modifiedAt = file.modifiedAt;
    // Derived from the path, so files at different paths have different hashes.
    row.quickHash = "hash-" + file.path;
    row.tier = 1;
    row.ocrChars = file.ocrChars;
    row.projectRoot = file.projectRoot;
    return store_.upsertFile(row);
}

std::vector<std::int64_t> TestIndex::addFile(const std::string& path, const std::vector<std::string>& texts,
                                             const std::optional<std::string>& space) {
    const std::int64_t fileID = addFile(File{.path = path});
    std::vector<std::int64_t> ids;
    for (const std::string& text : texts) {
        // The vector has unit length (0.36 + 0.64 = 1). Without a space no vector is passed, and
        // the empty name goes unused.
        ids.push_back(addChunk(fileID, text, "body",
                               space ? std::optional<std::vector<float>>({0.6f, 0.8f, 0.0f}) : std::nullopt,
                               space.value_or("")));
    }
    return ids;
}

std::int64_t TestIndex::addChunk(std::int64_t fileID, const std::string& text, const std::string& source,
                                 const std::optional<std::vector<float>>& vector, const std::string& space,
                                 const std::string& script) {
    // One transaction, so a failing vector insert does not leave its chunk behind.
    return store_.db().transaction([&] {
        std::int64_t id = store_.insertChunk(fileID, nextOrd_++, source, text, script);
        if (vector) store_.insertVector(id, space, *vector);
        return id;
    });
}

std::int64_t TestIndex::addFileOfVectors(const std::string& path, const std::vector<std::vector<float>>& vectors,
                                         const std::string& space) {
    auto add = [&] {
        const std::int64_t fileID = addFile(File{.path = path});
        Statement chunk = store_.db().prepare(WriteStatements::insertChunk);
        Statement vector = store_.db().prepare(WriteStatements::insertVector);
        for (const std::vector<float>& values : vectors) {
            chunk.bind({fileID, static_cast<std::int64_t>(nextOrd_++), "body", "text"});
            chunk.run();
            chunk.reset();
            // The chunk's id is read before the vector's insert runs, since that insert can change
            // the last row id.
            vector.bind(WriteStatements::vectorValues(store_.db().lastInsertRowID(), space, values));
            vector.run();
            vector.reset();
        }
        return fileID;
    };
    // SQLite cannot begin a transaction inside another, so a caller's open one is joined.
    return store_.db().inAutocommit() ? store_.db().transaction(add) : add();
}

void TestIndex::addEnrichment(std::int64_t fileID, const std::string& title, const std::string& docType) {
    store_.saveEnrichment(fileID, title, std::nullopt, docType, std::nullopt, 1, "ok");
}

std::int64_t TestIndex::vectorCount(const std::optional<std::string>& space) {
    const auto rows = space ? store_.db().query("SELECT COUNT(*) FROM vectors WHERE space = ?;", {*space},
                                                [](const Statement& s) { return s.integer(0); })
                            : store_.db().query("SELECT COUNT(*) FROM vectors;", {},
                                                [](const Statement& s) { return s.integer(0); });
    // COUNT(*) gives one row even for an empty table, so front() is valid.
    return rows.front();
}

std::optional<std::string> TestIndex::spaceOf(std::int64_t chunkID) {
    const auto rows = store_.db().query("SELECT space FROM vectors WHERE chunk_id = ?;", {chunkID},
                                        [](const Statement& s) { return s.text(0); });
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

}  // namespace quarn::test
