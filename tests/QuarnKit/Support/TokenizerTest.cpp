/*
 * Pins how text becomes words and how words are joined again, both steered by a script tag.
 * Spaceless scripts go through a word tokenizer and are joined with nothing between; other tags
 * split at separators and are joined with a space.
 */
#include "QuarnKit/Support/Language/Tokenizer.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Words = std::vector<std::string>;

TEST(Tokenizer, SplitsAtTheThreeSeparators) {
    // Separators are whole characters, not bytes. CR LF is one character and so is a space with a
    // combining mark, hence neither splits; a mark cannot attach to LF, so that one does.
    struct Row {
        const char* name;
        std::string text;
        Words words;
    } rows[] = {
        {"four words", "one  two\tthree\nfour", {"one", "two", "three", "four"}},
        {"CR LF stays inside", "one\r\ntwo three", {"one\r\ntwo", "three"}},
        {"lone CR stays inside", "a\rb", {"a\rb"}},
        {"no-break space stays", "a\xC2\xA0" "b", {"a\xC2\xA0" "b"}},
        {"space + combining mark", "a \xCC\x81" "b c", {"a \xCC\x81" "b", "c"}},
        {"LF + combining mark still splits", "a\n\xCC\x81" "b", {"a", "\xCC\x81" "b"}},
        {"only separators", " \n\t ", {}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Tokenizer::words(row.text, std::string("Latn")), row.words);
    }
}

TEST(Tokenizer, SpacelessScriptsUseTheWordTokenizer) {
    // 東京に行きます: several tokens, none empty, nothing outside the text.
    std::string japanese = "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAB\xE8\xA1\x8C\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x99";
    // With no tag given, the script comes from the text itself, here Han with kana.
    Words tokens = Tokenizer::words(japanese);
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens.front(), "\xE6\x9D\xB1\xE4\xBA\xAC");
    EXPECT_EQ(Tokenizer::join(tokens, "Jpan"), japanese);
    // A given spaceless tag tokenises even Latin text (punctuation dropped).
    EXPECT_EQ(Tokenizer::words("hello, world", std::string("Jpan")), (Words{"hello", "world"}));
    // A tag outside the table splits at separators.
    EXPECT_EQ(Tokenizer::words("hello, world", std::string("e5")), (Words{"hello,", "world"}));
}

TEST(Tokenizer, Join) {
    EXPECT_EQ(Tokenizer::join({"a", "b"}, "Jpan"), "ab");
    EXPECT_EQ(Tokenizer::join({"a", "b"}, "Latn"), "a b");
    EXPECT_EQ(Tokenizer::join({"a", "b"}, "Hani"), "a b");
    EXPECT_EQ(Tokenizer::join({}, "Latn"), "");
}

TEST(Tokenizer, AnyBytes) {
    // LF before CR is no CR LF pair: the LF splits and leaves the CR alone between separators,
    // after three ill-formed words.
    std::string bytes = "\xFF \xE0\xA4 \xED\xA0\x80\n\r\t";
    EXPECT_EQ(Tokenizer::words(bytes, std::string("Latn")).size(), 4u);  // the lone CR is a word
    (void)Tokenizer::words(bytes, std::string("Thai"));
}

}  // namespace
}  // namespace quarn
