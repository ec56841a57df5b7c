// The batch writer against the per-file path it replaces in the indexer:
// upsertFile(), then insertChunk() and insertVector() in one transaction per
// file, then saveSymbols(). Both must leave the same rows, ids included.
#include "QuarnKit/Index/FileBatchWriter.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <set>
#include <tuple>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/ChunkSource.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using File = FileBatchWriter::File;

// Twelve entries, the number text() passes to pick. They mix scripts, full-width letters and both
// composed and combining accents to exercise folding, and matches() uses them again as search
// terms.
constexpr const char* kWords[] = {"Ünïcode", "ΆΘΗΝΑ",  "straße", "東京タワー", "中文报告", "ภาษาไทย",
                                  "Москва",  "report", "ＦＵＬＬ", "naïve",    "e\xCC\x81t\xC3\xA9", "budget"};
// Six entries, matching pick(6) in file(). The script is drawn independently of the words, so it
// need not fit a file's text.
constexpr const char* kScripts[] = {"Latn", "Hans", "Jpan", "Thai", "Cyrl", "Grek"};

// Files of every shape the indexer writes: scene chunks, chunks without
// vectors, spaceless scripts, outlines with and without symbols, no chunks.
class Corpus {
public:
    explicit Corpus(unsigned seed) : rng_(seed) {}

    // All files draw from one generator, so the content of a file depends on those made before it.
    // Adding or moving a draw changes the rest of the corpus for that seed.
    std::vector<File> files(int count) {
        std::vector<File> files;
        for (int n = 0; n < count; ++n) files.push_back(file(n));
        return files;
    }

private:
    // Yields 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string text() {
        std::string text;
        // The word count, 1 to 12, is drawn once in the initializer; in the loop condition it
        // would be drawn again on each pass.
        for (int i = 0, n = 1 + pick(12); i < n; ++i) text += std::string(kWords[pick(12)]) + " ";
        return text;
    }

    std::optional<std::vector<float>> vector() {
        // About one vector in five is missing, which covers chunks and outlines without an
        // embedding.
        if (pick(5) == 0) return std::nullopt;
        return std::vector<float>{static_cast<float>(pick(100)), 0.5f, -1.0f};
    }

    File file(int n) {
        File file;
        // Every third file is a .py, and the same test on n below gives exactly those files an
        // outline.
        file.row = test::sampleFile("/corpus/f" + std::to_string(n) + (n % 3 ? ".txt" : ".py"));
        file.row.script = kScripts[pick(6)];
        file.row.quickHash = std::to_string(n);
        if (pick(4) == 0) {
            file.row.sceneLabels = {"beach", "sky"};
            file.chunks.push_back({ChunkSource::sceneOrd, ChunkSource::scene, "beach, sky", {}, vector(), "e5"});
        }
        // Draws 0 to 5 body chunks, so some files have none and the highest ord is 4.
        for (int ord = 0, chunks = pick(6); ord < chunks; ++ord) {
            std::string body = text();
            std::optional<std::string> folded;
            // About half the chunks carry text folded in advance and the rest leave it unset. The
            // file-by-file path ignores this field, so equal rows show that the writer treats both
            // alike.
            if (pick(2)) folded = TextFold::fold(body);  // as the indexer hands them over
            file.chunks.push_back({ord, ChunkSource::body, std::move(body), std::move(folded), vector(), "e5"});
        }
        if (n % 3 == 0) {
            // With 0 symbols the outline is present but its text is empty, a different case from a
            // file with no outline.
            const int symbols = pick(3);
            file.outline = FileBatchWriter::Outline{symbols ? "def handle_" + std::to_string(n) + "(request)" : "",
                                                    symbols, vector(), "Latn"};
        }
        return file;
    }

    std::mt19937 rng_;
};

// The reference the batch writer is measured against. The order of the calls matters because row
// ids are compared too.
void writeFileByFile(IndexStore& store, const File& file) {
    const std::int64_t id = store.upsertFile(file.row);
    store.db().transaction([&] {
        for (const FileBatchWriter::Chunk& chunk : file.chunks) {
            const std::int64_t chunkID = store.insertChunk(id, chunk.ord, chunk.source, chunk.text, file.row.script);
            if (chunk.vector) store.insertVector(chunkID, chunk.space, *chunk.vector);
        }
    });
    if (file.outline) {
        store.saveSymbols(id, file.outline->text, file.outline->count, file.outline->vector, file.outline->space);
    }
}

