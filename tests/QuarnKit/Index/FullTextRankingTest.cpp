// pieces_bm25 over an expression of distinct phrases scores every row exactly
// as bm25 scores it over the expression that repeats them.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "QuarnKit/Index/IndexStore.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using Scores = std::vector<std::pair<std::int64_t, double>>;

// The rank is spliced into the SQL because it is an expression, not a value, while the match
// expression is bound. Ordering by rowid lets two results be compared position by position.
Scores scores(const SQLiteDB& db, const std::string& rank, const std::string& expression) {
    return db.query("SELECT rowid, " + rank + " FROM fts_chunks WHERE fts_chunks MATCH ? ORDER BY rowid;",
                    {expression}, [](const Statement& r) { return std::make_pair(r.integer(0), r.real(1)); });
}

TEST(FullTextRanking, EqualsBM25OfTheRepeatingExpression) {
    test::TempDir dir;
    IndexStore store((dir.path() / "m0.sqlite").string());
    // A fixed seed gives the same 2000 rows on every run, each of 1 to 30 words.
    std::mt19937 rng(8);
    const char* words[] = {"report", "budget", "notes", "draft", "the", "of", "meeting", "reports", "会議", "東京"};
    store.db().transaction([&] {
        for (int c = 1; c <= 2000; ++c) {
            std::string text;
            for (int w = 0, n = 1 + static_cast<int>(rng() % 30); w < n; ++w) text += std::string(words[rng() % 10]) + " ";
            store.db().run("INSERT INTO fts_chunks(rowid, text) VALUES (?, ?);", {c, text});
        }
    });
    struct Row {
        const char* repeating;
        const char* distinct;
        const char* pieces;
    };
    // Each number in pieces is the zero-based place, among the distinct phrases, of the repeating
    // expression's phrase at that position. With the, budget, of as places 0, 1, 2, the sequence
    // the, budget, the, of, the becomes 0 1 0 2 0. A prefix phrase is distinct from the same word
    // without the star, hence 0 0 1 in the second row.
    const Row rows[] = {
        {"\"report\"", "\"report\"", "0"},
        {"\"report\" OR \"report\" OR \"report\"*", "\"report\" OR \"report\"*", "0 0 1"},
        {"\"the\" OR \"budget\" OR \"the\" OR \"of\" OR \"the\"", "\"the\" OR \"budget\" OR \"of\"", "0 1 0 2 0"},
        {"\"meeting\" OR \"notes\" OR \"notes\" OR \"draf\"*", "\"meeting\" OR \"notes\" OR \"draf\"*", "0 1 1 2"},
        {"\"会議\" OR \"東京\" OR \"会議\"", "\"会議\" OR \"東京\"", "0 1 0"},
        {"\"nothing\" OR \"nothing\"", "\"nothing\"", "0 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.repeating);
        Scores expected = scores(store.db(), "bm25(fts_chunks)", row.repeating);
        Scores actual = scores(store.db(), std::string("pieces_bm25(fts_chunks, '") + row.pieces + "')", row.distinct);
        // Stops here on a mismatch, since the loop below indexes both lists by the length of one.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].first, expected[i].first);
            EXPECT_EQ(actual[i].second, expected[i].second) << "row " << actual[i].first;  // to the last bit
        }
    }
    // Two phrases have places 0 and 1, so a piece of 3 points past them and must raise an error.
    EXPECT_THROW(scores(store.db(), "pieces_bm25(fts_chunks, '0 3')", "\"report\" OR \"budget\""), SQLiteError);
    EXPECT_THROW(scores(store.db(), "pieces_bm25(fts_chunks)", "\"report\""), SQLiteError);
}

}  // namespace
}  // namespace quarn
