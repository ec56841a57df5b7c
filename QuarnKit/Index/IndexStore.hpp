// IndexStore: the handle on the one index database. Opening it creates the
// database's folder, opens one connection (SQLiteDB) and brings the schema up
// to date; every other operation is a method here and runs on that connection.
//
// The schema (created and upgraded by the constructor; no version number):
//   files       one row per indexed file (path unique; 21 columns)
//   chunks      the text pieces of a file (file_id -> files, cascading)
//   fts_chunks      FTS5 unicode61 (remove_diacritics 2) over every chunk
//   fts_chunks_tri  FTS5 trigram over the chunks of spaceless scripts
//   vectors     at most one embedding per chunk (chunk_id -> chunks, cascading)
//   enrichment  at most one row of document facts per file (cascading)
//   meta        reserved
//   roots       the indexed folders with the file-event cursor
//
// Invariants:
//   1. Both full-text tables hold the text folded by TextFold::fold(), under the
//      chunk's id as rowid. fts_chunks has a row for every chunk and for nothing
//      else; fts_chunks_tri for exactly the chunks whose script is spaceless.
//      No foreign key reaches them: whoever inserts a chunk inserts its
//      full-text rows, and whoever deletes chunks deletes their full-text rows
//      first (the cascade from files would lose their ids).
//   2. A vector blob holds exactly 4 x dim bytes (VectorBlob).
//   3. Paths are byte strings, compared exactly; a name that is not valid
//      UTF-8 is stored and read back unchanged.
//   4. Every operation prepares, runs and finalizes its own statements, opens no
//      transaction of its own unless it says so, and throws SQLiteError on any
//      database failure; nothing is logged or retried.
//
// Thread safety: one connection, used by one thread at a time; no locks.
// Parallel work opens separate stores, which meet only in SQLite.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QuarnKit/Index/FileRecord.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn {

class IndexStore {
public:
    // ---- Opening (IndexStore.cpp) -------------------------------------------

    // Creates the folder of `path` (all missing levels; a failure is left for
    // SQLite to report), opens the connection and migrates the schema. Opening
    // an up-to-date database changes nothing and takes no write lock.
    // Throws: SQLiteError; a failed migration closes the connection.
    explicit IndexStore(std::string path);
    IndexStore(const IndexStore&) = delete;
    IndexStore& operator=(const IndexStore&) = delete;

    // The connection, for callers that run their own SQL against the schema.
    SQLiteDB& db() noexcept { return db_; }
    const std::string& path() const noexcept { return path_; }

    // ---- Files (IndexStoreFiles.cpp) ----------------------------------------

    // The values of one upsertFile(), in column order.
    struct FileUpsert {
        std::string path;
        std::string name;
        std::string uttype;
        std::int64_t size = 0;
        std::optional<double> createdAt;  // NULL when absent
        double modifiedAt = 0;
        std::string quickHash;
        int tier = 0;
        std::optional<std::string> language;  // NULL when absent
        std::string script = "Latn";
        std::int64_t ocrChars = 0;
        std::int64_t extractMS = 0;
        std::vector<std::string> sceneLabels;  // stored joined with ", "
        std::string projectRoot;               // "" for no project
        std::vector<int> captionPages;         // stored joined with ","
    };

    struct StoredHash {
        std::int64_t id = 0;
        std::string hash;
        bool operator==(const StoredHash&) const = default;
    };

    struct FileRef {
        std::int64_t id = 0;
        std::string path;
        std::string name;
        std::string uttype;
        std::string projectRoot;  // "" both for not yet determined and for none
    };

    // Inserts or updates the row of `row.path`, stamping indexed_at with the
    // current time, and returns its id. An existing row keeps its id, its
    // created_at and the columns written by the passes (caption, caption_ms,
    // symbols_n, gloss_ms).
    std::int64_t upsertFile(const FileUpsert& row);

    // The id and quick hash of `path`'s row; nothing when it has none.
    std::optional<StoredHash> existingHash(const std::string& path);

    // Removes the row with its chunks, their full-text rows and vectors, and
    // its enrichment row. Does nothing when `id` has no row. Runs in a
    // transaction of its own unless the caller holds one.
    void deleteFile(std::int64_t id);

    // existingHash(path) then deleteFile(id); true iff a row was removed.
    bool deleteFile(const std::string& path);

    // The indexed paths strictly below the folder `folder` (with or without a
    // trailing "/"), in no defined order. Compared byte for byte: a sibling
    // folder whose name differs only in letter case is not below it.
    std::vector<std::string> indexedPaths(const std::string& folder);

    // Gives the row of `from` (or of `fileID`) the path `to` and its last
    // component as name; chunks and other columns are untouched.
    // Throws: SQLiteError (Step) when another row already has `to`.
    void movePath(const std::string& from, const std::string& to);
    void movePath(std::int64_t fileID, const std::string& to);

    std::optional<FileRecord> file(std::int64_t id);

