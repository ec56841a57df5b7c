/*
 * Fills a small index with files, chunks, vectors and enrichment rows and checks the figures
 * IndexStore::stats() derives from them. The fixture's helpers each write one kind of row: add()
 * returns a file id, which chunk() and enrich() take, and a chunk's id in turn receives a vector.
 * The row numbers are chosen so that each expected count and each sort order has only one possible
 * result.
 */
#include <gtest/gtest.h>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using Counts = IndexStore::Counts;

class IndexStoreStatsTest : public ::testing::Test {
protected:
    // Uses dir, which therefore has to stay declared before store: members are built in the order
    // of their declaration.
    IndexStoreStatsTest() : store((dir.path() / "m0.sqlite").string()) {}

    // Starts from a sample row and overrides the fields that stats() groups or filters by. A
    // language left out is stored as NULL, which is not the same as an empty one. Each call needs
    // its own path, since path is unique in the files table.
    std::int64_t add(const std::string& path, const std::string& uttype, std::optional<std::string> language = {},
                     int tier = 1, std::int64_t ocrChars = 0, const std::string& script = "Latn") {
        IndexStore::FileUpsert row = test::sampleFile(path);
        row.uttype = uttype;
        row.language = std::move(language);
        row.tier = tier;
        row.ocrChars = ocrChars;
        row.script = script;
        return store.upsertFile(row);
    }

    // Writes ordinal 0 each time. Several chunks of one file may share it, so tests can call this
    // repeatedly to raise the count.
    std::int64_t chunk(std::int64_t file) {
        return store.db().transaction([&] { return store.insertChunk(file, 0, "body", "text", "Latn"); });
    }

    // Writes the row directly, which lets a test pick any status text.
    void enrich(std::int64_t file, const char* status) {
        store.db().run("INSERT INTO enrichment (file_id, enriched_at, status) VALUES (?, 0, ?);", {file, status});
    }

    test::TempDir dir;
    IndexStore store;
};

// Without rows the breakdowns are empty lists, not lists with zero entries.
TEST_F(IndexStoreStatsTest, AnEmptyDatabase) {
    IndexStore::Stats stats = store.stats();
    EXPECT_EQ(stats.files, 0);
    EXPECT_EQ(stats.chunks, 0);
    EXPECT_EQ(stats.vectors, 0);
    EXPECT_EQ(stats.enriched, 0);
    EXPECT_TRUE(stats.byTier.empty());
    EXPECT_TRUE(stats.byType.empty());
    EXPECT_EQ(stats.images, 0);
    EXPECT_EQ(stats.imagesBelowOCRGate, 0);
    EXPECT_TRUE(stats.enrichFailures.empty());
    EXPECT_TRUE(stats.byScript.empty());
    EXPECT_TRUE(stats.byLanguage.empty());
    EXPECT_TRUE(stats.vectorsBySpace.empty());
    EXPECT_EQ(stats.filesWithoutVectors, 0);
}

TEST_F(IndexStoreStatsTest, TotalsTiersEnrichmentAndVectors) {
    std::int64_t a = add("/x/a", "public.plain-text", {}, 0);
    std::int64_t b = add("/x/b", "public.plain-text", {}, 1);
    std::int64_t c = add("/x/c", "public.plain-text", {}, 1);
    add("/x/d", "public.plain-text", {}, 2);
    enrich(a, "ok");
    enrich(b, "heuristic");
    enrich(c, "heuristic");
    // b: three chunks, one without a vector; c: all with vectors; a: none.
    for (int i = 0; i < 3; ++i) {
        std::int64_t id = chunk(b);
        // Skips the first of the three chunks, which leaves b with two vectors and one chunk
        // without.
        if (i) store.insertVector(id, "Latn", std::vector<float>{1});
    }
    store.insertVector(chunk(c), "e5", std::vector<float>{1});
    store.insertVector(chunk(c), "e5", std::vector<float>{1});
    store.insertVector(chunk(c), "e5", std::vector<float>{1});
    IndexStore::Stats stats = store.stats();
    EXPECT_EQ(stats.files, 4);
    EXPECT_EQ(stats.chunks, 6);
    EXPECT_EQ(stats.vectors, 5);
    // Only the status "ok" counts as enriched; the two "heuristic" rows appear among the failures
    // instead.
    EXPECT_EQ(stats.enriched, 1);
    EXPECT_EQ(stats.enrichFailures, (Counts{{"heuristic", 2}}));
    EXPECT_EQ(stats.byTier, (std::map<std::int64_t, std::int64_t>{{0, 1}, {1, 2}, {2, 1}}));
    // Ordered by falling count, so e5 with 3 comes before Latn with 2.
    EXPECT_EQ(stats.vectorsBySpace, (Counts{{"e5", 3}, {"Latn", 2}}));
    // The one file is b, which has a chunk lacking its vector. Files a and d have no chunks at all
    // and are not counted.
    EXPECT_EQ(stats.filesWithoutVectors, 1);
}

