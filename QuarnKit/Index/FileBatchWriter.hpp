// FileBatchWriter: writes whole files into the index, many in one immediate
// transaction: each file's row, its chunks with their full-text rows and
// vectors, and its code outline. The statements are prepared once per writer.
//
// The rows are exactly those of IndexStore::upsertFile(), insertChunk(),
// insertVector() and saveSymbols() run file after file, ids included; only the
// order of the statements inside the transaction differs: the full-text rows of
// the whole batch go last, in ascending chunk id order. A statement that may
// need undoing halfway (the vector's INSERT OR REPLACE, the upsert) opens a
// statement savepoint, and at every savepoint FTS5 writes what it holds in
// memory to disk as a new index segment; run between a chunk's full-text row
// and the next, that meant one segment, and its share of merging, per chunk.
//
// Invariants:
//   1. write() is all or nothing: on any failure the transaction is rolled
//      back, and no file of the batch has a row, a chunk, a full-text row or a
//      vector of it.
//   2. A crash or kill during write() leaves the database as it was before it
//      (SQLite's write-ahead log); afterwards every file is whole or absent.
//   3. The statements belong to the store's connection. Requires: the writer
//      does not outlive its store.
//   4. While the writer exists, its connection checkpoints the write-ahead log
//      every 10,000 pages (40 MiB) instead of every 1,000. Under synchronous
//      NORMAL the log is synced to disk only at a checkpoint, so a power cut
//      (not a crash of the process) can take back the batches committed since
//      the last one: at most that much log. The database stays sound, and the
//      files of those batches have no row, so the next run indexes them.
//
// Thread safety: that of the store's connection; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {

class FileBatchWriter {
public:
    struct Chunk {
        int ord = 0;
        std::string source;                        // ChunkSource
        std::string text;                          // unfolded
        // TextFold::fold(text), when the caller has it already (folding on the
        // caller's own threads takes work off the writer); else write() folds.
        std::optional<std::string> folded;
        std::optional<std::vector<float>> vector;  // nothing: the chunk has no vector
        std::string space;                         // the vector's space
    };

    // What IndexStore::saveSymbols() would be given.
    struct Outline {
        std::string text;  // empty: no chunk, only the marker
        std::int64_t count = 0;
        std::optional<std::vector<float>> vector;
        std::string space;
    };

    struct File {
        IndexStore::FileUpsert row;
        std::vector<Chunk> chunks;       // in order; written in the script row.script
        std::optional<Outline> outline;  // nothing: the file has no outline to save
    };

    enum class Outlines {
        Include,  // each file's outline is saved in the batch's transaction
        Leave,    // no outline is written; the caller saves them afterwards
    };

    // Prepares the statements and lengthens the checkpoint interval (4).
    // Throws: SQLiteError.
    explicit FileBatchWriter(IndexStore& store);
    // Gives the connection SQLite's default checkpoint interval back.
    ~FileBatchWriter();
    FileBatchWriter(const FileBatchWriter&) = delete;
    FileBatchWriter& operator=(const FileBatchWriter&) = delete;

    // Writes `files`, in order, in one immediate transaction and returns their
    // row ids, in the same order. An empty batch writes nothing.
    // Throws: SQLiteError, after the rollback (invariant 1).
    // Requires: no transaction is open on the store's connection.
    std::vector<std::int64_t> write(std::span<const File> files, Outlines outlines = Outlines::Include);

private:
    struct NewChunk {
        std::int64_t id;
        bool spaceless;  // also goes into the trigram table
    };

    std::int64_t writeRow(const IndexStore::FileUpsert& row);
    void writeChunk(std::int64_t fileID, int ord, const std::string& source, const std::string& text,
                    const std::optional<std::vector<float>>& vector, const std::string& space, bool spaceless);
    void writeOutline(std::int64_t fileID, const Outline& outline);
    // The full-text rows of newChunks_, whose folded texts are `folded`, in order.
    void writeFullText(const std::vector<std::string>& folded);

    SQLiteDB& db_;
    Statement upsertFile_;
    Statement fileID_;
    Statement insertChunk_;
    Statement insertVector_;
    Statement insertFullText_;
    Statement insertTrigram_;
    Statement outlineChunks_;
    Statement deleteFullText_;
    Statement deleteTrigram_;
    Statement deleteChunk_;
    Statement markSymbols_;

    // The chunks the batch has inserted so far, in order; their full-text rows
    // are written last (see above).
    std::vector<NewChunk> newChunks_;
};

}  // namespace quarn