    // The rows of `ids` (batches of 400 bound ids); ids without a row are
    // missing from the map.
    std::unordered_map<std::int64_t, FileRecord> files(std::span<const std::int64_t> ids);

    // Every row, in the table's scan order.
    std::vector<FileRef> allFileRefs();

    // ---- Chunks, vectors and search support (IndexStoreChunks.cpp) ----------

    struct VectorMatrix {
        std::vector<std::int64_t> ids;  // ascending chunk ids
        int dim = 0;
        std::vector<float> matrix;      // row-major, ids.size() x dim
    };

    struct ChunkEntry {
        std::int64_t fileID = 0;
        std::string text;
        std::string source;
        bool operator==(const ChunkEntry&) const = default;
    };

    struct EnrichmentEntry {
        std::optional<std::string> title;
        std::optional<std::string> docType;
        bool operator==(const EnrichmentEntry&) const = default;
    };

    struct DocumentFrequencies {
        std::unordered_map<std::string, std::int64_t> df;  // by term as given
        std::int64_t total = 0;                            // chunks of every source
    };

    struct FileName {
        std::int64_t id = 0;
        std::string name;
        bool operator==(const FileName&) const = default;
    };

    // Inserts the chunk (text unfolded) and its full-text rows (text folded):
    // fts_chunks always, fts_chunks_tri iff `script` is spaceless. Returns the
    // chunk id. Opens no transaction: on a failure the rows already written
    // remain unless the caller's transaction rolls back (writers of chunks
    // always call inside one).
    std::int64_t insertChunk(std::int64_t fileID, int ord, const std::string& source,
                             const std::string& text, const std::string& script);

    // Stores the chunk's one vector, replacing any earlier one of any space.
    // Requires: the chunk exists.
    void insertVector(std::int64_t chunkID, const std::string& space, std::span<const float> vector);

    // The space names, most vectors first.
    std::vector<std::string> vectorSpaces();

    // Every vector of `space` in ascending chunk-id order, as one matrix. A row
    // whose blob is not 4 x dim bytes, or whose dim is not positive, is skipped;
    // the matrix takes its dim from the first row kept and skips the rows of any
    // other dim. Row i of the matrix always belongs to ids[i].
    VectorMatrix loadVectorMatrix(const std::string& space);

    // The chunks of `ids` (batches of 400 bound ids).
    std::unordered_map<std::int64_t, ChunkEntry> chunks(std::span<const std::int64_t> ids);

    // Every file's chunk ids, in SQLite's row order.
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> chunkIDsByFile();

    // The chunk ids of `fileIDs` (batches of 900 ids written into the SQL).
    std::unordered_set<std::int64_t> chunkIDs(std::span<const std::int64_t> fileIDs);

    // Per term, the number of chunks of fts_chunks that match it as a phrase
    // (double quotes removed; a term of quotes only gets no entry), counting no
    // further than `cappedAt` when given; and the total number of chunks. Terms
    // are matched as given: folding them is the caller's task.
    DocumentFrequencies documentFrequency(std::span<const std::string> terms,
                                          std::optional<std::int64_t> cappedAt = std::nullopt);

    // Title and document type of the files of `fileIDs` that have an enrichment
    // row (batches of 400 bound ids).
    std::unordered_map<std::int64_t, EnrichmentEntry> enrichments(std::span<const std::int64_t> fileIDs);

    // Files with body text (tier >= 1) and no enrichment row, most recently
    // modified first, at most `limit`.
    std::vector<FileName> filesNeedingEnrichment(std::int64_t limit);

    // The texts of the file's first `maxChunks` chunks in ord order, joined with
    // "\n"; "" for a file without chunks.
    std::string textForFile(std::int64_t id, int maxChunks);

    // ---- Statistics (IndexStoreStats.cpp) -----------------------------------

    using Counts = std::vector<std::pair<std::string, std::int64_t>>;  // most frequent first

    struct Stats {
        std::int64_t files = 0;
        std::int64_t chunks = 0;
        std::int64_t vectors = 0;
        std::int64_t enriched = 0;                 // enrichment rows with status "ok"
        std::map<std::int64_t, std::int64_t> byTier;
        Counts byType;                             // 12 most frequent uttypes
        std::int64_t images = 0;
        std::int64_t imagesBelowOCRGate = 0;       // images with ocr_chars < 20
        Counts enrichFailures;                     // every status but "ok"
        Counts byScript;
        Counts byLanguage;                         // 15 most frequent, NULL excluded
        Counts vectorsBySpace;
        std::int64_t filesWithoutVectors = 0;      // files with a chunk lacking a vector
    };

    // Thirteen read-only queries, one after another with no transaction: while
    // another connection writes, the numbers may come from different moments.
    // Throws: the first SQLiteError; no partial record is returned.
    Stats stats();

private:
    void migrate();
    void addColumnIfMissing(const std::string& table, const std::string& column,
                            const std::string& declaration);
    std::vector<std::string> columnNames(const std::string& table);

    std::string path_;
    SQLiteDB db_;
};

}  // namespace quarn
