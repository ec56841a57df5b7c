// Opening the index database and migrating its schema.
#include "QuarnKit/Index/IndexStore.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "QuarnKit/Index/IndexFiles.hpp"
#include "QuarnKit/Index/IndexGate.hpp"
#include "QuarnKit/Index/SQLiteDB/FullTextTokenizer.hpp"

namespace quarn {
namespace {

// Everything the first version of the schema held, each object created only
// when missing. Columns added later are not here but in kLaterColumns, so that
// a fresh database and an upgraded one end up alike.
constexpr const char* kCreationScript = R"sql(
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  uttype TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at REAL,
  modified_at REAL NOT NULL,
  quick_hash TEXT NOT NULL,
  tier INTEGER NOT NULL DEFAULT 0,
  language TEXT,
  script TEXT NOT NULL DEFAULT 'Latn',
  ocr_chars INTEGER NOT NULL DEFAULT 0,
  extract_ms INTEGER NOT NULL DEFAULT 0,
  indexed_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS files_hash ON files(quick_hash);
CREATE INDEX IF NOT EXISTS files_tier ON files(tier);
CREATE TABLE IF NOT EXISTS chunks (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL,
  source TEXT NOT NULL DEFAULT 'body',
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS chunks_file ON chunks(file_id);
CREATE VIRTUAL TABLE IF NOT EXISTS fts_chunks USING fts5(text, tokenize='mixedscript remove_diacritics 2');
CREATE VIRTUAL TABLE IF NOT EXISTS fts_chunks_tri USING fts5(text, tokenize='trigram');
CREATE TABLE IF NOT EXISTS vectors (
  chunk_id INTEGER PRIMARY KEY REFERENCES chunks(id) ON DELETE CASCADE,
  space TEXT NOT NULL,
  dim INTEGER NOT NULL,
  data BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS vectors_space ON vectors(space);
CREATE TABLE IF NOT EXISTS enrichment (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  title TEXT,
  summary TEXT,
  doc_type TEXT,
  entities TEXT,
  enriched_at REAL NOT NULL,
  latency_ms INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ok'
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS roots (
  path TEXT PRIMARY KEY,
  added_at REAL NOT NULL,
  last_event_id INTEGER NOT NULL DEFAULT 0
);
)sql";

struct LaterColumn {
    const char* name;
    const char* declaration;
};

// Columns of `files` added after the first version, in the order they are added.
constexpr LaterColumn kLaterColumns[] = {
    {"scene_labels", "TEXT NOT NULL DEFAULT ''"},
    {"caption", "TEXT NOT NULL DEFAULT ''"},
    {"caption_ms", "INTEGER NOT NULL DEFAULT 0"},
    {"project_root", "TEXT"},
    {"symbols_n", "INTEGER NOT NULL DEFAULT 0"},
    {"caption_pages", "TEXT NOT NULL DEFAULT ''"},
    {"gloss_ms", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr const char* kProjectIndex = "CREATE INDEX IF NOT EXISTS files_project ON files(project_root);";

// Every column of the file list that a search reads (allFileRefs), in id
// order: the table's own pages lie scattered among the chunks written with
// each file, while the index's lie close together, so that a new search
// process reads a few neighbouring pages instead of one page in every few
// hundred of the file.
constexpr const char* kRefsIndex =
    "CREATE INDEX IF NOT EXISTS files_refs ON files(id, path, name, uttype, project_root);";

// The version of the vectors table: a random identity made with the table's
// one row, and a generation that every insert, update and delete of a vector
// row raises in the same transaction. A copy of the vectors kept outside the
// database is current exactly while both still match.
constexpr const char* kVectorsVersionTable = R"sql(
CREATE TABLE IF NOT EXISTS vectors_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  identity TEXT NOT NULL,
  generation INTEGER NOT NULL
);
INSERT OR IGNORE INTO vectors_version (id, identity, generation) VALUES (1, lower(hex(randomblob(16))), 0);
)sql";

constexpr const char* kVectorsVersionTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS vectors_inserted AFTER INSERT ON vectors
  BEGIN UPDATE vectors_version SET generation = generation + 1; END;
CREATE TRIGGER IF NOT EXISTS vectors_updated AFTER UPDATE ON vectors
  BEGIN UPDATE vectors_version SET generation = generation + 1; END;
CREATE TRIGGER IF NOT EXISTS vectors_deleted AFTER DELETE ON vectors
  BEGIN UPDATE vectors_version SET generation = generation + 1; END;
)sql";

// The log of vector changes: each insert, update and delete of a vector row
// records its chunk id (both ids when an update moves a row) with the
// generation its statement saw, one row per chunk id, so that a copy of the
// vectors kept elsewhere can catch up on the rows changed since its version.
// `logged_from` is the generation from which the log is complete: the one at
// which the log was made, before which it knows nothing.
constexpr const char* kVectorChangesTable = R"sql(
CREATE TABLE vectors_changes (
  chunk_id INTEGER PRIMARY KEY,
  generation INTEGER NOT NULL
);
CREATE INDEX vectors_changes_generation ON vectors_changes(generation);
ALTER TABLE vectors_version ADD COLUMN logged_from INTEGER NOT NULL DEFAULT 0;
UPDATE vectors_version SET logged_from = generation;
CREATE TRIGGER vectors_logged_insert AFTER INSERT ON vectors BEGIN
  INSERT OR REPLACE INTO vectors_changes (chunk_id, generation)
    SELECT NEW.chunk_id, generation FROM vectors_version;
END;
CREATE TRIGGER vectors_logged_update AFTER UPDATE ON vectors BEGIN
  INSERT OR REPLACE INTO vectors_changes (chunk_id, generation)
    SELECT OLD.chunk_id, generation FROM vectors_version;
  INSERT OR REPLACE INTO vectors_changes (chunk_id, generation)
    SELECT NEW.chunk_id, generation FROM vectors_version;
END;
CREATE TRIGGER vectors_logged_delete AFTER DELETE ON vectors BEGIN
  INSERT OR REPLACE INTO vectors_changes (chunk_id, generation)
    SELECT OLD.chunk_id, generation FROM vectors_version;
END;
)sql";

// The version and log of the file list: every insert, update (of the columns
// a list of the files reads) and delete of a file row, and every insert,
// delete and move of a chunk, raises the generation and records the file id
// with the raised generation, one row per file id (fileChangeLogged).
constexpr const char* kFileChangesTables = R"sql(
CREATE TABLE files_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  identity TEXT NOT NULL,
  generation INTEGER NOT NULL,
  logged_from INTEGER NOT NULL
);
INSERT INTO files_version (id, identity, generation, logged_from) VALUES (1, lower(hex(randomblob(16))), 0, 0);
CREATE TABLE files_changes (
  file_id INTEGER PRIMARY KEY,
  generation INTEGER NOT NULL
);
CREATE INDEX files_changes_generation ON files_changes(generation);
)sql";