TEST_F(IndexStoreStatsTest, BreakdownsAreCutOnlyWhereSaid) {
    for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(i);
        // Type i and language i appear i + 1 times, so the order is certain.
        for (int k = 0; k <= i; ++k)
            add("/x/" + n + "-" + std::to_string(k), "type." + n, "l" + n, 1, 100, "S" + n);
    }
    IndexStore::Stats stats = store.stats();
    // The twelve most frequent types are kept: type.19 with 20 files down to type.8 with 9.
    ASSERT_EQ(stats.byType.size(), 12u);
    EXPECT_EQ(stats.byType.front(), (std::pair<std::string, std::int64_t>{"type.19", 20}));
    EXPECT_EQ(stats.byType.back(), (std::pair<std::string, std::int64_t>{"type.8", 9}));
    // Fifteen languages are kept, l19 down to l5, the last with 6 files. Scripts are not cut, so
    // even S0 with its single file is listed.
    ASSERT_EQ(stats.byLanguage.size(), 15u);
    EXPECT_EQ(stats.byLanguage.back(), (std::pair<std::string, std::int64_t>{"l5", 6}));
    ASSERT_EQ(stats.byScript.size(), 20u);
    EXPECT_EQ(stats.byScript.back(), (std::pair<std::string, std::int64_t>{"S0", 1}));
}

TEST_F(IndexStoreStatsTest, LanguagesLeaveOutNullButKeepEmpty) {
    add("/x/a", "t", std::nullopt);
    add("/x/b", "t", std::string());
    add("/x/c", "t", "de");
    add("/x/d", "t", "de");
    // The file without a language adds no entry, while the empty string is a group of its own.
    EXPECT_EQ(store.stats().byLanguage, (Counts{{"de", 2}, {"", 1}}));
}

TEST_F(IndexStoreStatsTest, ImagesByTypeIdentifierAndTheOCRGate) {
    // Five rows are images: public.image, its dotted extension, jpeg, png and heic. The svg
    // identifier is not counted although it contains "image". Of the five, those with 0, 19 and 5
    // characters lie below the gate; 20 is already past it.
    struct Row {
        const char* uttype;
        std::int64_t ocrChars;
    } rows[] = {
        {"public.image", 0},    {"public.image.x", 19}, {"public.jpeg", 20}, {"public.png", 5},
        {"public.heic", 100},   {"public.svg-image", 0}, {"public.plain-text", 0},
    };
    int i = 0;
    for (const Row& row : rows) add("/x/" + std::to_string(i++), row.uttype, {}, 0, row.ocrChars);
    IndexStore::Stats stats = store.stats();
    EXPECT_EQ(stats.images, 5);
    EXPECT_EQ(stats.imagesBelowOCRGate, 3);
}

TEST_F(IndexStoreStatsTest, AFailingQueryThrows) {
    // With the vectors table gone one of the queries cannot run, and stats() must pass the error
    // on instead of returning partial figures.
    store.db().exec("DROP TABLE roots; DROP TABLE vectors;");
    EXPECT_THROW(store.stats(), SQLiteError);
}

}  // namespace
}  // namespace quarn
