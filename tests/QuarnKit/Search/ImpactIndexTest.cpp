// The impact index lists the rows bm25 lists first, row for row: the same
// rowids, the same scores, equal scores in the same order.
#include "QuarnKit/Search/ImpactIndex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/ImpactIndexKeeper.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "support/FileAge.hpp"
#include "support/ProcessMaps.hpp"
#include "support/TempDir.hpp"
#include "support/TestIndex.hpp"

namespace quarn {
namespace {

using Hits = std::vector<ImpactIndex::Hit>;

// A row of common, rare and prefix-sharing words and Japanese text without
// spaces.
std::string randomText(std::mt19937& rng) {
    const std::vector<std::string> common = {"the", "of", "and", "report", "budget", "meeting", "notes", "draft"};
    const std::vector<std::string> family = {"reports", "reporting", "reported", "repository", "draftsman", "notebook"};
    const std::vector<std::string> japanese = {"東京で会議がありました", "会議の準備をする", "本を読む", "予算案"};
    std::geometric_distribution<int> rank(0.35);
    std::string text;
    for (int w = 0, n = 1 + static_cast<int>(rng() % 40); w < n; ++w) {
        const unsigned pick = rng() % 100;
        if (pick < 70) text += common[std::min<std::size_t>(rank(rng), common.size() - 1)];
        else if (pick < 85) text += family[rng() % family.size()];
        else if (pick < 93) text += japanese[rng() % japanese.size()];
        else text += "rare" + std::to_string(rng() % 400);
        text += " ";
    }
    return text;
}

// Random rows, rows repeated word for word (equal scores) and rows deleted
// again.
void fillWordTable(IndexStore& store, int rows, unsigned seed) {
    std::mt19937 rng(seed);
    store.db().transaction([&] {
        for (int row = 1; row <= rows; ++row) {
            // The same text again and again: equal scores.
            const std::string text = row % 97 == 0 ? "report budget" : randomText(rng);
            store.db().run("INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);", {row * 3, text});
        }
        store.db().run("DELETE FROM fts_chunks WHERE rowid % 7 = 0;");
    });
}

// bm25 itself over the expression that repeats every piece.
Hits bm25Hits(const SQLiteDB& db, const Retriever::FullTextQuery& query, int limit) {
    std::string expression;
    for (int phrase : query.phraseOfPiece) {
        const ImpactIndex::Phrase& p = query.phrases[static_cast<std::size_t>(phrase)];
        expression += (expression.empty() ? "\"" : " OR \"") + p.text + "\"" + (p.prefix ? "*" : "");
    }
    return db.query("SELECT rowid, bm25(fts_chunks) AS s FROM fts_chunks WHERE fts_chunks MATCH ? ORDER BY s LIMIT ?;",
                    {SQLValue(expression), SQLValue(limit)},
                    [](const Statement& r) { return ImpactIndex::Hit{r.integer(0), r.real(1)}; });
}

void expectSameHits(const Hits& actual, const Hits& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].rowid, expected[i].rowid) << "at " << i;
        EXPECT_LE(std::abs(actual[i].score - expected[i].score), 1e-9 * std::abs(expected[i].score)) << "at " << i;
    }
}

std::string manyWords(int count) {
    const std::vector<std::string> words = {"the", "report", "of", "budget", "rare17", "and", "notes", "reporting"};
    std::string out;
    for (int i = 0; i < count; ++i) out += words[static_cast<std::size_t>(i * 5 % 8)] + " ";
    return out + "dra";
}

std::optional<Hits> impactHits(const ImpactIndex& index, const SQLiteDB& db, const Retriever::FullTextQuery& query,
                               int limit) {
    return index.top(db, query.phrases, query.phraseOfPiece, limit);
}

