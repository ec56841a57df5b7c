// IndexStore: the handle on the one index database. Opening it creates the
// database's folder, opens one connection (SQLiteDB) and brings the schema up
// to date; every other operation is a method here and runs on that connection.
//
// The schema (created and upgraded by the constructor; no version number):
//   files       one row per indexed file (path unique; 21 columns), with a
//               covering index of the columns allFileRefs reads (files_refs)
//   chunks      the text pieces of a file (file_id -> files, cascading)
//   fts_chunks      FTS5 over every chunk, tokenised by unicode61 (remove_diacritics
//                   2) that also breaks words where scripts change and inside
//                   spaceless text (FullTextTokenizer); an older database's table
//                   is tokenised again once, at its first opening, reporting to
//                   the rebuild observers (observeRebuilds)
//   fts_chunks_tri  FTS5 trigram over the chunks of spaceless scripts
//   vectors     at most one embedding per chunk (chunk_id -> chunks, cascading)
//   vectors_version  the vectors table's identity, generation and the
//                    generation from which vectors_changes is complete
//   vectors_changes  per chunk id, the generation of its vector's last change
//   files_version    the file list's identity, generation and the generation
//                    from which files_changes is complete
//   files_changes    per file id, the generation of the last change of its row
//                    (the columns allFileRefs reads) or of its chunks
//   (both logs keep the last 2^17 generations)
//   enrichment  at most one row of document facts per file (cascading)
//   meta        markers of one-time repairs (replayRootsOnce)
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
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QuarnKit/Index/FileRecord.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn {

namespace IndexGate {
class Opening;
}

class IndexStore {
public:
    // ---- Opening (IndexStore.cpp) -------------------------------------------

    // Readies the database's files (IndexFiles: missing folders made, all owner-only; a
    // failure is left for SQLite to report), opens the connection and migrates the schema, all
    // through the process's gate of `path` (IndexGate): while the database there is being
    // replaced (IndexRepair), the opening waits and then opens the fresh one. Opening
    // an up-to-date database changes nothing and takes no write lock. Opening
    // one whose word table is older rebuilds it, telling the rebuild observers,
    // or waits (up to 30 minutes, not the usual 5 s) while another connection
    // holds the write lock, since that one may be rebuilding it.
    // Throws: SQLiteError; a failed migration closes the connection.
    explicit IndexStore(std::string path);
    IndexStore(const IndexStore&) = delete;
    IndexStore& operator=(const IndexStore&) = delete;

    // How far the one-time rebuild of an older database's word table has
    // come: `done` of its `total` rows tokenised again. Reports of one rebuild
    // come in this order: {0, total, false} before the first row, then after
    // every slice of rows a larger `done`, and last {done, total, true} once
    // the rebuild has committed (done == total) or failed (the opening then
    // throws).
    struct RebuildProgress {
        std::int64_t done = 0;
        std::int64_t total = 0;
        bool finished = false;
        bool operator==(const RebuildProgress&) const = default;
    };
    using RebuildObserver = std::function<void(const RebuildProgress&)>;

    // Keeps an observer registered; dropping it unregisters the observer, and
    // no call to it starts after that.
    class RebuildWatch {
    public:
        RebuildWatch() = default;
        RebuildWatch(RebuildWatch&& other) noexcept;
        RebuildWatch& operator=(RebuildWatch&& other) noexcept;
        RebuildWatch(const RebuildWatch&) = delete;
        RebuildWatch& operator=(const RebuildWatch&) = delete;
        ~RebuildWatch();

    private:
        friend class IndexStore;
        explicit RebuildWatch(std::uint64_t id) : id_(id) {}
        std::uint64_t id_ = 0;  // 0: none
    };

    // Registers `observer` for the rebuild reports of every store this
    // process opens, whichever thread opens it: the opener that finds an older
    // word table does the rebuild, and the observers hear of it on that
    // opener's thread, in the order they were registered; an exception of
    // one is dropped. An observer must not open a store nor register or drop
    // a watch. Thread safety: from any thread; dropping a watch waits for a
    // report in progress.
    [[nodiscard]] static RebuildWatch observeRebuilds(RebuildObserver observer);

    // The connection, for callers that run their own SQL against the schema.
    SQLiteDB& db() noexcept { return db_; }
    const std::string& path() const noexcept { return path_; }

    // ---- Files (IndexStoreFiles.cpp) ----------------------------------------

    // The state of the vectors table: `identity` names this database's table
    // (random, made with it) and `generation` counts every insert, update and
    // delete of a vector row. Equal versions read at two times mean that no
    // vector row changed in between.
    struct VectorsVersion {
        std::string identity;
        std::int64_t generation = 0;
        bool operator==(const VectorsVersion&) const = default;
    };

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

    // Every row, by ascending id (the table's scan order).
    std::vector<FileRef> allFileRefs();

    // The rows of allFileRefs(), in its order, handed one at a time to
    // `visit` without a copy: the views are valid during the call only.
    struct FileRefView {
        std::int64_t id = 0;
        std::string_view path;
        std::string_view name;
        std::string_view uttype;
        std::string_view projectRoot;
    };
    void visitFileRefs(const std::function<void(const FileRefView&)>& visit);

    // The version of the file list (the rows allFileRefs reads and the chunks
    // of each file): the same two parts as the vectors', kept apart from them.
    using FilesVersion = VectorsVersion;

    // The current version of the file list. Reading it before allFileRefs()
    // and chunkIDsByFile() gives a version no newer than the rows read.
    // Throws: SQLiteError.
    FilesVersion filesVersion();

    // The files whose row or chunks changed after one version of the file list.
    struct FileChanges {
        FilesVersion version;               // the list's, read before the rest
        std::vector<std::int64_t> changed;  // ascending ids of the files changed (or deleted) since
        std::vector<FileRef> refs;          // the rows among them that exist now, by ascending id
        // The chunk ids of those files, as chunkIDsByFile() lists them.
        std::unordered_map<std::int64_t, std::vector<std::int64_t>> chunksByFile;
    };

    // What changed in the file list after `since`, from its log of changes;
    // none when the log does not reach back to `since` (a version of another
    // database, of a generation from before the log kept it, or of a later
    // one). Throws: SQLiteError.
    std::optional<FileChanges> fileChangesSince(const FilesVersion& since);

    // ---- Chunks, vectors and search support (IndexStoreChunks.cpp) ----------

    struct VectorMatrix {
        std::vector<std::int64_t> ids;  // ascending chunk ids
        int dim = 0;
        std::vector<float> matrix;      // row-major, ids.size() x dim
        std::size_t skipped = 0;        // rows left out: malformed, or of another dim

        // The capacity a list of `count` values (ids, or the matrix's floats)
        // is made with: an eighth more, so that the rows an index brought up
        // to date adds seldom move the list. Moving hundreds of megabytes into
        // memory never touched before takes seconds on a busy machine, while
        // capacity never written costs address space only.
        static constexpr std::size_t withRoomToGrow(std::size_t count) { return count + count / 8; }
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

    // The current version of the vectors table. Reading it before
    // loadVectorMatrix() gives a version no newer than the rows read.
    // Throws: SQLiteError.
    VectorsVersion vectorsVersion();

    // The vector rows that changed after one version of the table.
    struct VectorChanges {
        VectorsVersion version;             // the table's, read before the rest
        std::vector<std::int64_t> changed;  // ascending ids of chunks whose vector was written or deleted since
        VectorMatrix rows;                  // the current vectors of the space among them, as loadVectorMatrix keeps them
    };

    // What changed in the vectors table after `since`, from the table's log of
    // changes (every insert, update and delete of a vector records its chunk
    // id); none when the log does not reach back to `since`: a version of
    // another table, of a generation from before the log was kept, or of a
    // later one. Throws: SQLiteError.
    std::optional<VectorChanges> vectorChangesSince(const VectorsVersion& since, const std::string& space);

    // The space names, most vectors first.
    std::vector<std::string> vectorSpaces();

    // Every vector of `space` in ascending chunk-id order, as one matrix. A row
    // whose blob is not 4 x dim bytes, or whose dim is not positive, is skipped;
    // the matrix takes its dim from the first row kept and skips the rows of any
    // other dim. Row i of the matrix always belongs to ids[i].
    VectorMatrix loadVectorMatrix(const std::string& space);

    // The chunks of `ids` (batches of 400 bound ids).
    std::unordered_map<std::int64_t, ChunkEntry> chunks(std::span<const std::int64_t> ids);

    // Every file's chunk ids, each list ascending.
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> chunkIDsByFile();

    // Every chunk as (file id, chunk id), ascending by file id, then by chunk id.
    std::vector<std::pair<std::int64_t, std::int64_t>> chunkIDPairs();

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

    // ---- Roots and project roots (IndexStoreRoots.cpp) ----------------------

    struct RootEntry {
        std::string path;
        std::uint64_t lastEventID = 0;  // the file-event cursor; 0 = none stored yet
        bool operator==(const RootEntry&) const = default;
    };

    struct BackfillResult {
        std::int64_t scanned = 0;    // rows whose project root was undetermined
        std::int64_t inProject = 0;  // of them, those found in a project
        bool operator==(const BackfillResult&) const = default;
    };

    // Called after each committed page with (rows done, rows in all).
    using BackfillProgress = std::function<void(std::int64_t done, std::int64_t total)>;

    // Records `path` as a root stamped with the current time. A recorded root
    // keeps its time and its cursor. This, removeRoot() and
    // inferRootIfMissing() also bring the copy of the roots beside the
    // database up to date (IndexRepair::keepRoots), from which a damaged
    // index that no longer reads them is rebuilt.
    void addRoot(const std::string& path);

    // Removes the root's row; its indexed files stay.
    void removeRoot(const std::string& path);

    // Every root in ascending byte order of path ("/a/B" before "/a/b"). The
    // cursor is stored in a signed column with the same 64 bits; a stored
    // value below 0 (an id of 2^63 or more) reads as 0.
    std::vector<RootEntry> roots();

    // Stores `eventID` as the cursor of the root `root`; changes nothing when
    // `root` has no row.
    void setLastEventID(std::uint64_t eventID, const std::string& root);

    // Once per index and `marker`: clears every root's cursor, so that the
    // next watcher start replays each root whole against the disk, and records
    // `marker` (a key of the table meta) in the same transaction. Returns
    // whether it did so now; false, changing nothing, when `marker` was
    // recorded before.
    // Throws: SQLiteError; then nothing is changed.
    bool replayRootsOnce(const std::string& marker);

    // For an index whose files were recorded before any root was: when no root
    // is recorded, derives up to 8 roots from the file paths and records those
    // that still exist. A file in a sub-folder of the home folder votes for that
    // sub-folder (home/Documents); any other file with more than 4 "/"-pieces
    // votes for its first 4 (/mnt/disk/photos); the most voted candidates win.
    // The home folder itself and its parent folder are never recorded. Returns
    // the roots recorded, in that order; empty when roots existed.
    // Throws: SQLiteError; the roots recorded before a failing insert remain.
    std::vector<std::string> inferRootIfMissing();

    // Determines the project root (ProjectRoots::root, boundary the home
    // folder) of every row whose project_root is NULL, and stores it, or "" for
    // none, in immediate transactions of 500 rows. Does not call `progress`
    // when there is nothing to do. Throws: SQLiteError; the pages committed
    // before the failing one remain.
    BackfillResult backfillProjectRoots(const BackfillProgress& progress = {});

    // The ids of the files in a project (project_root neither NULL nor "")
    // whose name SourceFiles::isCode() accepts with no type identifier.
    std::unordered_set<std::int64_t> projectSourceFileIDs();

    // ---- Captions, symbols, glosses and enrichment (IndexStoreCaptions.cpp,
    //      IndexStoreDerived.cpp) ---------------------------------------------
    //
    // Marker columns of `files` record that a pass has dealt with a file; a
    // query for the files that need a pass selects marker 0, so a marked file
    // is never returned again:
    //   caption, caption_ms   '' and 0 until a caption save; caption_ms is the
    //                         caller's latency (-1: tried without result)
    //   symbols_n             0 until saveSymbols: the count, or -1 for none
    //   gloss_ms              0 until saveGloss: the latency (at least 1), or -1
    //                         for an empty gloss
    //
    // The four saves each run in one immediate transaction: they delete the
    // file's derived chunks of their kind with their full-text rows and vectors,
    // set the marker, and insert the new chunk (ChunkSource.hpp), unless its
    // text is empty, with its full-text rows and its vector when one is given.
    // On any failure the transaction is rolled back and the first error thrown,
    // so the file's rows are as they were. Requires: no transaction is open.

    // One captioned document page.
    struct PageCaption {
        std::int64_t page = 0;  // as listed in caption_pages; Requires: 10000 + page fits an int
        std::string text;
        std::optional<std::vector<float>> vector;
        std::string space;   // the vector's space
        std::string script;  // the script tag of `text`
    };

    struct FilePath {
        std::int64_t id = 0;
        std::string path;
        bool operator==(const FilePath&) const = default;
    };

    struct DocumentPages {
        std::int64_t id = 0;
        std::string path;
        std::vector<std::int64_t> pages;  // the readable numbers of caption_pages, in order
        bool operator==(const DocumentPages&) const = default;
    };

    struct CaptionCounts {
        std::int64_t images = 0;     // image files and documents with image-only pages
        std::int64_t captioned = 0;  // of them, those with a non-empty caption
        bool operator==(const CaptionCounts&) const = default;
    };

    struct SymbolCounts {
        std::int64_t source = 0;    // files with an extension of Symbols::sourceExtensions()
        std::int64_t outlined = 0;  // of them, those with symbols_n not 0
        bool operator==(const SymbolCounts&) const = default;
    };

    struct GlossCandidate {
        std::int64_t id = 0;
        std::string name;
        std::string language;
        bool operator==(const GlossCandidate&) const = default;
    };

    struct GlossCounts {
        std::int64_t foreign = 0;  // documents (tier >= 1, not code) in a language but the target
        std::int64_t glossed = 0;  // of them, gloss_ms 1 or more
        std::int64_t settled = 0;  // of them, gloss_ms below 0
        bool operator==(const GlossCounts&) const = default;
    };

    // Image files (by type identifier or by one of ten extensions) never tried
    // for a caption, largest first, at most `limit`.
    std::vector<FilePath> imagesNeedingCaption(std::int64_t limit);

    // Documents with image-only pages never tried for a caption, largest
    // first, at most `limit`. A caption_pages piece counts when it is a decimal
    // integer with an optional sign; other pieces are dropped.
    std::vector<DocumentPages> documentPagesNeedingCaption(std::int64_t limit);

    CaptionCounts captionCounts();

    // The files the two selections above would give without a limit, each
    // counted once: what a caption pass still has to try.
    std::int64_t captionsToTry();

    // Replaces the file's "caption" and "scene" chunks by `caption` (ord 10000,
    // in script `script`) and sets caption and caption_ms.
    void saveCaption(std::int64_t fileID, const std::string& caption, std::int64_t latencyMS,
                     const std::optional<std::vector<float>>& vector, const std::string& space,
                     const std::string& script);

    // Replaces the file's "caption" and "scene" chunks by one chunk per page
    // with text (ord 10000 + page), in the given order; caption becomes the
    // page texts joined with one space (an empty text an empty piece) and
    // caption_ms `latencyMS`. An empty list only deletes and sets the marker.
    void savePageCaptions(std::int64_t fileID, const std::vector<PageCaption>& captions,
                          std::int64_t latencyMS);

    // Source files (Symbols::canExtract of the path) with symbols_n 0, in id
    // order, at most `limit`. Requires: limit >= 0.
    std::vector<FilePath> filesNeedingSymbols(std::int64_t limit);

    SymbolCounts symbolCounts();

    // Replaces the file's "symbols" chunk by `outline` (ord 20000, script
    // "Latn") and sets symbols_n to `count`, or -1 when count is below 1. The
    // chunk follows the outline and the marker the count.
    void saveSymbols(std::int64_t fileID, const std::string& outline, std::int64_t count,
                     const std::optional<std::vector<float>>& vector, const std::string& space);

    // Documents never glossed (gloss_ms 0, tier >= 1) whose language is known
    // and is not `target`, is `source` when given, and whose path contains
    // `pathContains` when given (SQLite LIKE: "%" and "_" are wildcards, ASCII
    // letters match in either case); newest modified first, code files (by
    // name) left out, at most `limit`. Requires: limit >= 0.
    std::vector<GlossCandidate> filesNeedingGloss(const std::string& target,
                                                  const std::optional<std::string>& source,
                                                  const std::optional<std::string>& pathContains,
                                                  std::int64_t limit);

    // The texts of the file's first `maxChunks` "body" chunks in ord order,
    // joined with "\n"; "" when there are none.
    std::string bodyText(std::int64_t fileID, std::int64_t maxChunks);

    GlossCounts glossCounts(const std::string& target);

    // Replaces the file's "gloss" chunk by `gloss` (ord 30000, script "Latn")
    // and sets gloss_ms to max(latencyMS, 1), or -1 for an empty gloss.
    void saveGloss(std::int64_t fileID, const std::string& gloss, std::int64_t latencyMS,
                   const std::optional<std::vector<float>>& vector, const std::string& space);

    // The title and document type of the file's enrichment row (each absent
    // when NULL); nothing when the file has no row.
    std::optional<EnrichmentEntry> enrichment(std::int64_t fileID);

    // Creates or replaces the file's enrichment row, stamped with the current
    // time. One statement and no transaction of its own: a caller's open
    // transaction covers it.
    void saveEnrichment(std::int64_t fileID, const std::optional<std::string>& title,
                        const std::optional<std::string>& summary, const std::optional<std::string>& docType,
                        const std::optional<std::string>& entities, std::int64_t latencyMS,
                        const std::string& status);

private:
    // The opening, while `passing` holds the gate open for it.
    IndexStore(std::string path, const IndexGate::Opening& passing);

    // Derived chunks (IndexStoreDerived.cpp).
    void deleteChunksSelectedBy(const std::string& selectIDs, std::int64_t fileID);
    void insertDerivedChunk(std::int64_t fileID, int ord, const std::string& source, const std::string& text,
                            const std::string& script, const std::optional<std::vector<float>>& vector,
                            const std::string& space);
    void migrate();
    // IndexRepair::keepRoots with the roots recorded now; any failure is dropped.
    void keepRootsCopy() noexcept;
    // The covering index of the file list, unless the disk is full.
    void addRefsIndex();
    void rebuildWordTable(const RebuildObserver& report);
    // Runs the scripts in one immediate transaction unless the schema holds
    // the object `name` of `type` ("table", "trigger") already.
    void createOnce(const std::string& type, const std::string& name, std::initializer_list<std::string> scripts);
    bool schemaHolds(const std::string& type, const std::string& name);
    void addColumnIfMissing(const std::string& table, const std::string& column,
                            const std::string& declaration);
    std::vector<std::string> columnNames(const std::string& table);

    // The version of one logged table, from `versionTable` (one row: identity,
    // generation, logged_from), and the ascending keys its log `logTable`
    // (key column `key`, generation) records since `since`; none when the log
    // does not reach back to `since` (vectorChangesSince).
    struct LoggedChanges {
        VectorsVersion version;
        std::vector<std::int64_t> changed;
    };
    // Appends each row (file_id, id) of `statement` to its file's list.
    static void appendChunkIDs(Statement& statement,
                               std::unordered_map<std::int64_t, std::vector<std::int64_t>>& byFile);

    std::optional<LoggedChanges> loggedChangesSince(const char* versionTable, const char* logTable, const char* key,
                                                    const VectorsVersion& since);

    std::string path_;
    SQLiteDB db_;
};

}  // namespace quarn