using Rows = std::vector<std::vector<std::string>>;

// Every row of `sql`, each column as text (NULL as "<null>", blobs as bytes).
Rows rows(const SQLiteDB& db, const std::string& sql) {
    Statement statement = db.prepare(sql);
    Rows all;
    while (statement.step()) {
        std::vector<std::string> row;
        // Keeps NULL apart from empty text. The type is asked for before the text is read, since
        // SQLite leaves it undefined after a conversion.
        for (int c = 0, n = sqlite3_column_count(statement.handle()); c < n; ++c)
            row.push_back(sqlite3_column_type(statement.handle(), c) == SQLITE_NULL ? "<null>" : statement.text(c));
        all.push_back(std::move(row));
    }
    return all;
}

// indexed_at is the time of the write, the one column allowed to differ.
constexpr const char* kCompared[] = {
    "SELECT id, path, name, uttype, size, created_at, modified_at, quick_hash, tier, language, script, "
    "ocr_chars, extract_ms, scene_labels, caption, caption_ms, project_root, symbols_n, caption_pages, "
    "gloss_ms FROM files ORDER BY id;",
    "SELECT id, file_id, ord, source, text FROM chunks ORDER BY id;",
    "SELECT chunk_id, space, dim, hex(data) FROM vectors ORDER BY chunk_id;",
    "SELECT rowid, text FROM fts_chunks ORDER BY rowid;",
    "SELECT rowid, text FROM fts_chunks_tri ORDER BY rowid;",
};

void expectFullTextIntact(SQLiteDB& db) {
    for (const char* table : {"fts_chunks", "fts_chunks_tri"}) {
        SCOPED_TRACE(table);
        // Inserting this command into the column named after the table adds no row; it makes
        // SQLite check the full-text index and report an error if it is damaged.
        EXPECT_NO_THROW(db.exec(std::string("INSERT INTO ") + table + "(" + table + ") VALUES('integrity-check');"));
    }
}

// The rowids every term of the sample matches, in both full-text tables.
std::vector<std::vector<std::int64_t>> matches(const SQLiteDB& db) {
    std::vector<std::vector<std::int64_t>> found;
    for (const char* word : kWords) {
        // Folds the word with the function the corpus uses, then quotes it so that MATCH reads it
        // as a string and not as query syntax.
        const std::string term = "\"" + TextFold::fold(word) + "\"";
        for (const char* table : {"fts_chunks", "fts_chunks_tri"}) {
            found.push_back(db.query(std::string("SELECT rowid FROM ") + table + " WHERE " + table +
                                         " MATCH ? ORDER BY rowid;",
                                     {term}, [](const Statement& r) { return r.integer(0); }));
        }
    }
    return found;
}

class FileBatchWriterTest : public ::testing::Test {
protected:
    // Each test has its own fixture and so its own directory, which lets several tests use the
    // same file name.
    IndexStore open(const char* name) { return IndexStore((dir.path() / name).string()); }
    test::TempDir dir;
};