TEST(ImpactIndex, ListsTheRowsBM25ListsFirstRowForRow) {
    test::TempDir dir;
    IndexStore store((dir.path() / "index.sqlite").string());
    fillWordTable(store, 6000, 50);
    std::optional<ImpactIndex> index = ImpactIndex::build(store.db(), "fts_chunks");
    ASSERT_TRUE(index);
    struct Row {
        std::string query;
        std::vector<int> limits;
        bool served = true;  // false: a piece the tokenizer cuts in two, left to FTS5
    };
    const Row rows[] = {
        {"the", {1, 25, 400}},                   // in nearly every row
        {"rare123 ", {1, 25}},                    // in a few
        {"report budget ", {1, 10, 25, 100, 6000}},  // ties among the repeated rows
        {"the of and report budget meeting ", {25, 400}},
        {"report report the report ", {25}},      // repeated pieces weigh more
        {"repo", {25, 400}},                      // a prefix of several words
        {"report", {25}},                         // a word and its longer forms
        {"zzz", {25}},                            // a prefix of nothing
        {"nothing here ", {25}},
        {"会議", {25, 400}},
        {"本 会議 ", {25}},
        {"予算案 本 ", {25}, false},               // 予算 案
        {"rare5 rare6 rare7 rare8 rare9 the of ", {3, 25, 400}},
        {manyWords(63), {25, 400}},              // within the cap of pieces
        {manyWords(90), {25}},                    // over it: cut, no prefix
    };
    for (const Row& row : rows) {
        const Retriever::FullTextQuery query = Retriever::fullTextQuery(row.query);
        for (int limit : row.limits) {
            SCOPED_TRACE(row.query + " limit " + std::to_string(limit));
            std::optional<Hits> actual = impactHits(*index, store.db(), query, limit);
            ASSERT_EQ(actual.has_value(), row.served);
            if (actual) expectSameHits(*actual, bm25Hits(store.db(), query, limit));
        }
    }
}

// Files of chunks written as the indexer writes them, so that the file-change
// log names every change of the word table.
class ImpactIndexUpdateTest : public ::testing::Test {
protected:
    std::int64_t addFile(const std::string& path, int chunks) {
        const std::int64_t id = index.addFile(test::TestIndex::File{.path = path});
        for (int c = 0; c < chunks; ++c) index.addChunk(id, randomText(rng));
        return id;
    }
    // The file's chunks and full-text rows replaced by `chunks` new ones.
    void indexAgain(std::int64_t file, int chunks) {
        IndexStore& store = index.store();
        for (std::int64_t chunk : store.db().query("SELECT id FROM chunks WHERE file_id = ?;", {SQLValue(file)},
                                                   [](const Statement& row) { return row.integer(0); })) {
            store.db().run("DELETE FROM fts_chunks WHERE rowid = ?;", {SQLValue(chunk)});
            store.db().run("DELETE FROM chunks WHERE id = ?;", {SQLValue(chunk)});
        }
        for (int c = 0; c < chunks; ++c) store.insertChunk(file, c, "body", randomText(rng), "Latn");
    }
    std::vector<std::int64_t> fileIDs() {
        std::vector<std::int64_t> ids;
        for (const IndexStore::FileRef& ref : index.store().allFileRefs()) ids.push_back(ref.id);
        return ids;
    }
    std::optional<ImpactIndex> fresh() { return ImpactIndex::build(index.store().db(), "fts_chunks"); }

    test::TestIndex index;
    std::mt19937 rng{54};
};

