// Chunks with their full-text rows, vectors, and the read queries of search
// and enrichment.
#include "QuarnKit/Index/IdBatches.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/VectorBlob.hpp"
#include "QuarnKit/Index/WriteStatements.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"

namespace quarn {
namespace {

std::int64_t firstCount(const SQLiteDB& db, const std::string& sql, std::initializer_list<SQLValue> values) {
    std::vector<std::int64_t> counts = db.query(sql, values, [](const Statement& r) { return r.integer(0); });
    return counts.empty() ? 0 : counts.front();
}

std::vector<SQLValue> boundIDs(std::span<const std::int64_t> ids) {
    return std::vector<SQLValue>(ids.begin(), ids.end());
}

// A vector row is usable iff its blob holds exactly `dim` floats.
bool isWellFormed(std::int64_t dim, std::size_t bytes) {
    return dim > 0 && bytes == static_cast<std::uint64_t>(dim) * sizeof(float);
}

}  // namespace

std::int64_t IndexStore::insertChunk(std::int64_t fileID, int ord, const std::string& source,
                                     const std::string& text, const std::string& script) {
    std::int64_t chunkID = db_.run(WriteStatements::insertChunk, {fileID, ord, source, text});
    std::string folded = TextFold::fold(text);
    db_.run(WriteStatements::insertFullText, {chunkID, folded});
    if (Script::isSpaceless(script)) db_.run(WriteStatements::insertTrigram, {chunkID, folded});
    return chunkID;
}

std::vector<SQLValue> WriteStatements::vectorValues(std::int64_t chunkID, const std::string& space,
                                                    std::span<const float> vector) {
    return {chunkID, space, static_cast<std::int64_t>(vector.size()), VectorBlob::encode(vector)};
}

void IndexStore::insertVector(std::int64_t chunkID, const std::string& space, std::span<const float> vector) {
    db_.run(WriteStatements::insertVector, WriteStatements::vectorValues(chunkID, space, vector));
}

IndexStore::VectorsVersion IndexStore::vectorsVersion() {
    std::vector<VectorsVersion> rows =
        db_.query("SELECT identity, generation FROM vectors_version WHERE id = 1;", {},
                  [](const Statement& r) { return VectorsVersion{r.text(0), r.integer(1)}; });
    return rows.empty() ? VectorsVersion{} : rows.front();
}

std::vector<std::string> IndexStore::vectorSpaces() {
    return db_.query("SELECT space, COUNT(*) c FROM vectors GROUP BY space ORDER BY c DESC;", {},
                     [](const Statement& r) { return r.text(0); });
}

namespace {

// Appends the rows (chunk_id, dim, data) of `statement` to `result` as
// loadVectorMatrix keeps them; `rows` is about how many will come.
void appendVectorRows(Statement& statement, IndexStore::VectorMatrix& result, std::size_t rows) {
    std::size_t filled = result.matrix.size();  // floats of result.matrix written so far
    while (statement.step()) {
        std::int64_t dim = statement.integer(1);
        std::span<const std::uint8_t> bytes = statement.blobBytes(2);
        // A malformed row (written by something else) is skipped, so that it can
        // neither put ids and matrix out of step nor decide the dim.
        if (!isWellFormed(dim, bytes.size()) || (!result.ids.empty() && dim != result.dim)) {
            ++result.skipped;
            continue;
        }
        if (result.ids.empty()) {
            result.dim = static_cast<int>(dim);
            result.ids.reserve(IndexStore::VectorMatrix::withRoomToGrow(rows));
            result.matrix.reserve(IndexStore::VectorMatrix::withRoomToGrow(rows * static_cast<std::size_t>(dim)));
            result.matrix.resize(rows * static_cast<std::size_t>(dim));
        }
        auto width = static_cast<std::size_t>(dim);
        // Rows added by another connection since the count still fit.
        if (filled + width > result.matrix.size()) result.matrix.resize(filled + width);
        result.ids.push_back(statement.integer(0));
        VectorBlob::decode(bytes, std::span<float>(result.matrix).subspan(filled, width));
        filled += width;
    }
    result.matrix.resize(filled);
}

}  // namespace

IndexStore::VectorMatrix IndexStore::loadVectorMatrix(const std::string& space) {
    VectorMatrix result;
    // One counting pass over the space index lets the matrix be sized once.
    auto rows = static_cast<std::size_t>(
        firstCount(db_, "SELECT COUNT(*) FROM vectors WHERE space = ?;", {space}));
    // One pass over the table in rowid (chunk id) order reads its pages in
    // file order; through the space index every row would be one more lookup.
    Statement statement =
        db_.prepare("SELECT chunk_id, dim, data FROM vectors NOT INDEXED WHERE space = ? ORDER BY chunk_id;");
    statement.bind({space});
    appendVectorRows(statement, result, rows);
    return result;
}

std::optional<IndexStore::LoggedChanges> IndexStore::loggedChangesSince(const char* versionTable, const char* logTable,
                                                                        const char* key, const VectorsVersion& since) {
    // The version first, so that it is never newer than the log and rows read.
    std::vector<std::pair<VectorsVersion, std::int64_t>> state =
        db_.query(std::string("SELECT identity, generation, logged_from FROM ") + versionTable + " WHERE id = 1;", {},
                  [](const Statement& r) {
                      return std::make_pair(VectorsVersion{r.text(0), r.integer(1)}, r.integer(2));
                  });
    if (state.empty() || state.front().first.identity != since.identity || since.generation < state.front().second ||
        since.generation > state.front().first.generation)
        return std::nullopt;
    // A change records the generation of its own statement, before or after
    // its raise: ">=" also takes the change that made `since`, which is
    // harmless, and misses none after it.
    return LoggedChanges{state.front().first,
                         db_.query(std::string("SELECT ") + key + " FROM " + logTable + " WHERE generation >= ? ORDER BY " +
                                       key + ";",
                                   {since.generation}, [](const Statement& r) { return r.integer(0); })};
}

std::optional<IndexStore::VectorChanges> IndexStore::vectorChangesSince(const VectorsVersion& since,
                                                                        const std::string& space) {
    std::optional<LoggedChanges> logged = loggedChangesSince("vectors_version", "vectors_changes", "chunk_id", since);
    if (!logged) return std::nullopt;
    VectorChanges changes{std::move(logged->version), std::move(logged->changed), {}};
    IdBatches::forEach(changes.changed, IdBatches::kBound, [&](std::span<const std::int64_t> batch) {
        Statement statement = db_.prepare("SELECT chunk_id, dim, data FROM vectors WHERE space = ? AND chunk_id IN (" +
                                          IdBatches::placeholders(batch.size()) + ") ORDER BY chunk_id;");
        std::vector<SQLValue> values{SQLValue(space)};
        values.insert(values.end(), batch.begin(), batch.end());
        statement.bind(values);
        appendVectorRows(statement, changes.rows, batch.size());
    });
    return changes;
}

std::unordered_map<std::int64_t, IndexStore::ChunkEntry> IndexStore::chunks(std::span<const std::int64_t> ids) {
    std::unordered_map<std::int64_t, ChunkEntry> entries;
    IdBatches::forEach(ids, IdBatches::kBound, [&](std::span<const std::int64_t> batch) {
        std::string sql = "SELECT id, file_id, text, source FROM chunks WHERE id IN (" +
                          IdBatches::placeholders(batch.size()) + ");";
        Statement statement = db_.prepare(sql);
        statement.bind(boundIDs(batch));
        while (statement.step())
            entries.insert_or_assign(statement.integer(0),
                                     ChunkEntry{statement.integer(1), statement.text(2), statement.text(3)});
    });
    return entries;
}

void IndexStore::appendChunkIDs(Statement& statement,
                                std::unordered_map<std::int64_t, std::vector<std::int64_t>>& byFile) {
    while (statement.step()) byFile[statement.integer(0)].push_back(statement.integer(1));
}

std::unordered_map<std::int64_t, std::vector<std::int64_t>> IndexStore::chunkIDsByFile() {
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> byFile;
    // In rowid order or through the file index: either way each file's ids ascend.
    Statement statement = db_.prepare("SELECT file_id, id FROM chunks;");
    appendChunkIDs(statement, byFile);
    return byFile;
}

std::vector<std::pair<std::int64_t, std::int64_t>> IndexStore::chunkIDPairs() {
    return db_.query("SELECT file_id, id FROM chunks ORDER BY file_id, id;", {},
                     [](const Statement& r) { return std::pair{r.integer(0), r.integer(1)}; });
}

std::unordered_set<std::int64_t> IndexStore::chunkIDs(std::span<const std::int64_t> fileIDs) {
    std::unordered_set<std::int64_t> ids;
    IdBatches::forEach(fileIDs, IdBatches::kInline, [&](std::span<const std::int64_t> batch) {
        Statement statement =
            db_.prepare("SELECT id FROM chunks WHERE file_id IN (" + IdBatches::decimalList(batch) + ");");
        while (statement.step()) ids.insert(statement.integer(0));
    });
    return ids;
}

IndexStore::DocumentFrequencies IndexStore::documentFrequency(std::span<const std::string> terms,
                                                              std::optional<std::int64_t> cappedAt) {
    DocumentFrequencies result;
    result.total = firstCount(db_, "SELECT COUNT(*) FROM chunks;", {});
    const std::string sql =
        cappedAt ? "SELECT COUNT(*) FROM (SELECT rowid FROM fts_chunks WHERE fts_chunks MATCH ? LIMIT " +
                       std::to_string(*cappedAt) + ");"
                 : "SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH ?;";
    for (const std::string& term : terms) {
        std::string cleaned = term;
        std::erase(cleaned, '"');
        if (cleaned.empty()) continue;
        // A quoted FTS5 string: matched as a phrase of its tokens, with no
        // character of the term read as query syntax.
        result.df[term] = firstCount(db_, sql, {'"' + cleaned + '"'});
    }
    return result;
}

std::unordered_map<std::int64_t, IndexStore::EnrichmentEntry> IndexStore::enrichments(
    std::span<const std::int64_t> fileIDs) {
    std::unordered_map<std::int64_t, EnrichmentEntry> entries;
    IdBatches::forEach(fileIDs, IdBatches::kBound, [&](std::span<const std::int64_t> batch) {
        std::string sql = "SELECT file_id, title, doc_type FROM enrichment WHERE file_id IN (" +
                          IdBatches::placeholders(batch.size()) + ");";
        Statement statement = db_.prepare(sql);
        statement.bind(boundIDs(batch));
        while (statement.step())
            entries.insert_or_assign(statement.integer(0),
                                     EnrichmentEntry{statement.textOrNil(1), statement.textOrNil(2)});
    });
    return entries;
}

std::vector<IndexStore::FileName> IndexStore::filesNeedingEnrichment(std::int64_t limit) {
    return db_.query(
        "SELECT f.id, f.name FROM files f\nLEFT JOIN enrichment e ON e.file_id = f.id\n"
        "WHERE e.file_id IS NULL AND f.tier >= 1\nORDER BY f.modified_at DESC LIMIT ?;",
        {limit}, [](const Statement& r) { return FileName{r.integer(0), r.text(1)}; });
}

std::string IndexStore::textForFile(std::int64_t id, int maxChunks) {
    std::vector<std::string> texts = db_.query("SELECT text FROM chunks WHERE file_id = ? ORDER BY ord LIMIT ?;",
                                               {id, maxChunks}, [](const Statement& r) { return r.text(0); });
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += '\n';
        joined += texts[i];
    }
    return joined;
}

}  // namespace quarn
