/*
 * Tests how IndexStore keeps its file rows, against a real SQLite database in a temporary
 * directory that each test gets afresh. Rows go in through upsertFile, mostly by way of the
 * fixture's add, and are read back either through the store's own calls or by plain SQL on the
 * same connection. The SQL route lets a test plant values that an upsert would not write and see
 * columns that a FileRecord does not carry. Later tests cover deletion, moves, batched reads and
 * the listing of file references.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::count;
using test::sampleFile;

class IndexStoreFilesTest : public ::testing::Test {
protected:
    IndexStoreFilesTest() : store((dir.path() / "m0.sqlite").string()) {}

    std::int64_t add(const std::string& path) { return store.upsertFile(sampleFile(path)); }

    // Sorted by bytes, so the expected lists must be written in that order and the tests do not
    // depend on the order in which the store returns paths.
    std::vector<std::string> sortedPathsUnder(const std::string& folder) {
        std::vector<std::string> paths = store.indexedPaths(folder);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // A column name cannot be a bound parameter, so it is spliced into the SQL and must be a
    // literal from the test; only the id is bound. Values come back as text, and a NULL as the
    // word "NULL". With no row for the id, at(0) throws.
    std::string column(std::int64_t id, const std::string& name) {
        return store.db().query("SELECT COALESCE(" + name + ", 'NULL') FROM files WHERE id = ?;", {id},
                                [](const Statement& r) { return r.text(0); }).at(0);
    }

    // Must stay declared before the store: members are built in this order, and the store's
    // initializer already uses the directory's path. Destruction runs in reverse, so the
    // connection closes first.
    test::TempDir dir;
    IndexStore store;
};

TEST_F(IndexStoreFilesTest, UpsertKeepsTheIdCreationTimeAndPassColumns) {
    IndexStore::FileUpsert row = sampleFile("/x/a.png");
    std::int64_t id = store.upsertFile(row);
    EXPECT_GT(id, 0);
    // Fills columns that the second upsert must leave alone. Setting indexed_at to 0 makes a new
    // stamp from that upsert visible.
    store.db().run("UPDATE files SET caption = 'a cat', caption_ms = 12, symbols_n = -1, gloss_ms = 7, "
                   "indexed_at = 0 WHERE id = ?;",
                   {id});
    // The row already has a creation time, so this 5 must be ignored and the sample's 1600000000.5
    // kept, while the new hash and size are taken.
    row.createdAt = 5;
    row.quickHash = "changed";
    row.size = 99;
    EXPECT_EQ(store.upsertFile(row), id);
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM files;"), 1);
    EXPECT_EQ(column(id, "created_at"), "1600000000.5");
    EXPECT_EQ(column(id, "quick_hash"), "changed");
    EXPECT_EQ(column(id, "size"), "99");
    EXPECT_EQ(column(id, "caption"), "a cat");
    EXPECT_EQ(column(id, "caption_ms"), "12");
    EXPECT_EQ(column(id, "symbols_n"), "-1");
    EXPECT_EQ(column(id, "gloss_ms"), "7");
    EXPECT_GT(std::stod(column(id, "indexed_at")), 1'700'000'000);
}

TEST_F(IndexStoreFilesTest, UpsertStoresEveryColumn) {
    IndexStore::FileUpsert row = sampleFile("/x/photo.jpg");
    // Empty optionals are stored as SQL NULL, not as zero or an empty string.
    row.createdAt.reset();
    row.language.reset();
    row.sceneLabels = {"beach", "sky"};
    row.captionPages = {3, 7};
    row.projectRoot = "/x";
    row.ocrChars = 19;
    row.extractMS = 250;
    row.script = "Cyrl";
    row.tier = 0;
    std::int64_t id = store.upsertFile(row);
    EXPECT_EQ(column(id, "created_at"), "NULL");
    EXPECT_EQ(column(id, "language"), "NULL");
    // The two lists are joined differently: labels with a comma and a space, page numbers with a
    // comma alone.
    EXPECT_EQ(column(id, "scene_labels"), "beach, sky");
    EXPECT_EQ(column(id, "caption_pages"), "3,7");
    EXPECT_EQ(column(id, "project_root"), "/x");
    EXPECT_EQ(column(id, "extract_ms"), "250");

    std::optional<FileRecord> record = store.file(id);
    ASSERT_TRUE(record);
    FileRecord expected{.id = id, .path = "/x/photo.jpg", .name = "photo.jpg", .uttype = "public.plain-text",
                        .size = 1234, .modifiedAt = 1'700'000'000.25, .tier = 0, .language = std::nullopt,
                        .script = "Cyrl", .sceneLabels = {"beach", "sky"}, .caption = "", .ocrChars = 19};
    EXPECT_EQ(*record, expected);
    EXPECT_EQ(store.file(id + 1), std::nullopt);
}

// The text is split at commas, spaces and tabs are trimmed from both ends of each piece, and empty
// pieces are dropped. So " a ,\tb\t,,  , c" gives a, b and c, while a newline inside a label
// survives.
TEST_F(IndexStoreFilesTest, SceneLabelsAreParsedLeniently) {
    struct Row {
        const char* stored;
        std::vector<std::string> labels;
    } rows[] = {
        {"", {}},
        {"beach, sky", {"beach", "sky"}},
        {" a ,\tb\t,,  , c", {"a", "b", "c"}},
        {",,,", {}},
        {"one", {"one"}},
        {"line\nbreak, x", {"line\nbreak", "x"}},
    };
    std::int64_t id = add("/x/a.jpg");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        store.db().run("UPDATE files SET scene_labels = ? WHERE id = ?;", {row.stored, id});
        EXPECT_EQ(store.file(id)->sceneLabels, row.labels);
    }
}

TEST_F(IndexStoreFilesTest, ExistingHashComparesPathsExactly) {
    std::int64_t id = add("/x/Report.pdf");
    EXPECT_EQ(store.existingHash("/x/Report.pdf"), (IndexStore::StoredHash{id, "abc123"}));
    EXPECT_EQ(store.existingHash("/x/report.pdf"), std::nullopt);
    EXPECT_EQ(store.existingHash("/x/Report.pdf/"), std::nullopt);
}

TEST_F(IndexStoreFilesTest, IndexedPathsListsExactlyThePathsBelowAFolder) {
    // Near misses for a prefix search: the folder's own path, a sibling sharing its prefix
    // (/a/bc), names differing only in case, the LIKE wildcards _ and %, single and double
    // backslashes, and bytes that are not valid UTF-8. In "\\t" the name holds a backslash and a
    // t, not a tab.
    for (const char* path : {"/a/b", "/a/b/c.txt", "/a/b/d/e.txt", "/a/bc/f.txt", "/a/B/g.txt", "/a/x_y/1",
                             "/a/xzy/2", "/a/p%q/3", "/a/pzq/4", "/a/s\\t/5", "/a/s\\\\t/6",
                             "/a/bad\xFF/7", "/a/bad\xFE/8", "/a/Docs/9", "/a/docs/10", "/a/DOCS/11"})
        add(path);
    struct Row {
        const char* folder;
        std::vector<std::string> paths;
    } rows[] = {
        {"/a/b", {"/a/b/c.txt", "/a/b/d/e.txt"}},
        {"/a/b/", {"/a/b/c.txt", "/a/b/d/e.txt"}},
        {"/a/x_y", {"/a/x_y/1"}},
        {"/a/p%q", {"/a/p%q/3"}},
        {"/a/s\\t", {"/a/s\\t/5"}},
        {"/a/bad\xFF", {"/a/bad\xFF/7"}},
        {"/a/Docs", {"/a/Docs/9"}},  // letter case matters on Linux
        {"/a/docs", {"/a/docs/10"}},
        {"/a/nothing", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(sortedPathsUnder(row.folder), row.paths);
    }
    // The root already ends in a slash, so a second one must not be added before matching; all
    // sixteen paths lie below it.
    EXPECT_EQ(sortedPathsUnder("/").size(), 16u);
}

TEST_F(IndexStoreFilesTest, NamesThatAreNotUTF8PassThroughUnchanged) {
    // A hex escape takes in every hex digit that follows, so the character after each \xE9 must
    // not be 0-9 or a-f; here they are a slash, an s and a dot.
    const std::string path = "/x/caf\xE9/r\xE9sum\xE9.txt";  // Latin-1 bytes
    IndexStore::FileUpsert row = sampleFile(path);
    std::int64_t id = store.upsertFile(row);
    EXPECT_EQ(store.file(id)->path, path);
    EXPECT_EQ(store.file(id)->name, "r\xE9sum\xE9.txt");
    EXPECT_EQ(store.existingHash(path)->id, id);
    EXPECT_EQ(store.allFileRefs().at(0).path, path);
    store.movePath(id, "/x/\xFF\xFE");
    EXPECT_EQ(store.file(id)->name, "\xFF\xFE");
}

TEST_F(IndexStoreFilesTest, DeleteFileRemovesEverythingThatHangsOnIt) {
    std::int64_t keep = add("/x/keep.txt");
    std::int64_t gone = add("/x/gone.txt");
    std::vector<std::int64_t> goneChunks;
    store.db().transaction([&] {
        store.insertChunk(keep, 0, "body", "kept text", "Latn");
        goneChunks.push_back(store.insertChunk(gone, 0, "body", "中文文本内容", "Hans"));
        goneChunks.push_back(store.insertChunk(gone, 1, "body", "more words", "Latn"));
    });
    for (std::int64_t chunk : goneChunks) store.insertVector(chunk, "e5", std::vector<float>{1, 2, 3});
    store.db().run("INSERT INTO enrichment (file_id, enriched_at) VALUES (?, 0);", {gone});

    store.deleteFile(gone);
    SQLiteDB& db = store.db();
    for (std::int64_t chunk : goneChunks) {
        SCOPED_TRACE(chunk);
        // Both full-text tables use the chunk's id as their rowid, so one id finds its traces
        // everywhere.
        for (const char* sql : {"SELECT COUNT(*) FROM fts_chunks WHERE rowid = ?;",
                                "SELECT COUNT(*) FROM fts_chunks_tri WHERE rowid = ?;",
                                "SELECT COUNT(*) FROM chunks WHERE id = ?;",
                                "SELECT COUNT(*) FROM vectors WHERE chunk_id = ?;"}) {
            EXPECT_EQ(db.query(sql, {chunk}, [](const Statement& r) { return r.integer(0); }).at(0), 0) << sql;
        }
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM enrichment;"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM files;"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fts_chunks;"), 1);
    // The kept chunk was inserted as "Latn" and has no row in this table, so any row found here
    // would be a leftover of the deleted file.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fts_chunks_tri;"), 0);
    // The deletion must not leave a transaction open on the connection.
    EXPECT_TRUE(db.inAutocommit());

    store.deleteFile(gone);  // no row: nothing happens
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM files;"), 1);
}

// The exception rolls back the outer transaction, and the deletion with it. Had deleteFile
// committed by itself, the row would be gone.
TEST_F(IndexStoreFilesTest, DeleteFileJoinsTheCallersTransaction) {
    std::int64_t id = add("/x/a.txt");
    EXPECT_THROW(store.db().transaction([&] {
        store.deleteFile(id);
        throw std::runtime_error("abandon");
    }),
                 std::runtime_error);
    EXPECT_TRUE(store.existingHash("/x/a.txt"));
}

TEST_F(IndexStoreFilesTest, DeleteFileByPath) {
    add("/x/a.txt");
    // Deleting by path tells whether a row had that path; a miss returns false and leaves the
    // other rows alone.
    EXPECT_FALSE(store.deleteFile(std::string("/x/never.txt")));
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM files;"), 1);
    EXPECT_TRUE(store.deleteFile(std::string("/x/a.txt")));
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM files;"), 0);
}

// A move rewrites the path and the name taken from its last component. The id stays, so chunks
// remain attached, and the type stays too, even when .txt becomes .md.
TEST_F(IndexStoreFilesTest, MovePathRenamesTheRowOnly) {
    std::int64_t id = add("/x/old.txt");
    std::int64_t chunk = store.db().transaction([&] { return store.insertChunk(id, 0, "body", "t", "Latn"); });
    store.movePath("/x/old.txt", "/y/new name.txt");
    EXPECT_EQ(store.file(id)->path, "/y/new name.txt");
    EXPECT_EQ(store.file(id)->name, "new name.txt");
    EXPECT_EQ(store.chunks(std::vector<std::int64_t>{chunk}).at(chunk).fileID, id);
    store.movePath(id, "/z/again.md");
    EXPECT_EQ(store.file(id)->name, "again.md");
    EXPECT_EQ(store.file(id)->uttype, "public.plain-text");

    add("/z/taken.md");
    try {
        store.movePath(id, "/z/taken.md");
        // FAIL records the failure and returns from the test rather than throwing, so the handler
        // below sees only what movePath throws.
        FAIL() << "moved onto a taken path";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.kind(), SQLiteError::Kind::Step);
        EXPECT_EQ(error.message(), "UNIQUE constraint failed: files.path");
    }
    // The refused move leaves the row at its previous path.
    EXPECT_EQ(store.file(id)->path, "/z/again.md");
}

TEST_F(IndexStoreFilesTest, FilesReadsInBatchesOf400) {
    std::vector<std::int64_t> ids;
    store.db().transaction([&] {
        for (int i = 0; i < 400; ++i) ids.push_back(add("/x/" + std::to_string(i)));
    });
    // Makes 401 ids, one more than a batch holds. Inserting in the middle pushes the last real id,
    // that of /x/399, to index 400, so it is fetched alone by the second query; finding it proves
    // that both batches are merged.
    ids.insert(ids.begin() + 200, 999'999);  // no row
    test::StatementLog log(store.db());
    auto records = store.files(ids);
    EXPECT_EQ(records.size(), 400u);
    EXPECT_EQ(records.at(ids.back()).path, "/x/399");
    EXPECT_FALSE(records.contains(999'999));
    std::vector<std::string> batches = log.containing("WHERE id IN (");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(test::placeholderCount(batches[0]), 400u);
    EXPECT_EQ(test::placeholderCount(batches[1]), 1u);

    // An empty list must return before any SQL runs, not build an empty IN ().
    test::StatementLog none(store.db());
    EXPECT_TRUE(store.files({}).empty());
    EXPECT_TRUE(none.statements().empty());
}

TEST_F(IndexStoreFilesTest, AllFileRefsReadsAMissingProjectRootAsEmpty) {
    std::int64_t undetermined = add("/x/a.txt");
    IndexStore::FileUpsert inProject = sampleFile("/p/src/main.cpp");
    inProject.projectRoot = "/p";
    std::int64_t project = store.upsertFile(inProject);
    std::int64_t none = add("/x/b.txt");
    // Forces a NULL by SQL, while the /x/b.txt row keeps what its upsert wrote; both must read as
    // an empty root.
    store.db().run("UPDATE files SET project_root = NULL WHERE id = ?;", {undetermined});
    std::vector<IndexStore::FileRef> refs = store.allFileRefs();
    ASSERT_EQ(refs.size(), 3u);
    // Keyed by id, so the comparison does not depend on the order of the references.
    std::map<std::int64_t, std::string> roots;
    for (const auto& ref : refs) roots[ref.id] = ref.projectRoot;
    EXPECT_EQ(roots, (std::map<std::int64_t, std::string>{{undetermined, ""}, {project, "/p"}, {none, ""}}));
    auto main = std::find_if(refs.begin(), refs.end(), [&](const auto& ref) { return ref.id == project; });
    EXPECT_EQ(main->path, "/p/src/main.cpp");
    EXPECT_EQ(main->name, "main.cpp");
    EXPECT_EQ(main->uttype, "public.plain-text");
}

}  // namespace
}  // namespace quarn