// An index brought up to date after each change equals, member for member,
// the index built anew, and lists the rows bm25 lists.
TEST_F(ImpactIndexUpdateTest, AnIndexBroughtUpToDateEqualsABuildAfterEveryChange) {
    IndexStore& store = index.store();
    for (int f = 0; f < 150; ++f) addFile("/home/u/docs/file" + std::to_string(f) + ".txt", 1 + f % 6);
    std::optional<ImpactIndex> kept = fresh();
    ASSERT_TRUE(kept);
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"nothing", [] {}},
        {"a file added", [&] { addFile("/home/u/docs/added.txt", 3); }},
        {"a file indexed again", [&] { store.db().transaction([&] { indexAgain(fileIDs()[7], 2); }); }},
        {"a file indexed again with more chunks", [&] { store.db().transaction([&] { indexAgain(fileIDs()[8], 9); }); }},
        {"a file in the middle deleted", [&] { store.deleteFile(fileIDs()[40]); }},
        {"a chunk deleted",
         [&] {
             const std::int64_t chunk = store.chunkIDsByFile().at(fileIDs()[20]).front();
             store.db().transaction([&] {
                 store.db().run("DELETE FROM fts_chunks WHERE rowid = ?;", {SQLValue(chunk)});
                 store.db().run("DELETE FROM chunks WHERE id = ?;", {SQLValue(chunk)});
             });
         }},
        {"a word no row held", [&] { index.addChunk(fileIDs()[3], "zebrafinch report"); }},
        {"the last rows of a word gone", [&] { store.deleteFile(fileIDs()[3]); }},
        {"the last file deleted, its chunk ids used again",
         [&] {
             store.deleteFile(fileIDs().back());
             addFile("/home/u/docs/again.txt", 4);
         }},
        {"fifty files indexed again in one batch",
         [&] {
             store.db().transaction([&] {
                 const std::vector<std::int64_t> ids = fileIDs();
                 for (std::size_t i = 0; i < 50; ++i) indexAgain(ids[(i * 37) % ids.size()], 1 + i % 5);
             });
         }},
        {"a change rolled back",
         [&] {
             EXPECT_THROW(store.db().transaction([&] {
                 indexAgain(fileIDs()[5], 3);
                 throw std::runtime_error("abandoned");
             }),
                          std::runtime_error);
         }},
        {"every file deleted", [&] { for (std::int64_t id : fileIDs()) store.deleteFile(id); }},
        {"a file after all were gone", [&] { addFile("/home/u/docs/first again.txt", 5); }},
    };
    const std::vector<std::string> queries = {"the", "report budget ", "repo", "会議", "rare5 rare6 rare7 the of ",
                                              "zebrafinch"};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        std::optional<ImpactIndex> updated = kept->updated(store.db(), "fts_chunks");
        ASSERT_TRUE(updated);
        EXPECT_EQ(updated->generation(), ImpactIndex::generationOf(store.db(), "fts_chunks"));
        EXPECT_TRUE(*updated == *fresh());
        for (const std::string& text : queries) {
            const Retriever::FullTextQuery query = Retriever::fullTextQuery(text);
            expectSameHits(*impactHits(*updated, store.db(), query, 25), bm25Hits(store.db(), query, 25));
        }
        kept = std::move(updated);
    }
}

