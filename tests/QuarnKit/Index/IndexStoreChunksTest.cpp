/*
 * Checks how chunks, their full-text rows and their vectors are written to an IndexStore and read
 * back, along with the byte layout that VectorBlob gives a vector. The fixture opens a database in
 * a temporary directory, and its helpers build rows from the top down: a file first, then chunks
 * under the file's id, then vectors under a chunk's id. That order matters, because the database
 * refuses a vector whose chunk does not exist. Results are read through the store's own queries,
 * or with plain SQL where the content of a table is the point.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/VectorBlob.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::count;
using IDs = std::vector<std::int64_t>;

class IndexStoreChunksTest : public ::testing::Test {
protected:
    IndexStoreChunksTest() : store((dir.path() / "m0.sqlite").string()) {}

    // Returns the id of the file row, which the chunk helper needs. Tier and modification time are
    // parameters because the enrichment queue filters on the one and sorts on the other.
    std::int64_t add(const std::string& path, int tier = 1, double modifiedAt = 1) {
        IndexStore::FileUpsert row = test::sampleFile(path);
        row.tier = tier;
        row.modifiedAt = modifiedAt;
        return store.upsertFile(row);
    }

    // Runs insertChunk in a transaction, so the chunk row and its full-text rows are committed
    // together or not at all. The id passes out through the lambda's return value.
    std::int64_t chunk(std::int64_t file, int ord, const std::string& text, const std::string& script = "Latn",
                       const std::string& source = "body") {
        return store.db().transaction([&] { return store.insertChunk(file, ord, source, text, script); });
    }

    // The table name is joined into the SQL because SQLite cannot bind an identifier, while the
    // query text is bound. COUNT(*) gives one row even without a match, so at(0) has a row to
    // read.
    std::int64_t matches(const char* table, const std::string& query) {
        return store.db().query(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + table + " MATCH ?;",
                                {query}, [](const Statement& r) { return r.integer(0); }).at(0);
    }

    // Writes dim and data as given, without VectorBlob::encode, so that a test can store a pair
    // that disagrees.
    void putRawVector(std::int64_t chunkID, const std::string& space, int dim, Blob data) {
        store.db().run("INSERT OR REPLACE INTO vectors (chunk_id, space, dim, data) VALUES (?,?,?,?);",
                       {chunkID, space, dim, std::move(data)});
    }

    // Must stay declared before the store: members are built in this order and destroyed in
    // reverse, so the directory exists before the database opens and outlives the connection.
    test::TempDir dir;
    IndexStore store;
};

TEST(VectorBlob, IsLittleEndianFloat32WithoutHeader) {
    std::vector<float> vector{1.0f, -2.0f};
    // 1.0f has the bits 0x3F800000 and -2.0f has 0xC0000000. With the lowest byte first they
    // become 00 00 80 3F and 00 00 00 C0, eight bytes with nothing in front.
    EXPECT_EQ(VectorBlob::encode(vector), (Blob{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
    EXPECT_TRUE(VectorBlob::encode({}).empty());
    // Sized before the call, because decode fills the output it is handed: eight bytes make two
    // floats.
    std::vector<float> decoded(2);
    VectorBlob::decode(VectorBlob::encode(vector), decoded);
    EXPECT_EQ(decoded, vector);
}

TEST_F(IndexStoreChunksTest, InsertChunkFillsTheFullTextTablesByScript) {
    std::int64_t file = add("/x/a.txt");
    struct Row {
        const char* script;
        const char* text;
        bool trigram;
    } rows[] = {
        {"Latn", "plain words", false}, {"Hans", "中文搜索引擎", true}, {"Jpan", "東京の天気", true},
        {"Thai", "ภาษาไทยง่าย", true},    {"Cyrl", "Москва", false},      {"hans", "小写标签", false},
    };
    // Each row uses ord 0 of the same file, so an ord may repeat within a file. The last row shows
    // that the script tag is compared with case: "hans" gets no trigram row although "Hans" does.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        std::int64_t id = chunk(file, 0, row.text, row.script);
        auto fts = [&](const char* table) {
            // A full-text row has its chunk's id as rowid, which is how a match leads back to the
            // chunk.
            return store.db().query(std::string("SELECT text FROM ") + table + " WHERE rowid = ?;", {id},
                                    [](const Statement& r) { return r.text(0); });
        };
        EXPECT_EQ(fts("fts_chunks"), std::vector<std::string>{TextFold::fold(row.text)});
        EXPECT_EQ(fts("fts_chunks_tri").size(), row.trigram ? 1u : 0u);
    }
}

TEST_F(IndexStoreChunksTest, FullTextIsFoldedAndTheChunkKeepsItsText) {
    std::int64_t file = add("/x/a.txt");
    const std::string text = "CAFÉ ΆΘΗΝΑ Straße";
    std::int64_t id = chunk(file, 0, text);
    EXPECT_EQ(store.chunks(IDs{id}).at(id), (IndexStore::ChunkEntry{file, text, "body"}));
    // The queries are passed to MATCH as written here, already in folded form. Folding drops case
    // and accents and turns ß into ss, so "Straße" is found as "strasse".
    EXPECT_EQ(matches("fts_chunks", "cafe"), 1);
    EXPECT_EQ(matches("fts_chunks", "αθηνα"), 1);
    EXPECT_EQ(matches("fts_chunks", "strasse"), 1);
    std::int64_t spaceless = chunk(file, 1, "東京タワー", "Jpan");
    // A trigram index finds a substring of three or more characters without word breaks. 東京タワー
    // holds the trigrams 東京タ, 京タワ and タワー, and the query is the middle one.
    EXPECT_EQ(matches("fts_chunks_tri", "京タワ"), 1);
    EXPECT_GT(spaceless, id);
}

TEST_F(IndexStoreChunksTest, InsertVectorKeepsOneVectorPerChunk) {
    std::int64_t file = add("/x/a.txt");
    std::int64_t id = chunk(file, 0, "t");
    store.insertVector(id, "first", std::vector<float>{1.0f, -2.0f});
    auto rows = [&] {
        return store.db().query("SELECT space, dim, data FROM vectors;", {}, [](const Statement& r) {
            return std::tuple(r.text(0), r.integer(1), r.blob(2));
        });
    };
    EXPECT_EQ(rows().at(0), std::tuple(std::string("first"), std::int64_t{2},
                                       Blob{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
    // A chunk has a single vector across all spaces, so saving one for "second" replaces the row
    // of "first" instead of adding to it.
    store.insertVector(id, "second", std::vector<float>{0.5f});
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(std::get<0>(rows()[0]), "second");
    store.insertVector(id, "empty", std::vector<float>{});
    EXPECT_EQ(std::get<1>(rows()[0]), 0);
    // An empty vector must be stored as a blob of length zero. SQLite binds a null data pointer as
    // NULL, and the typeof test would tell the two apart.
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM vectors WHERE typeof(data) = 'blob' AND length(data) = 0;"),
              1);
    // SQLite leaves foreign keys unenforced unless the connection or its build turns them on, so
    // this also proves that the store's connection enforces them.
    try {
        store.insertVector(id + 100, "s", std::vector<float>{1});
        FAIL() << "a vector without its chunk";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "FOREIGN KEY constraint failed");
    }
}

TEST_F(IndexStoreChunksTest, VectorSpacesMostVectorsFirst) {
    std::int64_t file = add("/x/a.txt");
    // The counts are a 1, b 3 and c 2. Neither insertion order nor alphabetical order gives b, c,
    // a, so the result has to come from the counts.
    for (const char* space : {"a", "b", "b", "c", "b", "c"})
        store.insertVector(chunk(file, 0, "t"), space, std::vector<float>{1});
    EXPECT_EQ(store.vectorSpaces(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(IndexStoreChunksTest, LoadVectorMatrixKeepsRowsOfTheFirstDim) {
    std::int64_t file = add("/x/a.txt");
    IDs ids;
    // The first row sets the dim to 4, the second is dropped for having 8, and the third fits
    // again. Each value is id * 10 + i, so a chunk with id 3 would hold 30, 31, 32, 33 and a
    // misplaced row would show.
    for (int dim : {4, 8, 4}) {
        ids.push_back(chunk(file, 0, "t"));
        std::vector<float> vector(static_cast<std::size_t>(dim));
        for (int i = 0; i < dim; ++i) vector[static_cast<std::size_t>(i)] = static_cast<float>(ids.back() * 10 + i);
        store.insertVector(ids.back(), "s", vector);
    }
    // Has the right dim but belongs to another space, so only the filter on space can keep it out.
    store.insertVector(chunk(file, 0, "t"), "other", std::vector<float>{9, 9, 9, 9});
    IndexStore::VectorMatrix m = store.loadVectorMatrix("s");
    EXPECT_EQ(m.ids, (IDs{ids[0], ids[2]}));
    EXPECT_EQ(m.dim, 4);
    auto f = [](std::int64_t id, int i) { return static_cast<float>(id * 10 + i); };
    // Rows lie one after another without gaps: row k starts at k * dim, so the vector of ids[2]
    // begins at index 4. Position k in ids must name the same row.
    EXPECT_EQ(m.matrix, (std::vector<float>{f(ids[0], 0), f(ids[0], 1), f(ids[0], 2), f(ids[0], 3),
                                            f(ids[2], 0), f(ids[2], 1), f(ids[2], 2), f(ids[2], 3)}));

    IndexStore::VectorMatrix none = store.loadVectorMatrix("missing");
    EXPECT_TRUE(none.ids.empty());
    EXPECT_EQ(none.dim, 0);
    EXPECT_TRUE(none.matrix.empty());
}

// Regression: a first row whose blob did not hold 4 x dim bytes set the dim and
// put ids and matrix out of step, so the search read past the matrix.
TEST_F(IndexStoreChunksTest, LoadVectorMatrixSkipsMalformedRows) {
    // Each malformed row is stored before its good one, so the very first row in the space is bad
    // and must not set the dim. A dim of 2 needs 8 bytes, where the first two blobs have 3 and 12.
    // A dim of 0 does agree with its empty blob and has to be refused for itself.
    std::int64_t file = add("/x/a.txt");
    struct Row {
        const char* name;
        int dim;
        Blob data;
    } malformed[] = {
        {"short blob", 2, Blob{1, 2, 3}},
        {"long blob", 2, VectorBlob::encode(std::vector<float>{1, 2, 3})},
        {"dim zero", 0, Blob{}},
        {"negative dim", -1, Blob{}},
        {"empty blob", 3, Blob{}},
    };
    IDs kept;
    for (const Row& row : malformed) {
        SCOPED_TRACE(row.name);
        putRawVector(chunk(file, 0, "bad"), "s", row.dim, row.data);
        kept.push_back(chunk(file, 0, "good"));
        // The first component numbers the good rows from 1 to 5, which lets the last loop check
        // that row i of the matrix belongs to kept[i].
        store.insertVector(kept.back(), "s", std::vector<float>{static_cast<float>(kept.size()), 0});
    }
    IndexStore::VectorMatrix m = store.loadVectorMatrix("s");
    EXPECT_EQ(m.dim, 2);
    EXPECT_EQ(m.ids, kept);
    ASSERT_EQ(m.matrix.size(), m.ids.size() * 2);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(m.matrix[2 * i], static_cast<float>(i + 1));
}

TEST_F(IndexStoreChunksTest, ChunksAndChunkIDs) {
    std::int64_t a = add("/x/a.txt");
    std::int64_t b = add("/x/b.txt");
    std::int64_t a0 = chunk(a, 0, "alpha");
    std::int64_t b0 = chunk(b, 0, "beta");
    std::int64_t a1 = chunk(a, 9000, "sky", "Latn", "scene");
    // An id without a chunk is left out of the result and raises no error, so three ids give two
    // entries.
    auto entries = store.chunks(IDs{a1, 424242, b0});
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at(a1), (IndexStore::ChunkEntry{a, "sky", "scene"}));
    EXPECT_TRUE(store.chunks(IDs{}).empty());

    auto byFile = store.chunkIDsByFile();
    EXPECT_EQ(byFile.size(), 2u);
    IDs ofA = byFile.at(a);
    // Sorted here so that the comparison does not depend on the order of ids within a file.
    std::sort(ofA.begin(), ofA.end());
    EXPECT_EQ(ofA, (IDs{a0, a1}));
    EXPECT_EQ(byFile.at(b), IDs{b0});

    EXPECT_EQ(store.chunkIDs(IDs{a, 777}), (std::unordered_set<std::int64_t>{a0, a1}));
    EXPECT_TRUE(store.chunkIDs(IDs{}).empty());
}

TEST_F(IndexStoreChunksTest, IdListsAreCutIntoBatches) {
    std::int64_t file = add("/x/a.txt");
    std::int64_t only = chunk(file, 0, "t");
    // 1801 file ids make batches of 900, 900 and 1. The one real id is put last, alone in the
    // third batch, so losing the remainder would lose the only result. 899 commas stand for 900
    // ids.
    IDs many(1801);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = 100'000 + static_cast<std::int64_t>(i);
    many.back() = file;
    {
        test::StatementLog log(store.db());
        EXPECT_EQ(store.chunkIDs(many), (std::unordered_set<std::int64_t>{only}));
        std::vector<std::string> batches = log.containing("WHERE file_id IN (");
        ASSERT_EQ(batches.size(), 3u);
        EXPECT_EQ(std::count(batches[0].begin(), batches[0].end(), ','), 899);
        EXPECT_EQ(std::count(batches[1].begin(), batches[1].end(), ','), 899);
        EXPECT_EQ(batches[2], "SELECT id FROM chunks WHERE file_id IN (" + std::to_string(file) + ");");
    }
    // These two queries cut at 400, so 401 ids make a batch of 400 and one of 1, again with the
    // real chunk in the last.
    IDs chunkIDs(many.begin(), many.begin() + 401);
    chunkIDs.back() = only;
    test::StatementLog log(store.db());
    EXPECT_EQ(store.chunks(chunkIDs).size(), 1u);
    EXPECT_EQ(store.enrichments(chunkIDs).size(), 0u);
    std::vector<std::string> chunkBatches = log.containing("FROM chunks WHERE id IN (");
    std::vector<std::string> enrichmentBatches = log.containing("FROM enrichment WHERE file_id IN (");
    ASSERT_EQ(chunkBatches.size(), 2u);
    ASSERT_EQ(enrichmentBatches.size(), 2u);
    EXPECT_EQ(test::placeholderCount(chunkBatches[0]), 400u);
    EXPECT_EQ(test::placeholderCount(chunkBatches[1]), 1u);
    EXPECT_EQ(test::placeholderCount(enrichmentBatches[1]), 1u);
}

TEST_F(IndexStoreChunksTest, DocumentFrequency) {
    std::int64_t file = add("/x/a.txt");
    // Odd values of i give "common word", so 35 of the 70 chunks hold that phrase while all 70
    // hold "common".
    for (int i = 0; i < 70; ++i) chunk(file, i, i % 2 ? "common word" : "common other");
    chunk(file, 9000, "rare caption", "Latn", "caption");
    chunk(file, 20000, "say \"hi\" OR NOT", "Latn", "symbols");
    // Quotes, NOT and * have a meaning in full-text query syntax, but here they must count as
    // plain text. Ten terms give eight entries: "rare" comes twice, and the pair of quotes gets no
    // entry at all, unlike "missing" and "*", which get 0.
    std::vector<std::string> terms = {"common", "rare", "missing", "\"\"", "rare", "common word", "\"rare\"",
                                      "NOT", "hi\"", "*"};
    IndexStore::DocumentFrequencies exact = store.documentFrequency(terms);
    EXPECT_EQ(exact.total, 72);
    std::unordered_map<std::string, std::int64_t> expected = {
        {"common", 70}, {"rare", 1}, {"missing", 0}, {"common word", 35}, {"\"rare\"", 1},
        {"NOT", 1},     {"hi\"", 1}, {"*", 0},
    };
    EXPECT_EQ(exact.df, expected);

    // The limit caps the count of each term, so 70 becomes 64 and 35 stays. The total is not
    // capped.
    IndexStore::DocumentFrequencies capped = store.documentFrequency(terms, 64);
    expected["common"] = 64;
    EXPECT_EQ(capped.df, expected);
    EXPECT_EQ(capped.total, 72);
}

TEST_F(IndexStoreChunksTest, Enrichments) {
    std::int64_t a = add("/x/a.txt");
    std::int64_t b = add("/x/b.txt");
    add("/x/c.txt");
    store.db().run("INSERT INTO enrichment (file_id, title, doc_type, enriched_at) VALUES (?, 'Invoice', NULL, 0);",
                   {a});
    // A failed enrichment still has a row, so it yields an entry with neither title nor type,
    // whereas id 999 has no row and no entry.
    store.db().run("INSERT INTO enrichment (file_id, enriched_at, status) VALUES (?, 0, 'error');", {b});
    auto entries = store.enrichments(IDs{a, b, 999});
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at(a), (IndexStore::EnrichmentEntry{"Invoice", std::nullopt}));
    EXPECT_EQ(entries.at(b), (IndexStore::EnrichmentEntry{}));
    EXPECT_TRUE(store.enrichments(IDs{}).empty());
}

TEST_F(IndexStoreChunksTest, FilesNeedingEnrichment) {
    std::int64_t old = add("/x/old.txt", 1, 100);
    std::int64_t recent = add("/x/recent.txt", 2, 300);
    add("/x/metadata-only.png", 0, 400);
    std::int64_t done = add("/x/done.txt", 1, 500);
    store.db().run("INSERT INTO enrichment (file_id, enriched_at, status) VALUES (?, 0, 'heuristic');", {done});
    // Newest first: 300 comes before 100. The two newest files are left out, one for its tier 0
    // and the other because it has an enrichment row, whatever the status.
    EXPECT_EQ(store.filesNeedingEnrichment(10),
              (std::vector<IndexStore::FileName>{{recent, "recent.txt"}, {old, "old.txt"}}));
    EXPECT_EQ(store.filesNeedingEnrichment(1).size(), 1u);
    EXPECT_TRUE(store.filesNeedingEnrichment(0).empty());
}

TEST_F(IndexStoreChunksTest, TextForFileJoinsChunksInOrdOrder) {
    std::int64_t file = add("/x/a.swift");
    chunk(file, 20000, "struct A", "Latn", "symbols");
    chunk(file, 2, "third");
    chunk(file, 0, "first");
    chunk(file, 1, "second");
    // The second argument limits the number of chunks, counted after sorting by ord. The outline
    // at ord 20000 therefore comes after the text, and a limit of 2 leaves it out.
    EXPECT_EQ(store.textForFile(file, 6), "first\nsecond\nthird\nstruct A");
    EXPECT_EQ(store.textForFile(file, 2), "first\nsecond");
    EXPECT_EQ(store.textForFile(add("/x/empty.txt"), 6), "");
}

}  // namespace
}  // namespace quarn
