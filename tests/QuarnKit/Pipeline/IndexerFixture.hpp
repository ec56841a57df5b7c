// IndexerFixture: a store in a temporary folder, a tree folder, a recording
// embedder, and queries over what a run wrote.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IndexerFakes.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

namespace fs = std::filesystem;

// Holds one store and one embedder for the whole test, so a second run finds what the first one
// wrote, and the embedder's log grows until it is cleared.
class IndexerFixture : public ::testing::Test {
protected:
    std::unique_ptr<Indexer> makeIndexer(IndexOptions options = {},
                                         std::shared_ptr<const Enricher> enricher = std::make_shared<Enricher>()) {
        return std::make_unique<Indexer>(store, embedder, std::move(enricher), options);
    }

    IndexReport indexTree(IndexOptions options = {}, const Indexer::Progress& progress = {}) {
        return makeIndexer(options)->index(tree.path(), progress);
    }

    // Returns the first column of the first row, so it serves for a single value such as a tier as
    // well as for COUNT. Without a row, at(0) throws instead of giving 0.
    std::int64_t count(const std::string& sql, std::initializer_list<SQLValue> values = {}) {
        return store.db().query(sql, values, [](const Statement& row) { return row.integer(0); }).at(0);
    }

    // Throws when the path is not stored. Look the id up again after a file was indexed anew.
    std::int64_t fileID(const fs::path& path) {
        return count("SELECT id FROM files WHERE path = ?;", {path.string()});
    }

    // Empty for an unknown path as well as for a file without chunks.
    std::vector<std::string> chunkTexts(const fs::path& path) {
        return store.db().query(
            "SELECT c.text FROM chunks c JOIN files f ON f.id = c.file_id WHERE f.path = ? ORDER BY c.ord;",
            {path.string()}, [](const Statement& row) { return row.text(0); });
    }

    // A running total for the store's own connection, so only the difference between two readings
    // says anything.
    int totalChanges() { return ::sqlite3_total_changes(store.db().handle()); }

    static void setModified(const fs::path& path, std::int64_t seconds) {
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                      std::chrono::sys_seconds(std::chrono::seconds(seconds))));
    }

    // Dropped paths are those scanned but neither indexed, unchanged nor failed: 4 scanned and 1
    // indexed leaves 3.
    static void expectBalanced(const IndexReport& report, int dropped) {
        EXPECT_EQ(report.skippedUnchanged + report.indexed + report.failed + dropped, report.scanned);
    }

    TempDir tree;
    TempDir data;
    // Declared after data because it opens its file there, and so closed before that folder goes.
    // The index stays outside the tree and is not crawled itself.
    IndexStore store{(data.path() / "index.sqlite").string()};
    std::shared_ptr<RecordingEmbedder> embedder = std::make_shared<RecordingEmbedder>();
};

}  // namespace quarn::test
