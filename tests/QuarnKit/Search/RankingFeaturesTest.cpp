#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

using Views = std::vector<std::string_view>;

TEST(RankingFeatures, Tokenize) {
    std::string text = "alpha-beta  gamma_1 x2";
    EXPECT_EQ(Retriever::tokenize(text, 10), (Views{"alpha", "beta", "gamma", "1", "x2"}));
    EXPECT_EQ(Retriever::tokenize(text, 2), (Views{"alpha", "beta"}));
    EXPECT_TRUE(Retriever::tokenize(text, 0).empty());
    // Devanagari and Thai vowel signs belong to their letters.
    std::string hindi = "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xA4\xE0\xA4\xBE\xE0\xA4\xAC \xE0\xB8\x81\xE0\xB8\xB4\xE0\xB8\x99";
    EXPECT_EQ(Retriever::tokenize(hindi, 10).size(), 2u);
    EXPECT_EQ(Retriever::tokenize("caf\xC3\xA9, na\xC3\xAFve", 10), (Views{"caf\xC3\xA9", "na\xC3\xAFve"}));
}

// An ASCII text is split on its bytes; the same text followed by a non-ASCII
// word goes through the character walk and must split the same way before it.
TEST(RankingFeatures, TokenizeSplitsASCIILikeAnyText) {
    const struct {
        std::string text;
        int limit;
    } cases[] = {
        {"alpha-beta  gamma_1 x2", 10},  {"alpha-beta  gamma_1 x2", 3}, {"  leading and trailing  ", 10},
        {"crlf\r\nline\rcr\nlf", 10},  {"Mixed CASE 42x 3.14", 10},    {"!@#$%^&*()", 10},
        {"", 10},                        {"tab\tand\x01control\x7f", 10}, {"one", 1},
    };
    for (const auto& c : cases) {
        const Views ascii = Retriever::tokenize(c.text, c.limit);
        const std::string longer = c.text + " \xC3\xA9t\xC3\xA9";
        Views walked = Retriever::tokenize(longer, c.limit);
        if (!walked.empty() && walked.back() == "\xC3\xA9t\xC3\xA9") walked.pop_back();
        ASSERT_EQ(ascii, walked) << c.text;
        for (std::size_t i = 0; i < ascii.size(); ++i)
            EXPECT_EQ(ascii[i].data() - c.text.data(), walked[i].data() - longer.data()) << c.text;
    }
}