// Where the change cannot be told from the logs, the index is not brought up
// to date (its keeper builds it whole).
TEST_F(ImpactIndexUpdateTest, AnIndexIsNotBroughtUpToDateWhereTheChangeCannotBeTold) {
    IndexStore& store = index.store();
    for (int f = 0; f < 20; ++f) addFile("/home/u/docs/file" + std::to_string(f) + ".txt", 2);
    struct Row {
        const char* name;
        std::function<void()> spoil;
    } rows[] = {
        {"another database", [&] { store.db().run("UPDATE files_version SET identity = 'elsewhere';"); }},
        {"the log pruned past the index",
         [&] {
             addFile("/home/u/docs/later.txt", 1);
             store.db().run("UPDATE files_version SET logged_from = generation;");
         }},
        {"a row the log does not name",
         [&] { store.db().run("INSERT INTO fts_chunks(rowid, text) VALUES (100000, 'report budget');"); }},
        {"a row changed without its chunk",
         [&] {
             store.db().run("UPDATE fts_chunks SET text = 'report' WHERE rowid = ?;",
                            {SQLValue(store.chunkIDsByFile().at(fileIDs()[2]).front())});
         }},
        {"the word table built again with another tokenizer",
         [&] {
             store.db().exec(
                 "CREATE VIRTUAL TABLE fts_copy USING fts5(text, tokenize='unicode61');"
                 "INSERT INTO fts_copy(rowid, text) SELECT rowid, text FROM fts_chunks;"
                 "DROP TABLE fts_chunks; ALTER TABLE fts_copy RENAME TO fts_chunks;");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<ImpactIndex> kept = fresh();
        ASSERT_TRUE(kept);
        row.spoil();
        EXPECT_FALSE(kept->updated(store.db(), "fts_chunks"));
        ASSERT_TRUE(fresh());
    }
}

// A keeper brings the index it holds up to date after a change the log names,
// and a new keeper the index of a stale file. The file is written again after
// a whole build, and after an update once it lags far behind.
TEST_F(ImpactIndexUpdateTest, AKeeperBringsItsIndexOrTheFilesUpToDate) {
    IndexStore& store = index.store();
    for (int f = 0; f < 30; ++f) addFile("/home/u/docs/file" + std::to_string(f) + ".txt", 3);
    const std::string file = ImpactIndex::filePath(store.path(), "fts_chunks");
    const auto keptAfter = [&](ImpactIndexKeeper& keeper, bool filed) {
        EXPECT_FALSE(keeper.current(store.db()));
        keeper.waitForBuild();
        std::shared_ptr<const ImpactIndex> current = keeper.current(store.db());
        ASSERT_TRUE(current);
        EXPECT_TRUE(*current == *fresh());
        EXPECT_EQ(ImpactIndex::read(file) == *current, filed);
    };
    {
        ImpactIndexKeeper keeper(store.path(), "fts_chunks");
        keptAfter(keeper, true);
        store.db().transaction([&] { indexAgain(fileIDs()[4], 5); });
        keptAfter(keeper, false);
    }
    store.deleteFile(fileIDs()[9]);
    ImpactIndexKeeper next(store.path(), "fts_chunks");
    keptAfter(next, false);
    store.db().run("UPDATE files_version SET generation = generation + 10000;");
    addFile("/home/u/docs/much later.txt", 2);
    ImpactIndexKeeper taking(store.path(), "fts_chunks");
    taking.takeOver(next);
    keptAfter(taking, true);
}

// An index brought up to date is kept in the file, and read from it mapped,
// once the file is 30 s old, rather than held on the heap for the rest of the
// process; while the file is younger it is left as it is.
TEST_F(ImpactIndexUpdateTest, AKeeperMapsAnIndexBroughtUpToDateOnceTheFileIsOld) {
    IndexStore& store = index.store();
    for (int f = 0; f < 30; ++f) addFile("/home/u/docs/file" + std::to_string(f) + ".txt", 3);
    const std::string file = ImpactIndex::filePath(store.path(), "fts_chunks");
    auto keeper = std::make_unique<ImpactIndexKeeper>(store.path(), "fts_chunks");
    const auto expectHandedOut = [&](bool mapped) {
        EXPECT_FALSE(keeper->current(store.db()));
        keeper->waitForBuild();
        std::shared_ptr<const ImpactIndex> current = keeper->current(store.db());
        ASSERT_TRUE(current);
        EXPECT_TRUE(*current == *fresh());
        EXPECT_EQ(ImpactIndex::read(file) == *current, mapped);
        EXPECT_EQ(test::isMapped(file), mapped);
    };
    expectHandedOut(true);  // built whole, and kept
    struct Step {
        const char* name;
        bool agesTheFile;
        bool takesOver;  // a new keeper takes over, as a reopened retriever's does
        bool mapped;     // the index handed out is the file's, read from it
    } steps[] = {
        {"the file young", false, false, false},
        {"the file old", true, false, true},
        {"the file just written", false, false, false},
        {"taken over, the file young", false, true, false},
        {"taken over, the file old", true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        store.db().transaction([&] { indexAgain(fileIDs()[4], 2); });
        if (step.agesTheFile) {
            test::makeOld(file);
        } else {
            test::makeYoung(file);
        }
        if (step.takesOver) {
            auto next = std::make_unique<ImpactIndexKeeper>(store.path(), "fts_chunks");
            next->takeOver(*keeper);
            keeper = std::move(next);
        }
        expectHandedOut(step.mapped);
    }
}

// Where a file's postings begin: they end it, after their length.
std::size_t postingsBegin(const std::string& file) {
    for (std::size_t at = (file.size() - 8) / 8 * 8; at > 0; at -= 8) {
        std::uint64_t length = 0;
        std::memcpy(&length, file.data() + at, sizeof length);
        if (at + 8 + length == file.size()) return at + 8;
    }
    ADD_FAILURE() << "no postings";
    return file.size();
}

// A stale file whose postings were damaged was brought up to date without
// their checks: a row past the rows crashed every process that searched,
// again at each start, and a row one off was written back under fresh
// checksums, answering a word wrongly from then on. Now the update finds the
// damage, and the keeper builds the index whole and keeps that.
TEST_F(ImpactIndexUpdateTest, AStaleFileWithDamagedPostingsIsBuiltAgainWhole) {
    IndexStore& store = index.store();
    for (int f = 0; f < 150; ++f) addFile("/home/u/docs/file" + std::to_string(f) + ".txt", 1 + f % 6);
    const std::string file = ImpactIndex::filePath(store.path(), "fts_chunks");
    ASSERT_TRUE(fresh()->write(file));
    const std::string written = test::fileContents(file);
    const std::size_t postings = postingsBegin(written);
    ASSERT_GT(written.size() - postings, 4096u);
    std::mt19937 flips(67);
    const struct {
        const char* name;
        std::function<void(std::string&)> spoil;
    } damages[] = {
        {"the first row one off", [&](std::string& b) { ++b[postings]; }},
        {"the first row past the rows", [&](std::string& b) { b.replace(postings, 4, "\xff\xff\xff\x7f"); }},
        {"a bit of the last posting", [](std::string& b) { b.back() = static_cast<char>(b.back() ^ 0x01); }},
        {"ten random bits",
         [&](std::string& b) {
             std::uniform_int_distribution<std::size_t> at(postings, b.size() - 1);
             for (int i = 0; i < 10; ++i) {
                 const std::size_t flipped = at(flips);
                 b[flipped] = static_cast<char>(b[flipped] ^ (1 << (flips() % 8)));
             }
         }},
    };
    const std::vector<std::string> queries = {"the", "report budget ", "repo", "会議", "rare5 rare6 rare7 the of "};
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::string bytes = written;
        damage.spoil(bytes);
        std::ofstream(file + ".new", std::ios::binary) << bytes;
        std::filesystem::rename(file + ".new", file);
        store.db().transaction([&] { indexAgain(fileIDs()[7], 2); });  // the file is stale now

        std::optional<ImpactIndex> stale = ImpactIndex::read(file);
        ASSERT_TRUE(stale);  // its postings are not read at open
        EXPECT_FALSE(stale->updated(store.db(), "fts_chunks"));
        EXPECT_TRUE(stale->isDamaged());

        ImpactIndexKeeper keeper(store.path(), "fts_chunks");
        EXPECT_FALSE(keeper.current(store.db()));
        keeper.waitForBuild();
        std::shared_ptr<const ImpactIndex> current = keeper.current(store.db());
        ASSERT_TRUE(current);
        EXPECT_TRUE(*current == *fresh());
        EXPECT_TRUE(ImpactIndex::read(file) == *current);  // kept whole in the file
        for (const std::string& text : queries) {
            const Retriever::FullTextQuery query = Retriever::fullTextQuery(text);
            expectSameHits(*impactHits(*current, store.db(), query, 25), bm25Hits(store.db(), query, 25));
        }
    }
}

TEST(ImpactIndex, LeavesPhrasesOfSeveralTokensToFTS5) {
    test::TempDir dir;
    IndexStore store((dir.path() / "index.sqlite").string());
    fillWordTable(store, 300, 51);
    std::optional<ImpactIndex> index = ImpactIndex::build(store.db(), "fts_chunks");
    ASSERT_TRUE(index);
    const ImpactIndex::Phrase several[] = {{"東京で会議", false}};
    const ImpactIndex::Phrase none[] = {{"--", false}};
    const ImpactIndex::Phrase one[] = {{"report", false}};
    const int first[] = {0};
    const int missing[] = {1};
    EXPECT_FALSE(index->top(store.db(), several, first, 25));
    EXPECT_FALSE(index->top(store.db(), none, first, 25));
    EXPECT_FALSE(index->top(store.db(), one, missing, 25));
    ASSERT_TRUE(index->top(store.db(), one, first, 0));
    EXPECT_TRUE(index->top(store.db(), one, first, 0)->empty());
}

TEST(ImpactIndex, AFileIsUsedOnlyWhole) {
    test::TempDir dir;
    IndexStore store((dir.path() / "index.sqlite").string());
    fillWordTable(store, 500, 52);
    std::optional<ImpactIndex> built = ImpactIndex::build(store.db(), "fts_chunks");
    ASSERT_TRUE(built);
    const std::string path = ImpactIndex::filePath(store.path(), "fts_chunks");
    EXPECT_TRUE(ImpactIndex::isFileOf(store.path(), path));
    ASSERT_TRUE(built->write(path));
    std::optional<ImpactIndex> read = ImpactIndex::read(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->generation(), built->generation());
    const Retriever::FullTextQuery query = Retriever::fullTextQuery("the report budg");
    expectSameHits(*impactHits(*read, store.db(), query, 50), *impactHits(*built, store.db(), query, 50));

    const auto size = std::filesystem::file_size(path);
    std::string bytes(size, '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    const std::string damaged = dir.path() / "damaged";
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string flipped = bytes;
    flipped[40] = static_cast<char>(flipped[40] ^ 0x10);  // before the postings: found at open
    const Damage damages[] = {{"cut short", bytes.substr(0, size - 5)}, {"one bit changed", flipped},
                              {"empty", ""}, {"longer", bytes + "x"}};
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << damage.bytes;
        EXPECT_FALSE(ImpactIndex::read(damaged));
    }
    EXPECT_FALSE(ImpactIndex::read((dir.path() / "absent").string()));
}

// The postings of a file are checked when a query first reads them: damage
// there makes that query, and the index, answer none; the keeper then builds
// the index again without the file, and keeps the new one.
TEST(ImpactIndexKeeper, BuildsAgainAnIndexWhosePostingsAreFoundDamaged) {
    test::TempDir dir;
    IndexStore store((dir.path() / "index.sqlite").string());
    store.db().transaction([&] {
        for (int row = 1; row <= 400; ++row)
            store.db().run("INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);", {row, std::string(row % 3, 'x') + " budget"});
    });
    const std::string path = ImpactIndex::filePath(store.path(), "fts_chunks");
    ASSERT_TRUE(ImpactIndex::build(store.db(), "fts_chunks")->write(path));
    std::string bytes = test::fileContents(path);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);  // the last posting of the last term
    std::ofstream(path + ".new", std::ios::binary) << bytes;
    std::filesystem::rename(path + ".new", path);
    const Retriever::FullTextQuery query = Retriever::fullTextQuery("xx budget");

    ImpactIndexKeeper keeper(store.path(), "fts_chunks");
    std::shared_ptr<const ImpactIndex> mapped = keeper.current(store.db());
    ASSERT_TRUE(mapped);  // its postings are not read at open
    EXPECT_FALSE(mapped->isDamaged());
    EXPECT_FALSE(impactHits(*mapped, store.db(), query, 25));
    EXPECT_TRUE(mapped->isDamaged());
    EXPECT_FALSE(impactHits(*mapped, store.db(), query, 25));
    EXPECT_FALSE(keeper.current(store.db()));  // dropped, and built again
    keeper.waitForBuild();
    std::shared_ptr<const ImpactIndex> built = keeper.current(store.db());
    ASSERT_TRUE(built);
    expectSameHits(*impactHits(*built, store.db(), query, 25), bm25Hits(store.db(), query, 25));
    std::optional<ImpactIndex> kept = ImpactIndex::read(path);
    ASSERT_TRUE(kept);
    expectSameHits(*impactHits(*kept, store.db(), query, 25), bm25Hits(store.db(), query, 25));
}

TEST(ImpactIndexKeeper, HandsOutOnlyAnIndexOfTheTableAsItIs) {
    test::TempDir dir;
    IndexStore store((dir.path() / "index.sqlite").string());
    fillWordTable(store, 500, 53);
    const Retriever::FullTextQuery query = Retriever::fullTextQuery("budget notes");
    {
        ImpactIndexKeeper keeper(store.path(), "fts_chunks");
        EXPECT_FALSE(keeper.current(store.db()));  // the first asks for a build
        keeper.waitForBuild();
        std::shared_ptr<const ImpactIndex> index = keeper.current(store.db());
        ASSERT_TRUE(index);
        store.db().run("INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);", {SQLValue(100000), SQLValue("budget notes")});
        EXPECT_FALSE(keeper.current(store.db()));  // stale after any change
        keeper.waitForBuild();
        index = keeper.current(store.db());
        ASSERT_TRUE(index);
        expectSameHits(*impactHits(*index, store.db(), query, 25), bm25Hits(store.db(), query, 25));
        EXPECT_EQ(impactHits(*index, store.db(), query, 1)->front().rowid, 100000);
    }
    // The next keeper reads the file the last one kept, at once: its first
    // query already has the index.
    EXPECT_TRUE(std::filesystem::exists(ImpactIndex::filePath(store.path(), "fts_chunks")));
    ImpactIndexKeeper next(store.path(), "fts_chunks");
    EXPECT_TRUE(next.current(store.db()));
    // A keeper taking over shares that index at once, without the file, and
    // only while it is current.
    ImpactIndexKeeper taking(store.path(), "fts_chunks");
    taking.takeOver(next);
    std::filesystem::remove(ImpactIndex::filePath(store.path(), "fts_chunks"));
    EXPECT_TRUE(taking.current(store.db()));
    store.db().run("INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);", {SQLValue(100001), SQLValue("budget notes")});
    EXPECT_FALSE(taking.current(store.db()));
    taking.waitForBuild();
    EXPECT_TRUE(taking.current(store.db()));
}

// A build reads in one read transaction, which keeps in the write-ahead log
// every page other connections write meanwhile: a build that the table
// outran keeps nothing, and while the table is being written no other
// starts; once two queries in a row see it standing still, one does. Here the
// build is asked for through a reader whose open transaction still sees the
// table as it was before a commit, so that the build meets a table that has
// moved on.
TEST(ImpactIndexKeeper, GivesWayToWritersUntilTheTableStandsStill) {
    test::TempDir dir;
    IndexStore store((dir.path() / "index.sqlite").string());
    fillWordTable(store, 500, 59);
    const std::string file = ImpactIndex::filePath(store.path(), "fts_chunks");
    const auto write = [&](int rowid) {
        store.db().run("INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);", {SQLValue(rowid), SQLValue("budget notes")});
    };
    SQLiteDB reader(store.path());
    ImpactIndexKeeper keeper(store.path(), "fts_chunks");
    reader.exec("BEGIN;");
    static_cast<void>(ImpactIndex::generationOf(reader, "fts_chunks"));  // the reader's view starts here
    write(100000);
    EXPECT_FALSE(keeper.current(reader));
    keeper.waitForBuild();
    reader.exec("COMMIT;");
    EXPECT_FALSE(std::filesystem::exists(file)) << "an outrun build kept its index";

    write(100001);
    EXPECT_FALSE(keeper.current(store.db()));  // moved since the query before: no build
    keeper.waitForBuild();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(keeper.current(store.db()));  // standing still: a build
    keeper.waitForBuild();
    std::shared_ptr<const ImpactIndex> index = keeper.current(store.db());
    ASSERT_TRUE(index);
    const Retriever::FullTextQuery query = Retriever::fullTextQuery("budget notes");
    expectSameHits(*impactHits(*index, store.db(), query, 25), bm25Hits(store.db(), query, 25));
    EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quarn