// The trigger `name` run after `event`, which records the file ids `ids`
// (trigger values such as "OLD.file_id"). The old rows are deleted first,
// not replaced: a statement that fires the trigger with a conflict clause of
// its own (an upsert) would impose it on the trigger's insert.
std::string fileChangeLogged(const std::string& name, const std::string& event, std::vector<std::string> ids) {
    std::string list, selects;
    for (const std::string& id : ids) {
        list += (list.empty() ? "" : ", ") + id;
        selects += (selects.empty() ? "SELECT " : " UNION SELECT ") + id + " AS changed";
    }
    return "CREATE TRIGGER " + name + " AFTER " + event + " BEGIN\n"
           "  UPDATE files_version SET generation = generation + 1;\n"
           "  DELETE FROM files_changes WHERE file_id IN (" + list + ");\n"
           "  INSERT INTO files_changes (file_id, generation) SELECT changed, generation FROM (" + selects +
           "), files_version;\nEND;";
}

// A log (vectors_changes, files_changes) forgets what is older than 131,072
// generations (2^17): a copy that far behind has seen so many changes that
// loading it anew costs about what catching up would, so it declines and
// loads. Every 4,096th generation the older rows go and `logged_from` rises to
// where the log is complete again.
std::string pruningTrigger(const std::string& versionTable, const std::string& logTable) {
    return "CREATE TRIGGER " + logTable + "_pruned AFTER UPDATE OF generation ON " + versionTable +
           "\n  WHEN NEW.generation % 4096 = 0 AND NEW.generation - 131072 > NEW.logged_from BEGIN\n"
           "  DELETE FROM " + logTable + " WHERE generation < NEW.generation - 131072;\n"
           "  UPDATE " + versionTable + " SET logged_from = NEW.generation - 131072;\nEND;";
}

// The word table of a database made before its tokenizer broke words at
// script changes holds the same folded rows under plain unicode61: they are
// copied, in one transaction, into a table of the current declaration, which
// then takes the old one's place.
constexpr const char* kRebuiltWordTable =
    "CREATE VIRTUAL TABLE fts_chunks_rebuilt USING fts5(text, tokenize='mixedscript remove_diacritics 2');";
