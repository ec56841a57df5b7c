/*
 * Checks the word neighbours read from a thesaurus, which is a pair of files: an index of byte
 * offsets and the data they point into. writeThesaurus writes one fixed pair, writeEntries builds
 * a pair from given entries, encoding and line end, and the damage test writes its broken pairs
 * directly. Both files have to be in the directory before makeWordEmbedding opens them by language
 * code. One test reads the raw fields through Thesaurus instead, and one uses the installed
 * English thesaurus.
 */
#include "Platform/WordEmbedding/WordEmbedding.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "Platform/WordEmbedding/Thesaurus.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// A thesaurus in MyThes' v2 layout, written by the test.
void writeThesaurus(const test::TempDir& dir) {
    const std::string data =
        "UTF-8\n"
        "budget|2\n"
        "(noun)|budget|plan (generic term)|allocation|financial plan\n"
        "(verb)|budget|estimate|allocation\n"
        "cost|1\n"
        "(noun)|price|expense\n";
    dir.write("th_xx_XX_v2.dat", data);
    // The index: encoding, entry count, then word|byte offset of its entry.
    std::string index = "UTF-8\n2\n";
    // The offsets are searched for in the finished text, so they follow edits to it: "UTF-8\n"
    // fills bytes 0 to 5, which puts this entry at 6. If a count in the data changes, the searched
    // text must change too, or find() gives npos and the index a useless offset.
    index += "budget|" + std::to_string(data.find("budget|2")) + "\n";
    index += "cost|" + std::to_string(data.find("cost|1")) + "\n";
    dir.write("th_xx_XX_v2.idx", index);
}

TEST(WordEmbedding, NeighboursFromAThesaurus) {
    test::TempDir dir;
    writeThesaurus(dir);
    // The code "xx" has to lead to the files named th_xx_XX_v2.
    auto embedding = makeWordEmbedding("xx", dir.path());
    ASSERT_NE(embedding, nullptr);
    auto budget = embedding->neighbours("budget", 8);
    std::vector<std::string> words;
    for (const auto& n : budget) words.push_back(n.word);
    // The word itself, annotations and phrases are left out; repeats count once.
    EXPECT_EQ(words, (std::vector<std::string>{"plan", "allocation", "estimate"}));
    for (const auto& n : budget) {
        EXPECT_GT(n.distance, 0);
        EXPECT_LT(n.distance, 1);
    }
    // plan comes from the first meaning and estimate from the second, so the earlier word has to
    // be the nearer one.
    EXPECT_LT(budget[0].distance, budget[2].distance);
    // The second argument caps the result: three words qualify, one comes back.
    EXPECT_EQ(embedding->neighbours("budget", 1).size(), 1u);
    EXPECT_TRUE(embedding->neighbours("unknown", 8).empty());
    EXPECT_TRUE(embedding->neighbours("", 8).empty());
}

TEST(WordEmbedding, MissingLanguageIsNull) {
    test::TempDir dir;
    writeThesaurus(dir);
    EXPECT_EQ(makeWordEmbedding("zz", dir.path()), nullptr);
    // A code that would step out of the directory gives null just like an unknown one.
    EXPECT_EQ(makeWordEmbedding("../x", dir.path()), nullptr);
    EXPECT_EQ(makeWordEmbedding("", dir.path()), nullptr);
}

TEST(WordEmbedding, InstalledEnglishThesaurus) {
    auto english = makeWordEmbedding("en");
    if (english == nullptr) GTEST_SKIP() << "mythes-en-us is not installed";
    EXPECT_FALSE(english->neighbours("budget", 8).empty());
}

// A thesaurus th_xx_XX_v2 from data entries ("word|count" and its meaning
// lines), indexed in the order given, with `lineEnd` ending every line.
void writeEntries(const test::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::string& encoding = "UTF-8", const std::string& lineEnd = "\n") {
    // Entries are written with plain "\n" in the tests; this swaps in the wanted line end before
    // anything is measured or stored.
    auto ended = [&](const std::string& lines) {
        std::string out;
        for (char ch : lines) {
            if (ch == '\n') {
                out += lineEnd;
            } else {
                out += ch;
            }
        }
        return out;
    };
    std::string data = ended(encoding + "\n");
    std::string index = ended(encoding + "\n" + std::to_string(entries.size()) + "\n");
    for (const auto& [word, entry] : entries) {
        // The offset is taken before the entry is appended, so it is the position of the entry's
        // first byte. It counts converted line ends: after "UTF-8\r\n" the first entry is at 7,
        // after "UTF-8\n" at 6. Swapping these two steps would make each offset point past its
        // entry.
        index += ended(word + "|" + std::to_string(data.size()) + "\n");
        data += ended(entry);
    }
    dir.write("th_xx_XX_v2.dat", data);
    dir.write("th_xx_XX_v2.idx", index);
}

std::vector<std::string> wordsOf(const std::vector<WordNeighbour>& neighbours) {
    std::vector<std::string> words;
    for (const auto& n : neighbours) words.push_back(n.word);
    return words;
}

