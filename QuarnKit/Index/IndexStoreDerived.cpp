// Derived chunks: the shared replacement step of the caption, symbol and gloss
// saves; the symbol and gloss queries and saves; enrichment rows.
#include <algorithm>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Index/ChunkSource.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/WriteStatements.hpp"
#include "QuarnKit/Support/Clock.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn {
namespace {

// Outline and gloss chunks are both stored under this script, whatever text they hold.
constexpr const char* kLatinScript = WriteStatements::latinScript;

// filesNeedingGloss and glossCounts share this test, so the files left out of the work list are
// also left out of the totals.
bool isCodeName(const std::string& name) { return SourceFiles::isCode(name, ""); }

}  // namespace

// `selectIDs` must take the file id as its one placeholder and give chunk ids in column 0. The ids
// are read in full before the first delete, so the query never runs over rows that are being
// removed. It opens no transaction itself: saveSymbols and saveGloss call it inside theirs.
void IndexStore::deleteChunksSelectedBy(const std::string& selectIDs, std::int64_t fileID) {
    std::vector<std::int64_t> ids = db_.query(selectIDs, {fileID}, [](const Statement& r) { return r.integer(0); });
    // The full-text rows first: no foreign key reaches them. The vector row
    // goes with its chunk by the cascade.
    for (std::int64_t id : ids) {
        db_.run(WriteStatements::deleteFullText, {id});
        db_.run(WriteStatements::deleteTrigram, {id});
        db_.run(WriteStatements::deleteChunk, {id});
    }
}

// Empty text stores nothing, even when a vector is given, so a save with empty text just removes
// the earlier chunk. The chunk goes in first because the vector row needs its id.
void IndexStore::insertDerivedChunk(std::int64_t fileID, int ord, const std::string& source,
                                    const std::string& text, const std::string& script,
                                    const std::optional<std::vector<float>>& vector, const std::string& space) {
    if (text.empty()) return;
    std::int64_t chunkID = insertChunk(fileID, ord, source, text, script);
    if (vector) insertVector(chunkID, space, *vector);
}

// `limit` counts accepted files, not rows read. A LIMIT in the SQL would also count paths that
// canExtract rejects, and could return an empty batch while later rows still need work.
std::vector<IndexStore::FilePath> IndexStore::filesNeedingSymbols(std::int64_t limit) {
    std::vector<FilePath> found;
    Statement statement = db_.prepare("SELECT id, path FROM files WHERE symbols_n = 0 ORDER BY id;");
    // The size is tested before step(), so no further row is read once the limit is reached, and a
    // limit of 0 reads none.
    while (static_cast<std::int64_t>(found.size()) < limit && statement.step()) {
        std::string path = statement.text(1);
        if (Symbols::canExtract(path)) found.push_back(FilePath{statement.integer(0), std::move(path)});
    }
    return found;
}

// Applies the same canExtract test as filesNeedingSymbols. `outlined` is the part of `source`
// whose symbols_n is no longer 0.
IndexStore::SymbolCounts IndexStore::symbolCounts() {
    SymbolCounts counts;
    Statement statement = db_.prepare("SELECT path, symbols_n FROM files;");
    while (statement.step()) {
        if (!Symbols::canExtract(statement.text(0))) continue;
        ++counts.source;
        if (statement.integer(1) != 0) ++counts.outlined;
    }
    return counts;
}

// The old outline, the marker and the new outline change in one transaction; otherwise a failure
// halfway could leave a file marked as done without its outline.
void IndexStore::saveSymbols(std::int64_t fileID, const std::string& outline, std::int64_t count,
                             const std::optional<std::vector<float>>& vector, const std::string& space) {
    db_.transaction([&] {
        deleteChunksSelectedBy(WriteStatements::outlineChunks, fileID);
        // A stored 0 would put the file back on the list of filesNeedingSymbols, so the count goes
        // through symbolsMarker instead of being written as it is.
        db_.run(WriteStatements::markSymbols, {WriteStatements::symbolsMarker(count), fileID});
        insertDerivedChunk(fileID, ChunkSource::symbolsOrd, ChunkSource::symbols, outline, kLatinScript, vector,
                           space);
    });
}