constexpr const char* kRebuiltWordTableSwap =
    "DROP TABLE fts_chunks; ALTER TABLE fts_chunks_rebuilt RENAME TO fts_chunks;";

// Rows tokenised again between two progress reports.
constexpr std::int64_t kRebuildSlice = 1000;

// How long an opener waits for the write lock when the word table needs its
// rebuild: another connection may be rebuilding it, which takes far longer
// than the connection's usual wait on a large index. The opener then finds
// the table current and goes on.
constexpr int kRebuildWaitMS = 30 * 60 * 1000;

// The observers of rebuilds, for the whole process.
struct RebuildObservers {
    // Held while an observer runs, so that a dropped watch's observer never
    // runs afterwards.
    std::mutex lock;
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, IndexStore::RebuildObserver> byID;

    static RebuildObservers& shared() {
        static RebuildObservers observers;
        return observers;
    }

    // An observer's exception is dropped: the rebuild goes on.
    void tell(const IndexStore::RebuildProgress& progress) noexcept {
        std::lock_guard guard(lock);
        for (const auto& entry : byID) {
            try {
                entry.second(progress);
            } catch (...) {
            }
        }
    }
};

// Tells the observers how a rebuild goes, and that it has finished once the
// reporter goes, after its transaction has committed or rolled back.
class RebuildReporter {
public:
    RebuildReporter() = default;
    RebuildReporter(const RebuildReporter&) = delete;
    RebuildReporter& operator=(const RebuildReporter&) = delete;
    ~RebuildReporter() {
        if (!started_) return;
        last_.finished = true;
        RebuildObservers::shared().tell(last_);
    }

    void report(const IndexStore::RebuildProgress& progress) {
        started_ = true;
        last_ = progress;
        RebuildObservers::shared().tell(progress);
    }

private:
    bool started_ = false;
    IndexStore::RebuildProgress last_;
};

// Sets the connection's wait for locks to `waitMS` while it lives, then back
// to the usual one.
class LockWait {
public:
    LockWait(SQLiteDB& db, int waitMS) : db_(db) { sqlite3_busy_timeout(db_.handle(), waitMS); }
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;
    ~LockWait() { sqlite3_busy_timeout(db_.handle(), SQLiteDB::kBusyTimeoutMS); }

private:
    SQLiteDB& db_;
};

// Whether fts_chunks is declared with the current tokenizer (or absent).
bool wordTableIsCurrent(const SQLiteDB& db) {
    const auto declarations = db.query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'fts_chunks';",
                                       {}, [](const Statement& row) { return row.text(0); });
    return declarations.empty() || declarations.front().find(FullTextTokenizer::kName) != std::string::npos;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The gate stays passed until the delegated constructor has returned: the
// temporary lives to the end of its full-expression.
IndexStore::IndexStore(std::string path) : IndexStore(path, IndexGate::Opening(path)) {}

IndexStore::IndexStore(std::string path, const IndexGate::Opening&)
    : path_(std::move(path)), db_(IndexFiles::prepare(path_)) {
    migrate();
}

void IndexStore::migrate() {
    // An older word table is rebuilt by this connection or by another one
    // opening at the same time, which holds the write lock far longer than
    // the usual wait: every write of this opening (the missing tables, the
    // later columns, the rebuild) waits for it.
    std::optional<LockWait> patient;
    if (!wordTableIsCurrent(db_)) patient.emplace(db_, kRebuildWaitMS);
    db_.exec(kCreationScript);
    std::vector<std::string> columns = columnNames("files");
    bool current = std::all_of(std::begin(kLaterColumns), std::end(kLaterColumns),
                               [&](const LaterColumn& later) { return contains(columns, later.name); });
    // Only an upgrade takes the write lock. Inside the immediate transaction each
    // column is looked up again, so that two connections upgrading the same old
    // database at once do not both add it: the second waits for the first and
    // then finds the columns there.
    if (!current) {
        db_.transaction([&] {
            for (const LaterColumn& later : kLaterColumns)
                addColumnIfMissing("files", later.name, later.declaration);
        });
    }
    db_.exec(kProjectIndex);
    addRefsIndex();
    // Looked up again inside the immediate transaction, so that of two
    // connections opening the same old database only the first rebuilds; the
    // other waits for it.
    if (!wordTableIsCurrent(db_)) {
        RebuildReporter reporter;
        db_.transaction([&] {
            if (!wordTableIsCurrent(db_))
                rebuildWordTable([&](const RebuildProgress& progress) { reporter.report(progress); });
        });
    }
    // Table, row and triggers come together, so no vector can change while the
    // table exists without raising the generation. The logs come after the
    // version, each in one transaction with its triggers.
    createOnce("table", "vectors_version", {kVectorsVersionTable, kVectorsVersionTriggers});
    createOnce("table", "vectors_changes", {kVectorChangesTable});
    createOnce("table", "files_changes",
               {kFileChangesTables, fileChangeLogged("files_logged_insert", "INSERT ON files", {"NEW.id"}),
                fileChangeLogged("files_logged_update", "UPDATE OF id, path, name, uttype, project_root ON files",
                                 {"OLD.id", "NEW.id"}),
                fileChangeLogged("files_logged_delete", "DELETE ON files", {"OLD.id"}),
                fileChangeLogged("chunks_logged_insert", "INSERT ON chunks", {"NEW.file_id"}),
                fileChangeLogged("chunks_logged_update", "UPDATE OF id, file_id ON chunks", {"OLD.file_id", "NEW.file_id"}),
                fileChangeLogged("chunks_logged_delete", "DELETE ON chunks", {"OLD.file_id"})});
    createOnce("trigger", "files_changes_pruned",
               {pruningTrigger("vectors_version", "vectors_changes"), pruningTrigger("files_version", "files_changes")});
}

