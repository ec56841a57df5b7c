// The word table's tokenizer as FTS5 calls it: a query's text gives at most
// its first 64 words, however much is pasted, while a document gives all of
// its words.
#include "QuarnKit/Index/SQLiteDB/FullTextTokenizer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn {
namespace {

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The tokens the connection's "mixedscript remove_diacritics 2" gives for
// `text` tokenised with `flags`.
std::vector<std::string> tokens(const SQLiteDB& db, const std::string& text, int flags) {
    // Stays null unless FTS5 writes its address here, which the check after the statement relies
    // on.
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1);", -1, &statement, nullptr), SQLITE_OK);
    // FTS5 hands out its API by writing through a bound pointer. The type string must match
    // exactly, or the function sees null and api stays unset. Nothing is written until the
    // statement is stepped.
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (!api) return {};
    void* userData = nullptr;
    fts5_tokenizer methods{};
    EXPECT_EQ(api->xFindTokenizer(api, FullTextTokenizer::kName, &userData, &methods), SQLITE_OK);
    const char* arguments[] = {"remove_diacritics", "2"};
    Fts5Tokenizer* tokenizer = nullptr;
    EXPECT_EQ(methods.xCreate(userData, arguments, 2, &tokenizer), SQLITE_OK);
    std::vector<std::string> out;
    // A lambda without captures converts to the C callback type, so the output vector travels
    // through the context pointer. The token comes with a byte length and need not end in a null,
    // so both are passed on.
    const auto collect = [](void* context, int, const char* token, int size, int, int) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(token, std::size_t(size));
        return SQLITE_OK;
    };
    EXPECT_EQ(methods.xTokenize(tokenizer, &out, flags, text.data(), int(text.size()), collect), SQLITE_OK);
    methods.xDelete(tokenizer);
    return out;
}

TEST(FullTextTokenizer, AQueryTextGivesAtMostItsFirst64Words) {
    SQLiteDB db(":memory:");
    // The sentence has 17 characters, and 17 × 589 = 10,013.
    const std::string page = repeated("東京の会議で予算案について話した。", 589);  // 10,013 characters
    std::string latin;
    for (int i = 0; i < 200; ++i) latin += "word" + std::to_string(i) + " ";
    struct Row {
        const char* name;
        std::string text;
        int flags;
        // Equal bounds demand an exact count. The long document has a range instead, as its count
        // depends on how the words are split: from 2000 up to one token per character.
        std::size_t least;  // the fewest tokens expected
        std::size_t most;   // the most
    };
    const Row rows[] = {
        {"10,000 CJK characters as a query", page, FTS5_TOKENIZE_QUERY, 64, 64},
        {"the same as a document", page, FTS5_TOKENIZE_DOCUMENT, 2000, 10'013},
        {"200 Latin words as a query", latin, FTS5_TOKENIZE_QUERY, 64, 64},
        {"200 Latin words as a document", latin, FTS5_TOKENIZE_DOCUMENT, 200, 200},
        {"a query within the cap", "会議でkubernetesの話", FTS5_TOKENIZE_QUERY, 5, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> given = tokens(db, row.text, row.flags);
        EXPECT_GE(given.size(), row.least);
        EXPECT_LE(given.size(), row.most);
    }
    // The cut keeps the text's first words, in order.
    const std::vector<std::string> document = tokens(db, page, FTS5_TOKENIZE_DOCUMENT);
    const std::vector<std::string> query = tokens(db, page, FTS5_TOKENIZE_QUERY);
    ASSERT_GE(document.size(), query.size());
    // Relies on the size assertion above: with fewer document tokens than query tokens, the end
    // iterator would run past the vector.
    EXPECT_EQ(query, std::vector<std::string>(document.begin(), document.begin() + long(query.size())));
    // Five words without spaces between them, split where the script changes and also between
    // kanji and kana.
    EXPECT_EQ(tokens(db, "会議でkubernetesの話", FTS5_TOKENIZE_QUERY),
              (std::vector<std::string>{"会議", "で", "kubernetes", "の", "話"}));
}

}  // namespace
}  // namespace quarn