// Lists files with gloss_ms still 0 whose known language differs from `target`, latest modified
// first. A null `source` or `pathContains` switches that filter off.
std::vector<IndexStore::GlossCandidate> IndexStore::filesNeedingGloss(const std::string& target,
                                                                      const std::optional<std::string>& source,
                                                                      const std::optional<std::string>& pathContains,
                                                                      std::int64_t limit) {
    std::optional<std::string> pattern;
    if (pathContains) pattern = "%" + *pathContains + "%";
    Statement statement = db_.prepare(
        "SELECT id, name, language FROM files\n"
        "WHERE gloss_ms = 0 AND tier >= 1\n"
        "  AND language IS NOT NULL AND language <> '' AND language <> ?\n"
        "  AND (? IS NULL OR language = ?)\n"
        "  AND (? IS NULL OR path LIKE ?)\n"
        "ORDER BY modified_at DESC;");
    // The values follow the order of the placeholders. `source` is bound twice, for the null test
    // and for the comparison; the path filter likewise takes the raw value for its null test and
    // the pattern for LIKE.
    statement.bind({target, source, source, pathContains, pattern});
    std::vector<GlossCandidate> found;
    // As in filesNeedingSymbols, the limit counts only the files kept, here those that pass the
    // name test below.
    while (static_cast<std::int64_t>(found.size()) < limit && statement.step()) {
        std::string name = statement.text(1);
        if (!isCodeName(name)) found.push_back(GlossCandidate{statement.integer(0), std::move(name), statement.text(2)});
    }
    return found;
}

// Joins the first `maxChunks` body chunks in `ord` order with a line break between them: "a" and
// "b" give "a\nb". A file without body chunks gives an empty string.
std::string IndexStore::bodyText(std::int64_t fileID, std::int64_t maxChunks) {
    std::vector<std::string> texts =
        db_.query("SELECT text FROM chunks WHERE file_id = ? AND source = 'body' ORDER BY ord LIMIT ?;",
                  {fileID, maxChunks}, [](const Statement& r) { return r.text(0); });
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += '\n';
        joined += texts[i];
    }
    return joined;
}

// Leaves out the gloss_ms condition of filesNeedingGloss, so finished files are counted too. With
// gloss_ms values 0, 1, 850 and -1, `foreign` is 4, `glossed` 2 and `settled` 1; the remaining one
// still waits.
IndexStore::GlossCounts IndexStore::glossCounts(const std::string& target) {
    GlossCounts counts;
    Statement statement = db_.prepare(
        "SELECT name, gloss_ms FROM files\n"
        "WHERE tier >= 1 AND language IS NOT NULL AND language <> '' AND language <> ?;");
    statement.bind({target});
    while (statement.step()) {
        if (isCodeName(statement.text(0))) continue;
        ++counts.foreign;
        std::int64_t glossMS = statement.integer(1);
        if (glossMS >= 1) ++counts.glossed;
        if (glossMS < 0) ++counts.settled;
    }
    return counts;
}

void IndexStore::saveGloss(std::int64_t fileID, const std::string& gloss, std::int64_t latencyMS,
                           const std::optional<std::vector<float>>& vector, const std::string& space) {
    db_.transaction([&] {
        deleteChunksSelectedBy("SELECT id FROM chunks WHERE file_id = ? AND source = 'gloss';", fileID);
        // 0 means "not done yet", so it must never be written here. An empty gloss gives -1, which
        // settles the file without a chunk; a latency of 0 is raised to 1, and 850 stays 850.
        std::int64_t marker = gloss.empty() ? -1 : std::max<std::int64_t>(latencyMS, 1);
        db_.run("UPDATE files SET gloss_ms = ? WHERE id = ?;", {marker, fileID});
        insertDerivedChunk(fileID, ChunkSource::glossOrd, ChunkSource::gloss, gloss, kLatinScript, vector, space);
    });
}

// The status is not looked at, so a row saved with any status is returned. nullopt means no row,
// while a row with null columns gives an entry with empty optionals.
std::optional<IndexStore::EnrichmentEntry> IndexStore::enrichment(std::int64_t fileID) {
    std::vector<EnrichmentEntry> rows =
        db_.query("SELECT title, doc_type FROM enrichment WHERE file_id = ?;", {fileID},
                  [](const Statement& r) { return EnrichmentEntry{r.textOrNil(0), r.textOrNil(1)}; });
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// A replaced row is replaced whole, not merged: a null title or summary erases the value saved
// before.
void IndexStore::saveEnrichment(std::int64_t fileID, const std::optional<std::string>& title,
                                const std::optional<std::string>& summary, const std::optional<std::string>& docType,
                                const std::optional<std::string>& entities, std::int64_t latencyMS,
                                const std::string& status) {
    db_.run("INSERT OR REPLACE INTO enrichment (file_id, title, summary, doc_type, entities, enriched_at, "
            "latency_ms, status)\nVALUES (?,?,?,?,?,?,?,?);",
            {fileID, title, summary, docType, entities, Clock::secondsSince1970(), latencyMS, status});
}

}  // namespace quarn