TEST(RankingFeatures, ProximityBoost) {
    auto tokensWith = [](std::vector<std::pair<std::size_t, std::string_view>> placed) {
        Views tokens(600, "filler");
        for (auto [at, word] : placed) tokens[at] = word;
        return tokens;
    };
    std::vector<std::string> terms{"budget", "review"};
    struct Row {
        const char* name;
        Views tokens;
        double factor;
    } rows[] = {
        {"span 37", tokensWith({{3, "budget"}, {40, "review"}}), 1.2},
        {"span 2", tokensWith({{3, "budget"}, {5, "reviews"}}), 1.6},
        {"span 497", tokensWith({{3, "budget"}, {500, "review"}}), 0.45},
        {"span 200", tokensWith({{3, "budget"}, {203, "review"}}), 0.8},
        {"moving window", tokensWith({{3, "budget"}, {90, "budget"}, {88, "review"}}), 1.6},
        {"one term only", tokensWith({{3, "budget"}}), 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(Retriever::proximityBoost(row.tokens, terms, false, ""), row.factor);
    }
    EXPECT_DOUBLE_EQ(Retriever::proximityBoost(tokensWith({{3, "budget"}, {500, "review"}}), terms, true, ""), 1.0);
    EXPECT_DOUBLE_EQ(Retriever::proximityBoost({}, terms, false, ""), 1.0);
}

TEST(RankingFeatures, KindWeightAndGeneratedPenalty) {
    struct Row {
        const char* name;
        const char* uttype;
        bool boostCode;
        bool repositoryDoc;
        double weight;
    } rows[] = {
        {"main.swift", "", false, false, 0.2}, {"main.swift", "", true, false, 1.0},
        {"notes.md", "", false, false, 1.0},   {"notes.md", "", false, true, 0.3},
        {"notes.md", "", true, false, 0.4},    {"logo.svg", "", false, false, 0.2},
        {"photo.webp", "public.image", false, false, 1.0}, {"photo.webp", "", false, false, 0.6},
        {"data.bin", "public.data", false, false, 0.6},    {"deck.pptx", "", false, false, 1.0},
        {"x.doc2", "com.microsoft.word.doc", false, false, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.uttype);
        EXPECT_DOUBLE_EQ(Retriever::kindWeight(row.name, row.uttype, row.boostCode, row.repositoryDoc), row.weight);
    }
    EXPECT_DOUBLE_EQ(Retriever::generatedPenalty("/p/app.min.js", "app.min.js"), 0.15);
    EXPECT_DOUBLE_EQ(Retriever::generatedPenalty("/p/node_modules/x/a.js", "a.js"), 0.15);
    EXPECT_DOUBLE_EQ(Retriever::generatedPenalty("/p/Build/a.c", "a.c"), 1.0);
    EXPECT_DOUBLE_EQ(Retriever::generatedPenalty("/p/build/a.c", "a.c"), 0.15);
}

TEST(RankingFeatures, Reason) {
    EXPECT_EQ(Retriever::reason({1, 2}, {2}, 2), "semantic + keyword");
    EXPECT_EQ(Retriever::reason({1}, {2}, 2), "keyword");
    EXPECT_EQ(Retriever::reason({2}, {}, 2), "semantic");
    EXPECT_EQ(Retriever::reason({}, {}, 2), "related passage");
}

TEST(RankingFeatures, Snippet) {
    std::string text = std::string(500, 'x') + "match" + std::string(495, 'y');
    std::string s = Retriever::snippet(text, "", {"match"}, 160);
    EXPECT_EQ(s, "\u2026" + std::string(60, 'x') + "match" + std::string(100, 'y') + "\u2026");
    std::string early = std::string(10, 'a') + " Match " + std::string(200, 'b');
    EXPECT_EQ(Retriever::snippet(early, "", {"match"}, 160), std::string(10, 'a') + " Match\u2026");
    std::string hundred(100, 'q');
    EXPECT_EQ(Retriever::snippet(hundred, "zz", {}, 160), hundred);
    EXPECT_EQ(Retriever::snippet(std::string(200, 'q'), "", {}, 160), std::string(160, 'q') + "\u2026");
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// An excerpt begins and ends at the edge of a word, between two characters
// of a spaceless script, or where a run without either is too long to
// keep whole; "…" stands only where text is left out.
TEST(RankingFeatures, SnippetCutsNoWordAndMarksOnlyWhatItLeavesOut) {
    const std::string filler = "the spring season brings the garden back with tulips and daffodils along the wall ";
    const std::string ja = "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x83\xA1\xE3\x83\xA2";  // 今日は会議メモ
    const std::string library = "\xE5\x9B\xB3\xE6\x9B\xB8\xE9\xA4\xA8";  // 図書館
    struct Row {
        const char* name;
        std::string text;
        std::string term;
        std::string expected;  // the whole snippet, or empty to test its edges only
        bool lead;
        bool trail;
    };
    const std::string outline =
        "sensor_01.cpp in weatherlog/src/sensors \xE2\x80\x94 weatherlog src sensors sensor 01 cpp\n"
        "namespace weatherlog\nstruct Reading\nfunction readHumidity \xE2\x80\x94 read humidity\n"
        "function readTemperature \xE2\x80\x94 read temperature";
    for (const Row& row : {
             Row{"a short file is shown whole", "The quagmirelle hums.\n", "quagmirelle", "The quagmirelle hums.", false,
                 false},
             Row{"a match at the start", "Quagmirelle " + filler + filler + filler, "quagmirelle", "", false, true},
             Row{"a match at the end", filler + filler + filler + "quagmirelle", "quagmirelle", "", true, false},
             Row{"a code outline", outline, "humidity", "", true, false},
             Row{"Japanese text", repeated(ja, 10) + library + repeated(ja, 16), library, "", true, true},
         }) {
        SCOPED_TRACE(row.name);
        const std::string snippet = Retriever::snippet(row.text, "", {row.term}, 160);
        if (!row.expected.empty()) {
            EXPECT_EQ(snippet, row.expected);
        }
        const std::string mark = "\u2026";
        EXPECT_EQ(snippet.starts_with(mark), row.lead) << snippet;
        EXPECT_EQ(snippet.ends_with(mark), row.trail) << snippet;
        std::string inner = snippet.substr(row.lead ? mark.size() : 0);
        if (row.trail) inner.resize(inner.size() - mark.size());
        std::string flat = row.text;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        const std::size_t at = flat.find(inner);
        ASSERT_NE(at, std::string::npos) << inner;
        // Latin letters on both sides of an edge would be a word cut in two.
        auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
        const std::size_t end = at + inner.size();
        EXPECT_FALSE(at > 0 && letter(flat[at - 1]) && letter(flat[at])) << inner;
        EXPECT_FALSE(end < flat.size() && letter(flat[end - 1]) && letter(flat[end])) << inner;
        EXPECT_NE(Text::lowercased(inner).find(Text::lowercased(row.term)), std::string::npos);
    }
}

// A snippet centred on letters inside another word: "steroids" showed
// "…corticosteroids…" and "sonic boom" "…supersonic bomber…", where ranking
// counts a query word only where it begins a word of the text.
TEST(RankingFeatures, SnippetCentresOnAWordThatBeginsWithTheTerm) {
    const std::string filler = repeated("the spring season brings the garden back with tulips along the wall ", 3);
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> terms;
        std::string shown;   // in the snippet
        std::string hidden;  // not in it
    };
    for (const Row& row : {
             Row{"a later word start wins over an earlier inner match",
                 "The supersonic bomber flew. " + filler + "A sonic boom followed.", {"sonic", "boom"}, "sonic boom",
                 "supersonic"},
             Row{"another term's word start wins over the longest term's inner match",
                 "corticosteroids " + filler + "the dose was low", {"steroids", "dose"}, "dose", "corticosteroids"},
             Row{"an inner match when no term begins a word", filler + "corticosteroids help", {"steroids"},
                 "corticosteroids", "daffodils"},
             Row{"a word start after a spaceless script", filler + "\xE6\x9D\xB1\xE4\xBA\xACtokyo", {"tokyo"},
                 "tokyo", "daffodils"},
         }) {
        SCOPED_TRACE(row.name);
        const std::string snippet = Retriever::snippet(row.text, "", row.terms, 160);
        EXPECT_NE(snippet.find(row.shown), std::string::npos) << snippet;
        EXPECT_EQ(snippet.find(row.hidden), std::string::npos) << snippet;
    }
}

// A cut with no clean edge in reach fell inside an emoji sequence (a family
// shown as its last two members) or between a flag's halves, which paired
// every flag after it wrongly; and a passage without a match could end
// "word …". Cuts keep every visible character whole, and no space stands
// before the mark.
TEST(RankingFeatures, SnippetCutsKeepEveryVisibleCharacterWhole) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // France: two regional indicators
    const std::string accent = "e\xCC\x81\xCC\xA3";                     // e with two combining marks
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> terms;
    };
    for (const Row& row : {
             Row{"families around a match", repeated(family, 90) + " match " + repeated(family, 150), {"match"}},
             Row{"flags around a match", repeated(flag, 90) + " match " + repeated(flag, 150), {"match"}},
             Row{"marks around a match", repeated(accent, 90) + "match" + repeated(accent, 150), {"match"}},
             Row{"families without a match", repeated(family, 200), {"absent"}},
             Row{"flags without a match", repeated(flag, 200), {"absent"}},
         }) {
        SCOPED_TRACE(row.name);
        const std::string snippet = Retriever::snippet(row.text, "", row.terms, 160);
        const std::string mark = "\u2026";
        std::string inner = snippet;
        if (inner.starts_with(mark)) inner.erase(0, mark.size());
        if (inner.ends_with(mark)) inner.resize(inner.size() - mark.size());
        ASSERT_FALSE(inner.empty());
        const std::size_t at = row.text.find(inner);
        ASSERT_NE(at, std::string::npos);
        std::vector<std::size_t> edges = Text::characterEnds(row.text);
        edges.insert(edges.begin(), 0);
        EXPECT_TRUE(std::binary_search(edges.begin(), edges.end(), at)) << "begins inside a character";
        EXPECT_TRUE(std::binary_search(edges.begin(), edges.end(), at + inner.size())) << "ends inside a character";
    }
    EXPECT_EQ(Retriever::snippet(repeated("abcd ", 50), "", {"absent"}, 160), repeated("abcd ", 31) + "abcd\u2026");
}