TEST_F(FileBatchWriterTest, WritesTheSameRowsAsTheFileByFilePath) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<File> files = Corpus(seed).files(60);
        test::TempDir scratch;
        IndexStore before((scratch.path() / "before.sqlite").string());
        IndexStore after((scratch.path() / "after.sqlite").string());
        // A row that is there already, with an outline of its own: the upsert
        // keeps its id and the new outline replaces the old one.
        for (IndexStore* store : {&before, &after}) {
            // Index 3 is divisible by 3, so this file has an outline in the corpus that can
            // replace the one saved here.
            const std::int64_t id = store->upsertFile(files[3].row);
            store->saveSymbols(id, "def old_outline()", 1, std::vector<float>{1, 2, 3}, "Latn");
        }

        for (const File& file : files) writeFileByFile(before, file);
        FileBatchWriter writer(after);
        std::mt19937 rng(seed);
        std::vector<std::int64_t> ids;
        for (std::size_t from = 0; from < files.size();) {
            // Batches hold 1 to 20 files, capped at what remains of the 60. Their sizes come from
            // a generator with the same seed, so a failing split can be repeated.
            const std::size_t size = std::min(files.size() - from, std::size_t{1} + rng() % 20);
            for (std::int64_t id : writer.write(std::span(files).subspan(from, size))) ids.push_back(id);
            from += size;
        }

        for (const char* sql : kCompared) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(rows(after.db(), sql), rows(before.db(), sql));
        }
        ASSERT_EQ(ids.size(), files.size());
        // The ids must come back in the order of the files, across batches as well.
        for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ids[i], after.existingHash(files[i].row.path)->id);
        expectFullTextIntact(after.db());
        EXPECT_EQ(matches(after.db()), matches(before.db()));
        // Guards the comparison above: two indexes that find nothing would also be equal. The
        // first entry is the first sample word in fts_chunks.
        EXPECT_FALSE(matches(after.db()).front().empty());
    }
}

TEST_F(FileBatchWriterTest, AFailedBatchLeavesNothingOfAnyOfItsFiles) {
    IndexStore store = open("m0.sqlite");
    std::vector<File> files = Corpus(4).files(8);
    // Corpus chunks use an ord of at most 4, so 7 collides with none of them and the trigger is
    // what makes the insert fail.
    files[5].chunks.push_back({7, ChunkSource::body, "the word FAILME is refused", {}, {}, "e5"});
    store.db().exec(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.chunks WHEN NEW.text LIKE '%FAILME%' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    FileBatchWriter writer(store);
    EXPECT_THROW((void)writer.write(files), SQLiteError);
    for (const char* table : {"files", "chunks", "vectors", "fts_chunks", "fts_chunks_tri"}) {
        SCOPED_TRACE(table);
        // Five files come before the refused one in the batch, so zero rows means their work was
        // undone too.
        EXPECT_EQ(test::count(store.db(), std::string("SELECT COUNT(*) FROM ") + table + ";"), 0);
    }
    // Autocommit is back on only when no transaction is left open.
    EXPECT_TRUE(store.db().inAutocommit());

    // The same writer goes on: its statements were left reusable.
    files.erase(files.begin() + 5);
    // The trigger is still in place; the batch now succeeds because the file with the refused text
    // is gone.
    EXPECT_EQ(writer.write(files).size(), files.size());
    EXPECT_EQ(test::count(store.db(), "SELECT COUNT(*) FROM files;"), static_cast<std::int64_t>(files.size()));
    EXPECT_EQ(test::count(store.db(), "SELECT COUNT(*) FROM fts_chunks;"),
              test::count(store.db(), "SELECT COUNT(*) FROM chunks;"));
    expectFullTextIntact(store.db());
}

TEST_F(FileBatchWriterTest, CheckpointsLessOftenOnlyWhileItExists) {
    IndexStore store = open("m0.sqlite");
    auto interval = [&] { return test::count(store.db(), "PRAGMA wal_autocheckpoint;"); };
    const std::int64_t before = interval();
    {
        FileBatchWriter writer(store);
        EXPECT_EQ(interval(), 10000);
    }
    EXPECT_EQ(interval(), before);
}

TEST_F(FileBatchWriterTest, LeavesOutlinesToTheCallerWhenAsked) {
    IndexStore store = open("m0.sqlite");
    std::vector<File> files = Corpus(5).files(1);
    // Set by hand because the drawn outline may hold no symbols, in which case the zeros below
    // would prove nothing.
    files[0].outline = FileBatchWriter::Outline{"def run()", 1, std::nullopt, "Latn"};
    const std::int64_t id = FileBatchWriter(store).write(files, FileBatchWriter::Outlines::Leave).at(0);
    EXPECT_EQ(test::count(store.db(), "SELECT symbols_n FROM files WHERE id = " + std::to_string(id) + ";"), 0);
    EXPECT_EQ(test::count(store.db(), "SELECT COUNT(*) FROM chunks WHERE source = 'symbols';"), 0);
    // An empty batch is allowed and returns no ids.
    EXPECT_TRUE(FileBatchWriter(store).write({}).empty());
}

}  // namespace
}  // namespace quarn