TEST(WordEmbedding, ReadsWhatMyThesReads) {
    struct Case {
        const char* name;
        // Raw bytes in the case's encoding, unlike `word` and `expected`, which are UTF-8. The
        // ISO8859-1 case therefore needs a conversion both ways: the query to find the entry, the
        // synonyms to be returned.
        std::vector<std::pair<std::string, std::string>> entries;
        std::string encoding;
        std::string lineEnd;
        std::string word;  // UTF-8
        std::vector<std::string> expected;
    };
    // With five index entries the middle position is 2 (from 0), which holds the second "b". In
    // the empty-field case the repeated rest of the line is reported once, as repeats are
    // elsewhere.
    const std::vector<Case> cases = {
        {"CRLF line ends", {{"cost", "cost|1\n(noun)|price|expense\n"}}, "UTF-8", "\r\n", "cost", {"price", "expense"}},
        // MyThes' binary search meets the middle one of three "b" first.
        {"duplicated index word",
         {{"a", "a|1\n(x)|one\n"},
          {"b", "b|1\n(x)|first\n"},
          {"b", "b|1\n(x)|second\n"},
          {"b", "b|1\n(x)|third\n"},
          {"c", "c|1\n(x)|two\n"}},
         "UTF-8", "\n", "b", {"second"}},
        {"ISO8859-1 thesaurus",
         {{"a\xf1o", "a\xf1o|1\n(sust.)|\xe9poca|a\xf1o|curso\n"}},
         "ISO8859-1", "\n", "a\u00f1o", {"\u00e9poca", "curso"}},
        // An empty field stands for the whole rest of the line, every time.
        {"empty field", {{"q", "q|1\n(x)|alpha||beta|alpha\n"}}, "UTF-8", "\n", "q", {"alpha", "|beta|alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEntries(dir, c.entries, c.encoding, c.lineEnd);
        auto embedding = makeWordEmbedding("xx", dir.path());
        ASSERT_NE(embedding, nullptr);
        EXPECT_EQ(wordsOf(embedding->neighbours(c.word, 8)), c.expected);
    }
}

TEST(WordEmbedding, ThesaurusSplitsMeaningsAsMyThes) {
    test::TempDir dir;
    writeEntries(dir, {{"q", "q|5\n(x)|alpha||beta|gamma\n(x)||y\nno part of speech\n(x)|\n(x)|a|\n"}});
    auto thesaurus = Thesaurus::open(dir.path() / "th_xx_XX_v2.idx", dir.path() / "th_xx_XX_v2.dat");
    ASSERT_TRUE(thesaurus.has_value());
    // A line yields as many synonyms as it has bars. "(x)|alpha||beta|gamma" has four: alpha is
    // read, then the rest starts with a bar, and the three remaining reads each give
    // "|beta|gamma". A line without a bar becomes the single synonym of a meaning whose part of
    // speech is empty.
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> expected = {
        {"(x)", {"alpha", "|beta|gamma", "|beta|gamma", "|beta|gamma"}},
        {"(x)", {"|y", "|y"}},
        {"", {"no part of speech"}},
        {"(x)", {""}},
        {"(x)", {"a", ""}},
    };
    auto meanings = thesaurus->lookup("q");
    ASSERT_EQ(meanings.size(), expected.size());
    for (std::size_t m = 0; m < expected.size(); ++m) {
        EXPECT_EQ(meanings[m].partOfSpeech, expected[m].first) << m;
        EXPECT_EQ(meanings[m].synonyms, expected[m].second) << m;
    }
    // The word is matched as given; a trailing space is not trimmed.
    EXPECT_TRUE(thesaurus->lookup("q ").empty());
    // The explicit length 3 keeps the zero byte and the x in the string, so the lookup itself has
    // to stop at the zero byte and find "q".
    EXPECT_EQ(thesaurus->lookup(std::string("q\0x", 3)).size(), expected.size());  // a C string's word
}

TEST(WordEmbedding, DamagedThesaurusGivesNothing) {
    const std::string whole = "UTF-8\nbudget|1\n(noun)|plan\n";
    struct Case {
        const char* name;
        std::string index;
        std::string data;
        bool opens;  // false: makeWordEmbedding gives nullptr
    };
    // Opening depends on the index having a usable count and entries. Bad offsets and bad data
    // show only at lookup, which then gives nothing, not even the intact meanings: the truncated
    // data promises three and holds one. Offset 6 is the first byte after "UTF-8\n"; `whole` is 27
    // bytes long, so 27 is just past its last byte.
    const std::vector<Case> cases = {
        {"offset past the data", "UTF-8\n1\nbudget|4000\n", whole, true},
        {"offset at the end", "UTF-8\n1\nbudget|" + std::to_string(whole.size()) + "\n", whole, true},
        {"truncated data", "UTF-8\n1\nbudget|6\n", "UTF-8\nbudget|3\n(noun)|plan\n", true},
        {"data cut inside the count line", "UTF-8\n1\nbudget|6\n", "UTF-8\nbudg", true},
        {"count line garbage", "UTF-8\n1\nbudget|6\n", "UTF-8\nbudget|x1\n(noun)|plan\n", true},
        {"negative count", "UTF-8\n1\nbudget|6\n", "UTF-8\nbudget|-1\n(noun)|plan\n", true},
        {"count beyond int", "UTF-8\n1\nbudget|6\n", "UTF-8\nbudget|99999999999999999999\n(noun)|plan\n", true},
        {"empty data", "UTF-8\n1\nbudget|6\n", "", true},
        {"index count 0", "UTF-8\n0\nbudget|6\n", whole, false},
        {"index count garbage", "UTF-8\nmany\nbudget|6\n", whole, false},
        {"index without entries", "UTF-8\n1\n\nbudget|6\n", whole, false},
        {"empty index", "", whole, false},
        {"binary index", std::string("\0\xff|\n\0", 5), whole, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        dir.write("th_xx_XX_v2.idx", c.index);
        dir.write("th_xx_XX_v2.dat", c.data);
        auto embedding = makeWordEmbedding("xx", dir.path());
        EXPECT_EQ(embedding != nullptr, c.opens);
        if (embedding) {
            EXPECT_TRUE(embedding->neighbours("budget", 8).empty());
        }
    }
}

}  // namespace
}  // namespace quarn
