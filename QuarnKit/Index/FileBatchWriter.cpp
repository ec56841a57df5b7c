#include "QuarnKit/Index/FileBatchWriter.hpp"

#include "QuarnKit/Index/ChunkSource.hpp"
#include "QuarnKit/Index/WriteStatements.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"

namespace quarn {
namespace {

// The write-ahead log is copied into the database every this many pages of
// log: SQLite's default, and the writer's. A longer log means fewer
// checkpoints, and fewer copies of the pages that every batch changes again
// (the full-text index's structure, the upper levels of each table).
constexpr int kDefaultCheckpointPages = 1000;
constexpr int kBulkCheckpointPages = 10000;

void run(Statement& statement, std::span<const SQLValue> values) {
    statement.reset();
    statement.bind(values);
    statement.run();
}

void run(Statement& statement, std::initializer_list<SQLValue> values) {
    run(statement, std::span<const SQLValue>(values.begin(), values.size()));
}

// Column 0 of every row of `statement` bound with `value`.
std::vector<std::int64_t> integers(Statement& statement, const SQLValue& value) {
    statement.reset();
    statement.bind({value});
    std::vector<std::int64_t> values;
    while (statement.step()) values.push_back(statement.integer(0));
    return values;
}

bool savesOutline(const FileBatchWriter::File& file, FileBatchWriter::Outlines outlines) {
    return outlines == FileBatchWriter::Outlines::Include && file.outline;
}

// The folded text of every chunk write() inserts, in the order it inserts them:
// the chunk's own when it has one.
std::vector<std::string> foldedTexts(std::span<const FileBatchWriter::File> files,
                                     FileBatchWriter::Outlines outlines) {
    std::vector<std::string> folded;
    for (const FileBatchWriter::File& file : files) {
        for (const FileBatchWriter::Chunk& chunk : file.chunks)
            folded.push_back(chunk.folded ? *chunk.folded : TextFold::fold(chunk.text));
        if (savesOutline(file, outlines) && !file.outline->text.empty())
            folded.push_back(TextFold::fold(file.outline->text));
    }
    return folded;
}

}  // namespace

FileBatchWriter::FileBatchWriter(IndexStore& store)
    : db_(store.db()),
      upsertFile_(db_.prepare(WriteStatements::upsertFile)),
      fileID_(db_.prepare(WriteStatements::fileID)),
      insertChunk_(db_.prepare(WriteStatements::insertChunk)),
      insertVector_(db_.prepare(WriteStatements::insertVector)),
      insertFullText_(db_.prepare(WriteStatements::insertFullText)),
      insertTrigram_(db_.prepare(WriteStatements::insertTrigram)),
      outlineChunks_(db_.prepare(WriteStatements::outlineChunks)),
      deleteFullText_(db_.prepare(WriteStatements::deleteFullText)),
      deleteTrigram_(db_.prepare(WriteStatements::deleteTrigram)),
      deleteChunk_(db_.prepare(WriteStatements::deleteChunk)),
      markSymbols_(db_.prepare(WriteStatements::markSymbols)) {
    db_.exec("PRAGMA wal_autocheckpoint = " + std::to_string(kBulkCheckpointPages) + ";");
}

FileBatchWriter::~FileBatchWriter() {
    try {
        db_.exec("PRAGMA wal_autocheckpoint = " + std::to_string(kDefaultCheckpointPages) + ";");
    } catch (const SQLiteError&) {
        // Only the checkpoint interval of a connection that has failed already.
    }
}

std::vector<std::int64_t> FileBatchWriter::write(std::span<const File> files, Outlines outlines) {
    if (files.empty()) return {};
    // Folding is the costliest step of a chunk that needs no lock: done before
    // BEGIN, it shortens the time other writers wait.
    const std::vector<std::string> folded = foldedTexts(files, outlines);
    newChunks_.clear();
    return db_.transaction([&] {
        std::vector<std::int64_t> ids;
        ids.reserve(files.size());
        for (const File& file : files) {
            const std::int64_t id = writeRow(file.row);
            const bool spaceless = Script::isSpaceless(file.row.script);
            for (const Chunk& chunk : file.chunks) {
                writeChunk(id, chunk.ord, chunk.source, chunk.text, chunk.vector, chunk.space, spaceless);
            }
            if (savesOutline(file, outlines)) writeOutline(id, *file.outline);
            ids.push_back(id);
        }
        writeFullText(folded);
        return ids;
    });
}

std::int64_t FileBatchWriter::writeRow(const IndexStore::FileUpsert& row) {
    run(upsertFile_, WriteStatements::upsertFileValues(row));
    const std::vector<std::int64_t> ids = integers(fileID_, row.path);
    return ids.empty() ? 0 : ids.front();
}

void FileBatchWriter::writeChunk(std::int64_t fileID, int ord, const std::string& source, const std::string& text,
                                 const std::optional<std::vector<float>>& vector, const std::string& space,
                                 bool spaceless) {
    run(insertChunk_, {fileID, ord, source, text});
    const std::int64_t chunkID = db_.lastInsertRowID();
    if (vector) run(insertVector_, WriteStatements::vectorValues(chunkID, space, *vector));
    newChunks_.push_back(NewChunk{chunkID, spaceless});
}

// As IndexStore::saveSymbols(), inside the batch's transaction.
void FileBatchWriter::writeOutline(std::int64_t fileID, const Outline& outline) {
    for (std::int64_t old : integers(outlineChunks_, fileID)) {
        run(deleteFullText_, {old});
        run(deleteTrigram_, {old});
        run(deleteChunk_, {old});
    }
    run(markSymbols_, {WriteStatements::symbolsMarker(outline.count), fileID});
    if (outline.text.empty()) return;
    writeChunk(fileID, ChunkSource::symbolsOrd, ChunkSource::symbols, outline.text, outline.vector, outline.space,
               Script::isSpaceless(WriteStatements::latinScript));
}

void FileBatchWriter::writeFullText(const std::vector<std::string>& folded) {
    for (std::size_t i = 0; i < newChunks_.size(); ++i) {
        run(insertFullText_, {newChunks_[i].id, folded[i]});
        if (newChunks_[i].spaceless) run(insertTrigram_, {newChunks_[i].id, folded[i]});
    }
}

}  // namespace quarn
