#include <gtest/gtest.h>

#include <algorithm>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Search/SearchPlan.hpp"

namespace quarn {
namespace {

using Views = std::vector<std::string_view>;

// The words of a file name as the corpus joins them: each ended by a NUL.
std::string joined(const Views& tokens) {
    std::string out;
    for (std::string_view token : tokens) (out += token) += '\0';
    return out;
}

// One lookup of all the words answers what the term presence rule answers
// for any one of them, over plain tokens and over a corpus file's name tokens.
TEST(WordsByFirstByte, AnyInAgreesWithTermPresence) {
    const struct {
        const char* name;
        Views words;
        Views tokens;
        std::string_view raw;
        bool spaceless;
    } rows[] = {
        {"prefix of a later token", {"zeta", "invoice"}, {"tax", "invoices"}, "tax invoices", false},
        {"inside a token only", {"voice"}, {"invoice"}, "invoice", false},
        {"longer than the token", {"invoices"}, {"invoice"}, "invoice", false},
        {"same first byte, second word matches", {"rex", "report"}, {"reports"}, "reports", false},
        {"non-ASCII first byte", {"\xC3\xA9t\xC3\xA9"}, {"\xC3\xA9t\xC3\xA9s"}, "\xC3\xA9t\xC3\xA9s", false},
        {"empty word with tokens", {""}, {"any"}, "any", false},
        {"empty word without tokens", {""}, {}, "", false},
        {"no words", {}, {"any"}, "any", false},
        {"no tokens", {"any"}, {}, "any", false},
        {"spaceless in the raw text", {"\xE4\xBA\xAC"}, {}, "\xE6\x9D\xB1\xE4\xBA\xAC", true},
        {"spaceless absent", {"\xE5\xA4\xA7"}, {"\xE5\xA4\xA7"}, "\xE6\x9D\xB1\xE4\xBA\xAC", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool expected = std::any_of(row.words.begin(), row.words.end(), [&](std::string_view word) {
            return Retriever::contains(word, row.tokens, row.raw, row.spaceless);
        });
        const WordsByFirstByte words(row.words);
        EXPECT_EQ(words.anyIn(row.tokens, row.raw, row.spaceless), expected);
        const std::string names = joined(row.tokens);
        EXPECT_EQ(words.anyIn(Retriever::NameTokens(names), row.raw, row.spaceless), expected);
    }
}

// The words of a path made from its folder's are the words of the whole path,
// in the same order, each once.
TEST(CandidateScoring, PathWordsFromTheFolderAreThePathWords) {
    const std::string paths[] = {
        "/home/user/TaxReturn/tax_return-2024.pdf",
        "/home/user/My Notes/notes.v2/notes.md",
        "/srv/XMLParser/xml_parser.cpp",
        "/a/b/",
        "/report.txt",
        "report.txt",
        "",
        "/home/user/data.backup/ÉtéCafé/café-Été.txt",
        "/docs//notes/notes.notes",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::vector<std::string> folder = Symbols::pathWords(CandidateScoring::folderOf(path));
        EXPECT_EQ(CandidateScoring::pathWords(folder, path), Symbols::pathWords(path));
    }
}

}  // namespace
}  // namespace quarn