// Offsets map back to the original text per character, through accents,
// CJK and combining marks.
TEST(RankingFeatures, SnippetOnAccentedAndWideText) {
    EXPECT_EQ(Retriever::snippet("Le Caf\xC3\xA9 ouvre\nle matin", "", {"cafe"}, 160),
              "Le Caf\xC3\xA9 ouvre le matin");
    EXPECT_EQ(Retriever::snippet("e\xCC\x81t\xC3\xA9 chaud", "", {"ete"}, 160),
              "e\xCC\x81t\xC3\xA9 chaud");
    std::string cjk = "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xA7\xE3\x81\x99";
    EXPECT_EQ(Retriever::snippet(cjk, "", {"\xE4\xBC\x9A\xE8\xAD\xB0"}, 160), cjk);
    // Width is not folded: a full-width word does not match its plain form.
    EXPECT_EQ(Retriever::snippet("\xEF\xBC\xA1\xEF\xBC\xA2", "", {"ab"}, 160), "\xEF\xBC\xA1\xEF\xBC\xA2");
    // Without terms the query's words are the needles.
    EXPECT_EQ(Retriever::snippet("one TWO three", "two!", {}, 160), "one TWO three");
}

// The match a row keeps in view: the earliest of the words, by bytes of the
// original text, through folds that change a character's length.
TEST(RankingFeatures, FirstMatch) {
    using Span = std::optional<std::pair<std::size_t, std::size_t>>;
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> words;
        Span span;
    };
    for (const Row& row : {
             Row{"earliest word wins", "book the train tickets", {"tickets", "train"}, Span{{9, 14}}},
             Row{"longer at one place", "trainee", {"train", "trainee"}, Span{{0, 7}}},
             Row{"accent folded", "Le Caf\xC3\xA9 ouvre", {"cafe"}, Span{{3, 8}}},
             Row{"combining mark", "e\xCC\x81t\xC3\xA9", {"ete"}, Span{{0, 6}}},
             Row{"a word start beats an earlier inner match", "supersonic sonic", {"sonic"}, Span{{11, 16}}},
             Row{"inside a word when it begins none", "supersonic", {"sonic"}, Span{{5, 10}}},
             Row{"no word", "nothing here", {"absent", ""}, Span{}},
             Row{"no words", "nothing here", {}, Span{}},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Retriever::firstMatch(row.text, row.words), row.span);
    }
}

}  // namespace
}  // namespace quarn
