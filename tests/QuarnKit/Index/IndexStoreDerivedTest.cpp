// Captions, outlines, glosses and enrichment rows: the queries of the passes,
// the marker columns, and the saves that replace a file's derived chunks.
#include <gtest/gtest.h>

#include <functional>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::count;
using Vector = std::optional<std::vector<float>>;

// Compares by all three fields, so one EXPECT_EQ on a list checks source, position, text and the
// number of chunks together.
struct ChunkRow {
    std::string source;
    std::int64_t ord = 0;
    std::string text;
    bool operator==(const ChunkRow&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChunkRow. A failed comparison then prints a row as caption@10003:a chart instead of raw bytes.
void PrintTo(const ChunkRow& row, std::ostream* out) { *out << row.source << "@" << row.ord << ":" << row.text; }

// Gives each test its own database with rows added through the store. The helpers read tables
// directly, so a test can check what a save left behind as well as what the queries report.
class IndexStoreDerivedTest : public ::testing::Test {
protected:
    IndexStoreDerivedTest() : store((dir.path() / "m0.sqlite").string()) {}

    using Edit = std::function<void(IndexStore::FileUpsert&)>;

    // A sample row for `path` (plain text, tier 1, English), changed by `edit`.
    std::int64_t add(const std::string& path, const Edit& edit = {}) {
        IndexStore::FileUpsert row = test::sampleFile(path);
        row.size = 100;
        row.modifiedAt = 1;
        if (edit) edit(row);
        return store.upsertFile(row);
    }

    // Stores a chunk and a vector in one transaction, the chunk first because the vector refers to
    // it. Since each chunk made here has a vector, the vector count shows whether a save that
    // removes a chunk removes its vector too.
    std::int64_t chunk(std::int64_t file, int ord, const std::string& source, const std::string& text,
                       const std::string& script = "Latn") {
        return store.db().transaction([&] {
            std::int64_t id = store.insertChunk(file, ord, source, text, script);
            store.insertVector(id, "Latn", std::vector<float>{1, 2});
            return id;
        });
    }

    // Sorted by ord, so expected lists are written in that order whatever the order of insertion.
    std::vector<ChunkRow> chunksOf(std::int64_t file) {
        return store.db().query("SELECT source, ord, text FROM chunks WHERE file_id = ? ORDER BY ord;", {file},
                                [](const Statement& r) { return ChunkRow{r.text(0), r.integer(1), r.text(2)}; });
    }

    // The column name is joined into the SQL because it cannot be bound. An unknown file id gives
    // no row, and at(0) then throws and fails the test.
    std::int64_t integerColumn(std::int64_t file, const std::string& column) {
        return store.db()
            .query("SELECT " + column + " FROM files WHERE id = ?;", {file}, [](const Statement& r) { return r.integer(0); })
            .at(0);
    }
    // Reads the caption kept on the file row. It is stored apart from the caption chunks, so the
    // tests check both.
    std::string caption(std::int64_t file) {
        return store.db()
            .query("SELECT caption FROM files WHERE id = ?;", {file}, [](const Statement& r) { return r.text(0); })
            .at(0);
    }

    // The full-text rows of all chunks: the number in each table.
    std::pair<std::int64_t, std::int64_t> fullTextRows() {
        return {count(store.db(), "SELECT COUNT(*) FROM fts_chunks;"),
                count(store.db(), "SELECT COUNT(*) FROM fts_chunks_tri;")};
    }
    std::int64_t vectors() { return count(store.db(), "SELECT COUNT(*) FROM vectors;"); }

    // Keeps the order of the rows, so comparing the result also checks how the query sorts.
    std::vector<std::int64_t> ids(const std::vector<IndexStore::FilePath>& rows) {
        std::vector<std::int64_t> result;
        for (const IndexStore::FilePath& row : rows) result.push_back(row.id);
        return result;
    }

    // Declared before the store so that the directory is there when the database opens and is
    // removed only after the connection has closed.
    test::TempDir dir;
    IndexStore store;
};

// ---- Captions ---------------------------------------------------------------

TEST_F(IndexStoreDerivedTest, TheImageQueryMatchesTypesAndExtensionsLargestFirst) {
    // Has no extension and is found by its type alone, while a.PNG below is found by its
    // extension, whatever its case.
    std::int64_t byType = add("/x/scan", [](auto& r) { r.uttype = "public.image.raw"; r.size = 10; });
    std::int64_t png = add("/x/a.PNG", [](auto& r) { r.size = 30; });
    std::int64_t heic = add("/x/b", [](auto& r) { r.uttype = "public.heic"; r.size = 20; });
    std::int64_t svg = add("/x/c.svg", [](auto& r) { r.size = 5; });
    add("/x/notes.txt");
    // Must not match: "png" stands in the base name and at the end of a text type, but neither the
    // extension nor the type is that of an image.
    add("/x/png.txt", [](auto& r) { r.uttype = "public.text.png"; });
    // The sizes are 30, 20, 10 and 5, an order that differs from insertion. With a limit of 2 the
    // two largest remain, so the sort comes before the cut.
    EXPECT_EQ(ids(store.imagesNeedingCaption(10)), (std::vector<std::int64_t>{png, heic, byType, svg}));
    EXPECT_EQ(ids(store.imagesNeedingCaption(2)), (std::vector<std::int64_t>{png, heic}));
    EXPECT_EQ(store.captionCounts(), (IndexStore::CaptionCounts{4, 0}));
    EXPECT_EQ(store.captionsToTry(), 4);
}

TEST_F(IndexStoreDerivedTest, AnEmptyCaptionTriedWithoutResultRemovesCaptionAndSceneChunks) {
    std::int64_t image = add("/x/a.jpg");
    chunk(image, 9000, "scene", "outdoor, tree");
    chunk(image, 10000, "caption", "an old caption");
    chunk(image, 0, "body", "text on the image");
    // An empty caption with latency -1 records an attempt that gave nothing. The chunks at 9000
    // and 10000 go, along with their full-text rows and vectors, and the body chunk stays, so each
    // count falls from 3 to 1.
    store.saveCaption(image, "", -1, std::nullopt, "Latn", "Latn");

    EXPECT_EQ(chunksOf(image), (std::vector<ChunkRow>{{"body", 0, "text on the image"}}));
    EXPECT_EQ(fullTextRows(), (std::pair<std::int64_t, std::int64_t>{1, 0}));
    EXPECT_EQ(vectors(), 1);
    EXPECT_EQ(caption(image), "");
    EXPECT_EQ(integerColumn(image, "caption_ms"), -1);
    // The marker -1 takes the image out of the queue, yet the counts still list it as one image
    // with no caption.
    EXPECT_TRUE(store.imagesNeedingCaption(10).empty());
    EXPECT_EQ(store.captionCounts(), (IndexStore::CaptionCounts{1, 0}));
    // Tried without a result: still uncaptioned, but nothing left to try.
    EXPECT_EQ(store.captionsToTry(), 0);
}

TEST_F(IndexStoreDerivedTest, AnEmptyCaptionWithLatencyZeroLeavesTheImageWaiting) {
    std::int64_t image = add("/x/a.jpg");
    chunk(image, 9000, "scene", "outdoor");
    // Zero is also the value of a file that was never tried, so saving it with an empty caption
    // keeps the image in the queue. The scene chunk is removed all the same.
    store.saveCaption(image, "", 0, std::nullopt, "Latn", "Latn");
    EXPECT_TRUE(chunksOf(image).empty());
    EXPECT_EQ(ids(store.imagesNeedingCaption(10)), std::vector<std::int64_t>{image});
    EXPECT_EQ(store.captionsToTry(), 1);
}

TEST_F(IndexStoreDerivedTest, ACaptionIsOneChunkWithItsVectorAndFullTextByScript) {
    struct Row {
        const char* script;
        const char* caption;
        std::int64_t trigramRows;
    } rows[] = {{"Jpan", "木の下の猫", 1}, {"Latn", "A Cat under a tree", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        std::int64_t image = add(std::string("/x/") + row.script + ".jpg");
        // The old caption is tagged Jpan in both cases, so it has a trigram row. When the new
        // caption is Latn that row must go without a successor, or the total at the end would be 2
        // instead of 1.
        chunk(image, 10000, "caption", "replaced", "Jpan");
        store.saveCaption(image, row.caption, 850, std::vector<float>{0.5f, 0.25f, 1}, "e5", row.script);
        ASSERT_EQ(chunksOf(image), (std::vector<ChunkRow>{{"caption", 10000, row.caption}}));
        // The count helper returns the single integer of a query, here an id. The ASSERT above has
        // made sure that the file has exactly one chunk.
        std::int64_t id = count(store.db(), "SELECT id FROM chunks WHERE file_id = " + std::to_string(image) + ";");
        auto folded = [&](const char* table) {
            return store.db().query(std::string("SELECT text FROM ") + table + " WHERE rowid = ?;", {id},
                                    [](const Statement& r) { return r.text(0); });
        };
        EXPECT_EQ(folded("fts_chunks"), std::vector<std::string>{TextFold::fold(row.caption)});
        EXPECT_EQ(static_cast<std::int64_t>(folded("fts_chunks_tri").size()), row.trigramRows);
        // The vector goes into the space named in the call, "e5", which is independent of the
        // script. Three floats give a dim of 3.
        EXPECT_EQ(count(store.db(), "SELECT dim FROM vectors WHERE space = 'e5' AND chunk_id = " + std::to_string(id)),
                  3);
        EXPECT_EQ(caption(image), row.caption);
        EXPECT_EQ(integerColumn(image, "caption_ms"), 850);
    }
    EXPECT_EQ(fullTextRows(), (std::pair<std::int64_t, std::int64_t>{2, 1}));
    EXPECT_EQ(store.captionCounts(), (IndexStore::CaptionCounts{2, 2}));
}

TEST_F(IndexStoreDerivedTest, PageCaptionsAreOneChunkPerPageWithText) {
    std::int64_t pdf = add("/x/scan.pdf", [](auto& r) { r.captionPages = {3, 7}; });
    // A caption for page 2, which the new list does not contain. It must still go, because a save
    // replaces the caption chunks of all pages.
    chunk(pdf, 10002, "caption", "earlier page");
    store.savePageCaptions(pdf,
                           {{3, "a chart", std::vector<float>{1, 0}, "e5", "Latn"},
                            {7, "a photo", std::nullopt, "e5", "Latn"}},
                           1200);
    // The ord of a page caption is 10000 plus the page number, so page 3 is at 10003 and page 7 at
    // 10007. The file row gets the captions joined by a space.
    EXPECT_EQ(chunksOf(pdf), (std::vector<ChunkRow>{{"caption", 10003, "a chart"}, {"caption", 10007, "a photo"}}));
    EXPECT_EQ(caption(pdf), "a chart a photo");
    EXPECT_EQ(integerColumn(pdf, "caption_ms"), 1200);
    // Only page 3 came with a vector. The one belonging to the replaced chunk went with it.
    EXPECT_EQ(vectors(), 1);

    store.savePageCaptions(pdf, {{0, "first", {}, "", "Latn"}, {1, "", {}, "", "Latn"}, {2, "third", {}, "", "Latn"}},
                           10);
    // Page 1 has an empty caption and gets no chunk, but it still takes its place in the joined
    // text, which leaves two spaces between "first" and "third".
    EXPECT_EQ(caption(pdf), "first  third");
    EXPECT_EQ(chunksOf(pdf), (std::vector<ChunkRow>{{"caption", 10000, "first"}, {"caption", 10002, "third"}}));
    EXPECT_EQ(fullTextRows(), (std::pair<std::int64_t, std::int64_t>{2, 0}));
}

TEST_F(IndexStoreDerivedTest, AnEmptyPageListMarksTheDocumentTried) {
    std::int64_t pdf = add("/x/scan.pdf", [](auto& r) { r.captionPages = {1}; });
    chunk(pdf, 9000, "scene", "labels");
    chunk(pdf, 10001, "caption", "old");
    // Shows that the document was waiting before the save, so the empty result afterwards comes
    // from the marker -1 and not from a query that never found it.
    EXPECT_EQ(store.documentPagesNeedingCaption(5).size(), 1u);
    store.savePageCaptions(pdf, {}, -1);
    EXPECT_TRUE(chunksOf(pdf).empty());
    EXPECT_EQ(caption(pdf), "");
    EXPECT_EQ(integerColumn(pdf, "caption_ms"), -1);
    EXPECT_TRUE(store.documentPagesNeedingCaption(5).empty());
    EXPECT_EQ(store.captionCounts(), (IndexStore::CaptionCounts{1, 0}));
    EXPECT_EQ(store.captionsToTry(), 0);
}

TEST_F(IndexStoreDerivedTest, CaptionPagesKeepTheirDecimalPieces) {
    // Each piece between commas is read by itself, and a bad one is dropped without harming the
    // rest. A single sign is accepted; spaces, double signs, exponents, hexadecimal and bare signs
    // are not. 99999999999999999999 is beyond a 64-bit integer, whose maximum is about 9.2e18, so
    // only the 7 after it is kept.
    struct Row {
        const char* pages;
        std::vector<std::int64_t> parsed;
    } rows[] = {
        {"4,,x,12", {4, 12}},
        {"+5,-2,0", {5, -2, 0}},
        {"+-5,--2,3 , 4,1e3,0x10,+,-", {}},
        {"99999999999999999999,7", {7}},
        {",,", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pages);
        // A separate database for each row, so that the query can find only the document of this
        // row.
        test::TempDir fresh;
        IndexStore other((fresh.path() / "m0.sqlite").string());
        std::int64_t id = other.upsertFile(test::sampleFile("/x/doc.pdf"));
        // Written with plain SQL because the upsert takes a list of page numbers, which cannot
        // express malformed text.
        other.db().run("UPDATE files SET caption_pages = ? WHERE id = ?;", {row.pages, id});
        std::vector<IndexStore::DocumentPages> found = other.documentPagesNeedingCaption(10);
        // A document is returned even when none of its pieces is a number, as with ",,": the list
        // of pages is then empty.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], (IndexStore::DocumentPages{id, "/x/doc.pdf", row.parsed}));
        EXPECT_TRUE(other.documentPagesNeedingCaption(0).empty());
    }
}

TEST_F(IndexStoreDerivedTest, DocumentPagesComeLargestFirstUntilCaptioned) {
    std::int64_t small = add("/x/small.pdf", [](auto& r) { r.size = 10; r.captionPages = {0}; });
    std::int64_t large = add("/x/large.pdf", [](auto& r) { r.size = 90; r.captionPages = {2, 5}; });
    // Has no caption pages, so it is neither queued nor counted, although its size lies between
    // the other two.
    add("/x/plain.pdf", [](auto& r) { r.size = 50; });
    std::vector<IndexStore::DocumentPages> found = store.documentPagesNeedingCaption(10);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (IndexStore::DocumentPages{large, "/x/large.pdf", {2, 5}}));
    EXPECT_EQ(found[1].id, small);
    // Latency 0 does not leave this document waiting, because its caption is not empty. Two
    // documents with pages remain in the counts, one captioned and one to try.
    store.savePageCaptions(large, {{2, "chart", {}, "", "Latn"}}, 0);
    EXPECT_EQ(store.documentPagesNeedingCaption(10).size(), 1u);
    EXPECT_EQ(store.captionCounts(), (IndexStore::CaptionCounts{2, 1}));
    EXPECT_EQ(store.captionsToTry(), 1);
}

// ---- Symbols ----------------------------------------------------------------

TEST_F(IndexStoreDerivedTest, SaveSymbolsFollowsTheOutlineForTheChunkAndTheCountForTheMarker) {
    // The outline and the count act separately. A non-empty outline gives a chunk even with a
    // count of 0, while the marker is the count itself, or -1 in place of 0 so that the file does
    // not look untried.
    struct Row {
        const char* name;
        const char* outline;
        std::int64_t count;
        std::int64_t marker;
        std::size_t chunks;
    } rows[] = {
        {"nothing", "", 0, -1, 0},
        {"header only", "main.c in src", 0, -1, 1},
        {"twelve symbols", "main.c in src\nfunction main", 12, 12, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::int64_t file = add(std::string("/x/") + row.name + ".c");
        // A stale outline in each case: the save must remove it even when it has nothing to put in
        // its place.
        chunk(file, 20000, "symbols", "stale outline");
        store.saveSymbols(file, row.outline, row.count, std::vector<float>{1, 1}, "Latn");
        EXPECT_EQ(integerColumn(file, "symbols_n"), row.marker);
        std::vector<ChunkRow> chunks = chunksOf(file);
        ASSERT_EQ(chunks.size(), row.chunks);
        if (row.chunks) {
            EXPECT_EQ(chunks[0], (ChunkRow{"symbols", 20000, row.outline}));
        }
    }
    EXPECT_EQ(fullTextRows(), (std::pair<std::int64_t, std::int64_t>{2, 0}));
    // All three saves pass a vector, but the one with an empty outline has no chunk to attach it
    // to. Two new vectors remain, and the three stale ones are gone.
    EXPECT_EQ(vectors(), 2);
}

TEST_F(IndexStoreDerivedTest, SymbolQueriesTakeSourceFilesByExtension) {
    std::int64_t doc = add("/x/a.docx");
    std::int64_t first = add("/x/b.swift");
    std::int64_t second = add("/x/c.PY");
    std::int64_t third = add("/x/d.rs");
    add("/x/Makefile");
    // The .docx file was added first, yet it uses up none of the limit, so the files are filtered
    // before the cut. The extension .PY counts as source whatever its case.
    EXPECT_EQ(ids(store.filesNeedingSymbols(2)), (std::vector<std::int64_t>{first, second}));
    EXPECT_TRUE(store.filesNeedingSymbols(0).empty());
    (void)doc;

    store.saveSymbols(first, "outline", 5, std::nullopt, "");
    // No symbols found still means done: the marker becomes -1, the file leaves the queue, and the
    // counts show two of three source files finished.
    store.saveSymbols(second, "", 0, std::nullopt, "");
    EXPECT_EQ(ids(store.filesNeedingSymbols(10)), std::vector<std::int64_t>{third});
    EXPECT_EQ(store.symbolCounts(), (IndexStore::SymbolCounts{3, 2}));
}

// ---- Glosses ----------------------------------------------------------------

TEST_F(IndexStoreDerivedTest, GlossCandidatesAreForeignDocumentsNewestFirst) {
    // The folder is spelled "Docs" here and "docs" in the French file. The search for "docs" below
    // expects both, so case does not matter in that filter.
    std::int64_t old = add("/x/Docs/alt.txt", [](auto& r) { r.language = "de"; r.modifiedAt = 10; });
    std::int64_t recent = add("/x/neu.txt", [](auto& r) { r.language = "de"; r.modifiedAt = 30; });
    std::int64_t french = add("/x/docs/note.txt", [](auto& r) { r.language = "fr"; r.modifiedAt = 20; });
    add("/x/code.py", [](auto& r) { r.language = "de"; r.modifiedAt = 40; });  // a code name
    // This and the next three must be left out: the language is the target itself, missing or
    // empty, or the file has tier 0.
    add("/x/english.txt", [](auto& r) { r.language = "en"; });
    add("/x/unknown.txt", [](auto& r) { r.language = std::nullopt; });
    add("/x/empty.txt", [](auto& r) { r.language = ""; });
    add("/x/meta.txt", [](auto& r) { r.tier = 0; r.language = "de"; });

    auto found = [&](const std::optional<std::string>& source, const std::optional<std::string>& contains,
                     std::int64_t limit) {
        std::vector<std::int64_t> result;
        for (const auto& row : store.filesNeedingGloss("en", source, contains, limit)) result.push_back(row.id);
        return result;
    };
    // Times 30, 20 and 10 give newest first. The .py file is newer than all of them at 40 but does
    // not appear.
    EXPECT_EQ(found(std::nullopt, std::nullopt, 10), (std::vector<std::int64_t>{recent, french, old}));
    EXPECT_EQ(found(std::nullopt, std::nullopt, 2), (std::vector<std::int64_t>{recent, french}));
    EXPECT_EQ(found("de", std::nullopt, 10), (std::vector<std::int64_t>{recent, old}));
    EXPECT_EQ(found(std::nullopt, "docs", 10), (std::vector<std::int64_t>{french, old}));
    EXPECT_EQ(found("fr", "docs", 0), std::vector<std::int64_t>{});
    EXPECT_EQ(store.filesNeedingGloss("en", std::nullopt, std::nullopt, 1).at(0),
              (IndexStore::GlossCandidate{recent, "neu.txt", "de"}));
}

TEST_F(IndexStoreDerivedTest, SaveGlossSetsAMarkerThatIsNeverZero) {
    std::int64_t fast = add("/x/a.txt", [](auto& r) { r.language = "de"; });
    std::int64_t empty = add("/x/b.txt", [](auto& r) { r.language = "de"; });
    std::int64_t waiting = add("/x/c.txt", [](auto& r) { r.language = "de"; });
    chunk(empty, 30000, "gloss", "stale gloss");
    // A gloss saved with latency 0 gets the marker 1, because 0 would put the file back in the
    // queue.
    store.saveGloss(fast, "A short English gloss", 0, std::vector<float>{1}, "Latn");
    // An empty gloss gets -1 whatever the latency, here 400, and the stale gloss chunk is removed.
    store.saveGloss(empty, "", 400, std::nullopt, "Latn");
    EXPECT_EQ(integerColumn(fast, "gloss_ms"), 1);
    EXPECT_EQ(integerColumn(empty, "gloss_ms"), -1);
    EXPECT_EQ(chunksOf(fast), (std::vector<ChunkRow>{{"gloss", 30000, "A short English gloss"}}));
    EXPECT_TRUE(chunksOf(empty).empty());
    EXPECT_EQ(store.filesNeedingGloss("en", std::nullopt, std::nullopt, 10).at(0).id, waiting);

    store.saveGloss(fast, "Replaced", 250, std::nullopt, "Latn");
    EXPECT_EQ(integerColumn(fast, "gloss_ms"), 250);
    EXPECT_EQ(chunksOf(fast), (std::vector<ChunkRow>{{"gloss", 30000, "Replaced"}}));
    // The second save has no vector, so the vector of the first gloss must go with its chunk and
    // not stay behind for text that has been replaced.
    EXPECT_EQ(vectors(), 0);
    // Three files qualify, one has a gloss and one was tried without result. The waiting file
    // shows only in the total, just as a single untried file gives {1, 0, 0} in the next test.
    EXPECT_EQ(store.glossCounts("en"), (IndexStore::GlossCounts{3, 1, 1}));
}

TEST_F(IndexStoreDerivedTest, GlossCountsLeaveOutCodeAndTheTargetLanguage) {
    add("/x/a.txt", [](auto& r) { r.language = "de"; });
    add("/x/b.py", [](auto& r) { r.language = "de"; });
    add("/x/c.txt", [](auto& r) { r.language = "en"; });
    add("/x/d.txt", [](auto& r) { r.tier = 0; r.language = "de"; });
    EXPECT_EQ(store.glossCounts("en"), (IndexStore::GlossCounts{1, 0, 0}));
    // With the target turned round, the English file is the foreign one. The .py file and the tier
    // 0 file stay out for either target.
    EXPECT_EQ(store.glossCounts("de"), (IndexStore::GlossCounts{1, 0, 0}));
}

TEST_F(IndexStoreDerivedTest, BodyTextJoinsOnlyBodyChunksInOrd) {
    std::int64_t file = add("/x/a.pdf");
    chunk(file, 1, "body", "second");
    chunk(file, 0, "body", "first");
    chunk(file, 2, "body", "third");
    for (auto [ord, source] : {std::pair{9000, "scene"}, {10000, "caption"}, {20000, "symbols"}, {30000, "gloss"}})
        chunk(file, ord, source, source);
    EXPECT_EQ(store.bodyText(file, 2), "first\nsecond");
    // The file has seven chunks, so a limit of 10 would let the derived ones through if they were
    // not filtered by source.
    EXPECT_EQ(store.bodyText(file, 10), "first\nsecond\nthird");
    EXPECT_EQ(store.bodyText(file, 0), "");
    // An id without a file gives an empty string and does not throw.
    EXPECT_EQ(store.bodyText(file + 1, 5), "");
}

// ---- Enrichment -------------------------------------------------------------

TEST_F(IndexStoreDerivedTest, EnrichmentRowsAreReplacedWhole) {
    std::int64_t file = add("/x/invoice.pdf");
    EXPECT_EQ(store.enrichment(file), std::nullopt);
    store.saveEnrichment(file, "Invoice 12", "A summary", "invoice", "ACME", 300, "ok");
    // Fields without a value must clear what the first save stored. If they were merged, "Invoice
    // 12" and its summary would survive beside the new status.
    store.saveEnrichment(file, std::nullopt, std::nullopt, "invoice", std::nullopt, 40, "heuristic");
    EXPECT_EQ(store.enrichment(file), (IndexStore::EnrichmentEntry{std::nullopt, "invoice"}));
    struct Stored {
        std::optional<std::string> summary;
        std::int64_t latency;
        std::string status;
        double at;
    };
    std::vector<Stored> rows = store.db().query(
        "SELECT summary, latency_ms, status, enriched_at FROM enrichment;", {},
        [](const Statement& r) { return Stored{r.textOrNil(0), r.integer(1), r.text(2), r.real(3)}; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].summary, std::nullopt);
    EXPECT_EQ(rows[0].latency, 40);
    EXPECT_EQ(rows[0].status, "heuristic");
    // The time is kept in seconds since 1970. The bound shows that a clock reading was stored and
    // not a default of 0.
    EXPECT_GT(rows[0].at, 1.6e9);
}

TEST_F(IndexStoreDerivedTest, SaveEnrichmentJoinsTheCallersTransaction) {
    std::int64_t file = add("/x/a.pdf");
    try {
        store.db().transaction([&] {
            // Takes part in the open transaction, so the exception thrown next undoes it as well.
            // SQLite refuses a BEGIN inside a transaction, so this save must not start one of its
            // own.
            store.saveEnrichment(file, "T", std::nullopt, std::nullopt, std::nullopt, 1, "ok");
            throw std::runtime_error("abandon");
        });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(store.enrichment(file), std::nullopt);
}

// ---- Failures ---------------------------------------------------------------

TEST_F(IndexStoreDerivedTest, AFailedSaveLeavesTheFileAsItWas) {
    std::int64_t image = add("/x/a.jpg");
    chunk(image, 9000, "scene", "labels");
    std::int64_t code = add("/x/b.c");
    chunk(code, 20000, "symbols", "old outline");
    // Created after the old chunks, so it refuses only the inserts made by the saves. RAISE(ABORT)
    // undoes just the failing statement; bringing back chunks deleted earlier in the same save
    // takes a rollback of the whole transaction.
    store.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    EXPECT_THROW(store.saveCaption(image, "new caption", 10, std::nullopt, "", "Latn"), SQLiteError);
    EXPECT_THROW(store.savePageCaptions(image, {{1, "page", {}, "", "Latn"}}, 10), SQLiteError);
    EXPECT_THROW(store.saveSymbols(code, "new outline", 3, std::nullopt, ""), SQLiteError);
    EXPECT_THROW(store.saveGloss(code, "gloss", 3, std::nullopt, ""), SQLiteError);

    // Each failed save must also end its transaction, otherwise the connection would stay inside
    // it and the next save could not begin.
    EXPECT_TRUE(store.db().inAutocommit());
    EXPECT_EQ(chunksOf(image), (std::vector<ChunkRow>{{"scene", 9000, "labels"}}));
    EXPECT_EQ(chunksOf(code), (std::vector<ChunkRow>{{"symbols", 20000, "old outline"}}));
    // The markers are still 0, so the files remain in their queues and can be tried again.
    EXPECT_EQ(integerColumn(image, "caption_ms"), 0);
    EXPECT_EQ(integerColumn(code, "symbols_n"), 0);
    EXPECT_EQ(integerColumn(code, "gloss_ms"), 0);
    // The two old chunks keep their full-text rows and vectors, so no table was left half changed.
    EXPECT_EQ(fullTextRows(), (std::pair<std::int64_t, std::int64_t>{2, 0}));
    EXPECT_EQ(vectors(), 2);
}

TEST_F(IndexStoreDerivedTest, AFailedBeginRollsNothingBack) {
    std::int64_t code = add("/x/b.c");
    // The caller holds its own transaction, and saveSymbols fails because it tries to begin
    // another.
    store.db().exec("BEGIN IMMEDIATE;");
    store.db().run("UPDATE files SET gloss_ms = 7 WHERE id = ?;", {code});
    EXPECT_THROW(store.saveSymbols(code, "outline", 1, std::nullopt, ""), SQLiteError);
    // Still inside the caller's transaction: a save whose BEGIN failed has nothing to roll back,
    // and a ROLLBACK here would discard the caller's update. The COMMIT below then keeps the 7.
    EXPECT_FALSE(store.db().inAutocommit());
    store.db().exec("COMMIT;");
    EXPECT_EQ(integerColumn(code, "gloss_ms"), 7);
    EXPECT_EQ(integerColumn(code, "symbols_n"), 0);
}

}  // namespace
}  // namespace quarn
