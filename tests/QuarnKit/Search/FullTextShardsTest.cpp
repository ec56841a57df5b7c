#include "QuarnKit/Search/FullTextShards.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/TestIndex.hpp"

namespace quarn {
namespace {

// 3,000 chunks of a few words, so that many rows tie on bm25.
void fill(test::TestIndex& index) {
    std::mt19937 rng(3);
    const char* words[] = {"report", "budget", "notes", "draft", "the", "of", "meeting", "reports"};
    IndexStore& store = index.store();
    const int64_t file = index.addFile({.path = "/d/a.txt"});
    store.db().transaction([&] {
        for (int c = 0; c < 3000; ++c) {
            std::string text;
            for (int w = 0, n = 1 + static_cast<int>(rng() % 6); w < n; ++w) text += std::string(words[rng() % 8]) + " ";
            store.insertChunk(file, c, "body", text, "Latn");
        }
    });
}

// Over rowid ranges on several connections, a query lists exactly the rows, in
// the order, that one statement over the whole table lists.
TEST(FullTextShards, RangesGiveTheWholeTablesList) {
    test::TestIndex index;
    fill(index);
    const SQLiteDB& main = index.store().db();
    const int64_t maxRowID = main.query("SELECT max(id) FROM chunks;", {}, [](const Statement& r) { return r.integer(0); })
                                 .front();
    FullTextShards one(index.path(), 1);
    FullTextShards four(index.path(), 4, 100);
    FullTextShards beyondTheEnd(index.path(), 3, 100);
    const std::pair<const char*, const char*> queries[] = {
        {"\"report\"*", "0"},
        {"\"the\" OR \"of\"", "0 1"},
        {"\"budget\" OR \"notes\" OR \"draft\"*", "0 1 2"},
        {"\"nothing\"", "0"},
        {"\"meeting\" OR \"reports\"", "0 1 1 0"},
    };
    for (const auto& [expression, pieces] : queries) {
        for (int limit : {1, 10, 400, 6000}) {
            SCOPED_TRACE(std::string(expression) + " limit " + std::to_string(limit));
            auto whole = one.matching(main, "fts_chunks", expression, pieces, limit, maxRowID);
            EXPECT_EQ(four.matching(main, "fts_chunks", expression, pieces, limit, maxRowID), whole);
            // Rows added above the given largest rowid still fall in the last range.
            EXPECT_EQ(beyondTheEnd.matching(main, "fts_chunks", expression, pieces, limit, maxRowID / 2), whole);
        }
    }
}

// A reader that cannot be opened leaves the query to one statement on the
// caller's connection.
TEST(FullTextShards, WithoutReadersOneStatementAnswers) {
    test::TestIndex index;
    fill(index);
    const SQLiteDB& main = index.store().db();
    FullTextShards one(index.path(), 1);
    FullTextShards unreachable("/nonexistent/folder/index.sqlite", 4, 100);
    auto whole = one.matching(main, "fts_chunks", "\"report\"*", "0", 400, 3000);
    EXPECT_EQ(whole.size(), 400u);
    EXPECT_EQ(unreachable.matching(main, "fts_chunks", "\"report\"*", "0", 400, 3000), whole);
    EXPECT_EQ(unreachable.matching(main, "fts_chunks", "\"report\"*", "0", 400, 3000), whole);
    EXPECT_THROW(one.matching(main, "no_such_table", "\"report\"", "0", 10, 3000), SQLiteError);
}

}  // namespace
}  // namespace quarn