void IndexStore::addRefsIndex() {
    // The list reads the same without the index, only slower: an earlier index
    // opened on a full disk, which takes no new page, goes on without it.
    try {
        db_.exec(kRefsIndex);
    } catch (const SQLiteError& error) {
        if (error.cause() != SQLiteError::Cause::DiskFull) throw;
    }
}

// Row by row, so that the progress is known between slices; each value is
// copied as SQLite holds it.
void IndexStore::rebuildWordTable(const RebuildObserver& report) {
    RebuildProgress progress{0, db_.query("SELECT COUNT(*) FROM fts_chunks;", {},
                                          [](const Statement& row) { return row.integer(0); })
                                    .front()};
    report(progress);
    db_.exec(kRebuiltWordTable);
    {
        Statement rows = db_.prepare("SELECT rowid, text FROM fts_chunks ORDER BY rowid;");
        Statement insert = db_.prepare("INSERT INTO fts_chunks_rebuilt(rowid, text) VALUES (?1, ?2);");
        while (rows.step()) {
            sqlite3_bind_int64(insert.handle(), 1, rows.integer(0));
            sqlite3_bind_value(insert.handle(), 2, sqlite3_column_value(rows.handle(), 1));
            insert.run();
            insert.reset();
            if (++progress.done % kRebuildSlice == 0 && progress.done < progress.total) report(progress);
        }
    }
    db_.exec(kRebuiltWordTableSwap);
    if (progress.done > 0) report(progress);
}

IndexStore::RebuildWatch IndexStore::observeRebuilds(RebuildObserver observer) {
    RebuildObservers& observers = RebuildObservers::shared();
    std::lock_guard guard(observers.lock);
    const std::uint64_t id = observers.nextID++;
    observers.byID.emplace(id, std::move(observer));
    return RebuildWatch(id);
}

IndexStore::RebuildWatch::RebuildWatch(RebuildWatch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

IndexStore::RebuildWatch& IndexStore::RebuildWatch::operator=(RebuildWatch&& other) noexcept {
    if (this != &other) {
        RebuildWatch dropped(std::move(*this));
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

IndexStore::RebuildWatch::~RebuildWatch() {
    if (id_ == 0) return;
    RebuildObservers& observers = RebuildObservers::shared();
    std::lock_guard guard(observers.lock);
    observers.byID.erase(id_);
}

void IndexStore::createOnce(const std::string& type, const std::string& name,
                            std::initializer_list<std::string> scripts) {
    // Looked up again inside the immediate transaction: a second connection
    // upgrading at once finds it made when its turn comes.
    if (schemaHolds(type, name)) return;
    db_.transaction([&] {
        if (schemaHolds(type, name)) return;
        for (const std::string& script : scripts) db_.exec(script);
    });
}

bool IndexStore::schemaHolds(const std::string& type, const std::string& name) {
    return !db_.query("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?;", {type, name},
                      [](const Statement& row) { return row.integer(0); })
                .empty();
}

void IndexStore::addColumnIfMissing(const std::string& table, const std::string& column,
                                    const std::string& declaration) {
    if (contains(columnNames(table), column)) return;
    db_.exec("ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration + ";");
}

std::vector<std::string> IndexStore::columnNames(const std::string& table) {
    return db_.query("PRAGMA table_info(" + table + ");", {},
                     [](const Statement& row) { return row.text(1); });
}

}  // namespace quarn
