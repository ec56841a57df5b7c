/*
 * Opens IndexStore on databases in different starting states and reads the resulting schema back
 * through SQLite's own catalogue. The states are a fresh path, a first-version files table, an
 * up-to-date file, a word table with the former tokenizer, and paths or tables that must make the
 * opening fail. The fixture hands out one database path inside a temp folder, so a test can
 * prepare the file with a plain SQLiteDB, close it, and then let IndexStore upgrade it. Some tests
 * hold a write lock or open several connections at once, because upgrades write and must queue
 * behind other writers. The last test deletes a file row to show which tables follow it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::count;

const std::vector<std::string> kFileColumns = {
    "id", "path", "name", "uttype", "size", "created_at", "modified_at", "quick_hash", "tier", "language",
    "script", "ocr_chars", "extract_ms", "indexed_at", "scene_labels", "caption", "caption_ms",
    "project_root", "symbols_n", "caption_pages", "gloss_ms",
};

// The files table as the first version of the schema made it, with one row.
constexpr const char* kOldFilesTable = R"sql(
CREATE TABLE files (
  id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, uttype TEXT NOT NULL,
  size INTEGER NOT NULL, created_at REAL, modified_at REAL NOT NULL, quick_hash TEXT NOT NULL,
  tier INTEGER NOT NULL DEFAULT 0, language TEXT, script TEXT NOT NULL DEFAULT 'Latn',
  ocr_chars INTEGER NOT NULL DEFAULT 0, extract_ms INTEGER NOT NULL DEFAULT 0, indexed_at REAL NOT NULL);
INSERT INTO files (path, name, uttype, size, modified_at, quick_hash, indexed_at)
  VALUES ('/old/a.txt', 'a.txt', 'public.plain-text', 1, 2, 'h', 3);
)sql";

std::vector<std::string> columns(const SQLiteDB& db, const std::string& table) {
    return db.query("PRAGMA table_info(" + table + ");", {}, [](const Statement& r) { return r.text(1); });
}

// Gives one line per schema object, sorted by name so that two dumps can be compared directly. The
// COALESCE is needed because the index SQLite makes by itself for a UNIQUE column has a NULL sql,
// and joining NULL with || would turn the whole line into NULL.
std::vector<std::string> schemaDump(const SQLiteDB& db) {
    return db.query("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name;",
                    {}, [](const Statement& r) { return r.text(0); });
}

class IndexStoreSchemaTest : public ::testing::Test {
protected:
    // Gives the same path on every call within a test, which lets one connection prepare the file
    // and a later one reopen it.
    std::string dbPath() const { return (dir.path() / "m0.sqlite").string(); }

    // Needs a path without a files table, since kOldFilesTable uses a plain CREATE TABLE and would
    // fail on a second run; that is why tests with several rounds remove the database first. The
    // connection closes on return, so the opening that follows finds a database nobody else holds.
    void makeOldDatabase() const {
        SQLiteDB db(dbPath());
        db.exec(kOldFilesTable);
    }

    // As a fixture member it outlives the stores and connections, which are locals of the test
    // bodies.
    test::TempDir dir;
};

TEST_F(IndexStoreSchemaTest, AFreshDatabaseHasTheWholeSchema) {
    IndexStore store(dbPath());
    EXPECT_EQ(store.path(), dbPath());
    SQLiteDB& db = store.db();
    EXPECT_EQ(columns(db, "files"), kFileColumns);
    EXPECT_EQ(columns(db, "chunks"), (std::vector<std::string>{"id", "file_id", "ord", "source", "text"}));
    EXPECT_EQ(columns(db, "vectors"), (std::vector<std::string>{"chunk_id", "space", "dim", "data"}));
    EXPECT_EQ(columns(db, "enrichment"),
              (std::vector<std::string>{"file_id", "title", "summary", "doc_type", "entities", "enriched_at",
                                        "latency_ms", "status"}));
    EXPECT_EQ(columns(db, "meta"), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(columns(db, "roots"), (std::vector<std::string>{"path", "added_at", "last_event_id"}));
    // The table is there but holds nothing: creating the schema leaves no entry in meta.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM meta;"), 0);
    struct Index {
        const char* name;
        const char* table;
        const char* column;
    } indexes[] = {
        {"files_hash", "files", "quick_hash"}, {"files_tier", "files", "tier"},
        {"files_project", "files", "project_root"}, {"chunks_file", "chunks", "file_id"},
        {"vectors_space", "vectors", "space"},
    };
    for (const Index& index : indexes) {
        SCOPED_TRACE(index.name);
        // Comparing with a list of one name covers both a missing index and one that sits on the
        // wrong table.
        auto found = db.query("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?;",
                              {index.name}, [](const Statement& r) { return r.text(0); });
        EXPECT_EQ(found, std::vector<std::string>{index.table});
        // Field 2 of an index_info row is the column name. The one-element list also rejects an
        // index with further columns.
        auto indexed = db.query(std::string("PRAGMA index_info(") + index.name + ");", {},
                                [](const Statement& r) { return r.text(2); });
        EXPECT_EQ(indexed, std::vector<std::string>{index.column});
    }
    // sqlite_master is queried because it keeps the CREATE text, the place where a virtual table's
    // tokenizer can be read. For a missing table, at(0) throws and fails the test instead of
    // reading past the end.
    auto tokenizer = [&](const char* table) {
        return db.query("SELECT sql FROM sqlite_master WHERE name = ?;", {table},
                        [](const Statement& r) { return r.text(0); }).at(0);
    };
    EXPECT_NE(tokenizer("fts_chunks").find("tokenize='mixedscript remove_diacritics 2'"), std::string::npos);
    EXPECT_NE(tokenizer("fts_chunks_tri").find("tokenize='trigram'"), std::string::npos);
}

TEST_F(IndexStoreSchemaTest, ColumnDeclarationsAndDefaults) {
    IndexStore store(dbPath());
    // Defaults are compared as SQL text, so a string default keeps its quotes: 'Latn' for script.
    // An empty defaultValue means the column declares none, because the query turns a NULL
    // dflt_value into empty text, while "''" means a declared default of the empty string.
    struct Row {
        const char* column;
        const char* type;
        bool notNull;
        const char* defaultValue;
    } rows[] = {
        {"path", "TEXT", true, ""},         {"created_at", "REAL", false, ""},
        {"tier", "INTEGER", true, "0"},     {"script", "TEXT", true, "'Latn'"},
        {"scene_labels", "TEXT", true, "''"}, {"caption_ms", "INTEGER", true, "0"},
        {"project_root", "TEXT", false, ""}, {"gloss_ms", "INTEGER", true, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.column);
        auto info = store.db().query(
            "SELECT type, \"notnull\", COALESCE(dflt_value, '') FROM pragma_table_info('files') WHERE name = ?;",
            {row.column}, [](const Statement& r) { return std::tuple(r.text(0), r.integer(1), r.text(2)); });
        // An ASSERT, since the next lines read info[0].
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(std::get<0>(info[0]), row.type);
        EXPECT_EQ(std::get<1>(info[0]) != 0, row.notNull);
        EXPECT_EQ(std::get<2>(info[0]), row.defaultValue);
    }
}

TEST_F(IndexStoreSchemaTest, AnOldDatabaseGainsTheLaterColumnsWithTheirDefaults) {
    makeOldDatabase();
    IndexStore store(dbPath());
    EXPECT_EQ(columns(store.db(), "files"), kFileColumns);
    // project_root is asked for with IS NULL because text() reads NULL as an empty string, which
    // would hide the difference between no value and an empty one. The expected 1 in fourth place
    // therefore means NULL.
    auto row = store.db().query(
        "SELECT scene_labels, caption, caption_ms, project_root IS NULL, symbols_n, caption_pages, gloss_ms "
        "FROM files;",
        {}, [](const Statement& r) {
            return std::tuple(r.text(0), r.text(1), r.integer(2), r.integer(3), r.integer(4), r.text(5),
                              r.integer(6));
        });
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], std::tuple(std::string(), std::string(), std::int64_t{0}, std::int64_t{1}, std::int64_t{0},
                                 std::string(), std::int64_t{0}));
    // The index covers project_root, which the old table lacks, so it can exist only if the column
    // was added before the index was created.
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'files_project';"), 1);
}

TEST_F(IndexStoreSchemaTest, OpeningAgainChangesNothing) {
    // Declared outside the block so that the dump survives the first store, which has to be closed
    // before the second opening.
    std::vector<std::string> first;
    {
        IndexStore store(dbPath());
        first = schemaDump(store.db());
    }
    IndexStore again(dbPath());
    EXPECT_EQ(schemaDump(again.db()), first);
}

TEST_F(IndexStoreSchemaTest, OpeningAnUpToDateDatabaseTakesNoWriteLock) {
    { IndexStore store(dbPath()); }
    SQLiteDB writer(dbPath());
    // IMMEDIATE takes the write lock at once instead of at the first write. In WAL mode readers
    // are not held up by it, so an opening that only reads gets through.
    writer.exec("BEGIN IMMEDIATE;");
    // Were a write lock needed, this would wait out the busy timeout and throw.
    EXPECT_NO_THROW(IndexStore store(dbPath()));
    writer.exec("ROLLBACK;");
}

TEST_F(IndexStoreSchemaTest, ConnectionsUpgradingTheSameOldDatabaseAtOnceAllSucceed) {
    // A clash between openers depends on timing, so the race is run several times, each time from
    // a newly made old database.
    constexpr int kRounds = 6;
    constexpr int kOpeners = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // The write-ahead log and its shared-memory file go together with the database, so that
        // nothing of the last round is applied to the new file. remove() only returns false for a
        // file that does not exist, which makes the first round work as well.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dbPath() + suffix);
        makeOldDatabase();
        // One text comes back per reported outcome, and an empty one stands for success, so a
        // failure prints its own message.
        for (const std::string& error : test::openAtOnce<IndexStore>(dbPath(), kOpeners)) EXPECT_EQ(error, "");
        // One more opening after the race checks the final state: each later column is present
        // once and in its usual place, whichever connection added it.
        IndexStore store(dbPath());
        EXPECT_EQ(columns(store.db(), "files"), kFileColumns);
    }
}

TEST_F(IndexStoreSchemaTest, OpeningCreatesMissingFolders) {
    // None of the three folders exists yet. SQLiteDB alone refuses a path in a missing folder, so
    // making them is up to IndexStore.
    auto path = dir.path() / "a" / "b" / "c" / "m0.sqlite";
    IndexStore store(path.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(IndexStoreSchemaTest, APathWithoutAFolderOpensInTheCurrentDirectory) {
    // The working directory belongs to the whole process, so the former one is kept and set again
    // after the store has closed.
    auto previous = std::filesystem::current_path();
    std::filesystem::create_directory(dir.path() / "cwd");
    std::filesystem::current_path(dir.path() / "cwd");
    {
        IndexStore store("m0.sqlite");
        // The path is absolute, so the check does not itself depend on the working directory.
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "cwd" / "m0.sqlite"));
    }
    std::filesystem::current_path(previous);
}

TEST_F(IndexStoreSchemaTest, AFolderThatCannotBeMadeFailsTheOpening) {
    // A regular file takes the place where the parent folder would have to be, so creating that
    // folder must fail.
    dir.write("file", "x");
    try {
        IndexStore store((dir.path() / "file" / "m0.sqlite").string());
        // FAIL records the failure and returns from the test, so the catch below sees only what
        // the constructor threw.
        FAIL() << "opened";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.kind(), SQLiteError::Kind::Open);
    }
}

TEST_F(IndexStoreSchemaTest, AFailingCreationScriptThrowsWithTheWholeScript) {
    {
        SQLiteDB db(dbPath());
        db.exec("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT);");  // no quick_hash to index
    }
    try {
        IndexStore store(dbPath());
        FAIL() << "opened";
    } catch (const SQLiteError& error) {
        // The existing files table is left as it is and the index on quick_hash then finds no such
        // column. SQLite notices this while compiling the statement, yet the creation script
        // reports it as Step.
        EXPECT_EQ(error.kind(), SQLiteError::Kind::Step);
        EXPECT_EQ(error.message(), "no such column: quick_hash");
        // The roots table has nothing to do with the failing statement, so finding it in sql()
        // shows that the error carries the script as a whole.
        EXPECT_NE(error.sql().find("CREATE TABLE IF NOT EXISTS roots"), std::string::npos);
    }
}

// A word table made before its tokenizer broke words at script changes read
// "東京でkubernetesと" as one token, so kubernetes found nothing. The next
// opening tokenises the stored rows again, once; later openings change nothing.
TEST_F(IndexStoreSchemaTest, AnOlderWordTableIsTokenisedAgainOnceAtTheNextOpening) {
    {
        SQLiteDB db(dbPath());
        db.exec("CREATE VIRTUAL TABLE fts_chunks USING fts5(text, tokenize='unicode61 remove_diacritics 2');");
        // The rowids 7 and 9 leave gaps on purpose: the searches below expect these very numbers,
        // so a rebuild that numbered the rows afresh from 1 would be caught.
        db.run("INSERT INTO fts_chunks(rowid, text) VALUES (7, ?);", {"東京でkubernetesとpostgresqlの話"});
        db.run("INSERT INTO fts_chunks(rowid, text) VALUES (9, 'plain latin words');");
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH 'kubernetes';"), 0);
    }
    auto matching = [](const SQLiteDB& db, const std::string& expression) {
        return db.query("SELECT rowid FROM fts_chunks WHERE fts_chunks MATCH ?;", {expression},
                        [](const Statement& r) { return r.integer(0); });
    };
    std::int64_t version = 0;
    {
        IndexStore store(dbPath());
        const SQLiteDB& db = store.db();
        EXPECT_EQ(matching(db, "kubernetes"), std::vector<std::int64_t>{7});
        EXPECT_EQ(matching(db, "\"東京\""), std::vector<std::int64_t>{7});
        EXPECT_EQ(matching(db, "latin"), std::vector<std::int64_t>{9});
        // FTS5 takes commands as inserts into the column named like the table. This one compares
        // the index with the stored text and raises an error if they disagree.
        EXPECT_NO_THROW(store.db().exec("INSERT INTO fts_chunks(fts_chunks) VALUES('integrity-check');"));
        // SQLite raises this number with each schema change, so an equal value after the next
        // opening shows that the word table was not made anew.
        version = count(db, "PRAGMA schema_version;");
    }
    IndexStore again(dbPath());
    EXPECT_EQ(count(again.db(), "PRAGMA schema_version;"), version);
    EXPECT_EQ(matching(again.db(), "postgresql"), std::vector<std::int64_t>{7});
}

// The rebuild of an older word table is told to every observer, from its
// first report to its last, whatever the table's size; a dropped watch and a
// second opening hear nothing.
TEST_F(IndexStoreSchemaTest, TheWordTableRebuildReportsItsProgressToTheObservers) {
    struct Row {
        const char* name;
        std::int64_t rows;
    };
    // Covers a table with nothing to do, a small one, and one large enough for reports in between.
    // The rowids used below are multiples of 3, so for three rows the largest is 9 while the
    // reported total must be 3: progress counts rows, not rowids.
    const Row rows[] = {{"empty", 0}, {"a few rows", 3}, {"several slices", 4500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dbPath() + suffix);
        {
            SQLiteDB db(dbPath());
            db.exec("CREATE VIRTUAL TABLE fts_chunks USING fts5(text, tokenize='unicode61 remove_diacritics 2');");
            // One transaction around the inserts saves a commit for each of up to 4500 rows.
            db.transaction([&] {
                for (std::int64_t i = 1; i <= row.rows; ++i)
                    db.run("INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);", {i * 3, "東京でword" + std::to_string(i)});
            });
        }
        std::vector<IndexStore::RebuildProgress> heard;
        std::vector<IndexStore::RebuildProgress> dropped;
        // The observer stays registered as long as the watch lives. It ends with the round, so the
        // next round's rebuild does not reach this round's list.
        const IndexStore::RebuildWatch watch =
            IndexStore::observeRebuilds([&](const IndexStore::RebuildProgress& progress) { heard.push_back(progress); });
        // The returned watch is a temporary that dies at the end of this statement, so its
        // observer is gone before the store opens. The cast marks the discarded result as
        // intended.
        static_cast<void>(
            IndexStore::observeRebuilds([&](const IndexStore::RebuildProgress& progress) { dropped.push_back(progress); }));
        { IndexStore store(dbPath()); }
        // The first and the last report must be two separate ones, even for the empty table, where
        // they are {0, 0, false} and {0, 0, true}.
        ASSERT_GE(heard.size(), 2u);
        EXPECT_EQ(heard.front(), (IndexStore::RebuildProgress{0, row.rows, false}));
        EXPECT_EQ(heard.back(), (IndexStore::RebuildProgress{row.rows, row.rows, true}));
        // Looks only at the reports between the first and the last. Those must grow strictly; the
        // last one is left out because it may repeat the count of the report before it and differ
        // only in finished.
        for (std::size_t i = 1; i + 1 < heard.size(); ++i) {
            EXPECT_GT(heard[i].done, heard[i - 1].done) << i;
            EXPECT_EQ(heard[i].total, row.rows) << i;
            EXPECT_FALSE(heard[i].finished) << i;
        }
        EXPECT_TRUE(dropped.empty());
        // The watch is still alive here, so a second rebuild would fill the list again.
        heard.clear();
        IndexStore again(dbPath());
        EXPECT_TRUE(heard.empty());
        EXPECT_EQ(count(again.db(), "SELECT COUNT(*) FROM fts_chunks;"), row.rows);
    }
}

// An opener of an older index waits for another connection's write lock
// however much longer than the usual wait it is held: the other connection
// may be rebuilding the word table, and every write this opening needs (the
// missing tables, the later columns, its own rebuild) comes after it. The
// lock is held past the usual wait.
TEST_F(IndexStoreSchemaTest, AnOpenerOfAnOlderIndexWaitsOutAnotherConnectionsRebuild) {
    struct Row {
        const char* name;
        const char* before;
    };
    // An empty script runs nothing, so the first case has the word table alone and the opening
    // must create the files table; in the second it must add the later columns too.
    const Row rows[] = {{"only the word table", ""}, {"the first schema", kOldFilesTable}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dbPath() + suffix);
        // Declared before the thread that uses it. Locals are destroyed in reverse order, so the
        // jthread is joined before this connection closes.
        SQLiteDB rebuilder(dbPath());
        rebuilder.exec(row.before);
        rebuilder.exec("CREATE VIRTUAL TABLE fts_chunks USING fts5(text, tokenize='unicode61 remove_diacritics 2');");
        for (int i = 1; i <= 3; ++i)
            rebuilder.run("INSERT INTO fts_chunks(rowid, text) VALUES (?, 'older words');", {i});
        rebuilder.exec("BEGIN IMMEDIATE;");
        // Releases the lock two seconds after an ordinary busy wait would have given up. The main
        // thread leaves the rebuilder connection alone in the meantime.
        std::jthread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(SQLiteDB::kBusyTimeoutMS + 2000));
            rebuilder.exec("COMMIT;");
        });
        std::string error;
        try {
            IndexStore store(dbPath());
            EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH 'older';"), 3);
            EXPECT_EQ(columns(store.db(), "files"), kFileColumns);
        } catch (const SQLiteError& failure) {
            // Keeping the text instead of failing here lets the round end normally and shows
            // SQLite's message in the comparison below.
            error = failure.what();
        }
        EXPECT_EQ(error, "");
    }
}

TEST_F(IndexStoreSchemaTest, DeletingAFileCascadesToEverythingButTheFullTextRows) {
    IndexStore store(dbPath());
    SQLiteDB& db = store.db();
    std::int64_t file = store.upsertFile(test::sampleFile("/x/a.txt"));
    // insertChunk runs inside a transaction because a chunk is several rows: one in chunks and, as
    // the counts at the end show, one in each full-text table.
    std::int64_t chunk = db.transaction([&] { return store.insertChunk(file, 0, "body", "hello", "Hans"); });
    store.insertVector(chunk, "s", std::vector<float>{1, 2});
    db.run("INSERT INTO enrichment (file_id, enriched_at) VALUES (?, 0);", {file});
    // Deletes with plain SQL, so only the schema's foreign keys can remove the dependent rows.
    // They act because SQLiteDB turns foreign_keys on for its connections; SQLite normally leaves
    // them off.
    db.run("DELETE FROM files WHERE id = ?;", {file});
    for (const char* table : {"chunks", "vectors", "enrichment"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(db, std::string("SELECT COUNT(*) FROM ") + table + ";"), 0);
    }
    // FTS5 tables cannot carry foreign keys, so their rows outlive the chunk, and code that
    // deletes a file has to remove them separately.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fts_chunks;"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM fts_chunks_tri;"), 1);
}

}  // namespace
}  // namespace quarn
