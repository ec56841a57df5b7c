#include "QuarnKit/Search/Retriever.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "QuarnKit/Index/VectorSnapshot.hpp"
#include "support/FileAge.hpp"
#include "support/ProcessMaps.hpp"
#include "support/TestIndex.hpp"
#include "support/VectorRows.hpp"

namespace quarn {
namespace {

constexpr double kOld = 1'600'000'000;              // far more than 90 days before kNow
constexpr double kNow = 1'700'000'000;

// Answers queries from a table; any other text has no vector.
class TableEmbedder final : public TextEmbedding {
public:
    std::map<std::string, EmbeddingVector> answers;

    std::optional<EmbeddingVector> embed(std::string_view text, const std::optional<std::string>&) override {
        auto it = answers.find(std::string(text));
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
    int dimension() const override { return 2; }
};

class ListEmbedding final : public WordEmbedding {
public:
    std::map<std::string, std::vector<WordNeighbour>> table;
    std::vector<WordNeighbour> neighbours(std::string_view word, int maxCount) override {
        auto it = table.find(std::string(word));
        if (it == table.end()) return {};
        std::vector<WordNeighbour> out = it->second;
        if (static_cast<int>(out.size()) > maxCount) out.resize(maxCount);
        return out;
    }
};

struct Fixture {
    test::TestIndex index;
    std::shared_ptr<TableEmbedder> embedder = std::make_shared<TableEmbedder>();
    std::shared_ptr<ListEmbedding> words = std::make_shared<ListEmbedding>();

    Retriever retriever() {
        Retriever::Environment environment{[] { return kNow; },
                                           [words = words](const std::string&) { return words; }};
        return Retriever(index.store(), embedder, nullptr, environment);
    }
};

std::vector<std::string> names(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.name);
    return out;
}

// A chunk first in both lists fuses to 2/61; one only in the vector list at
// rank 2, without any query word, yields no result.
TEST(Retriever, FusionAndEvidence) {
    Fixture f;
    auto one = f.index.addFile({.path = "/docs/one.txt", .modifiedAt = kOld});
    auto two = f.index.addFile({.path = "/docs/two.txt", .modifiedAt = kOld});
    f.index.addChunk(one, "alpha report", "body", std::vector<float>{1, 0});
    f.index.addChunk(two, "beta notes", "body", std::vector<float>{0, 1});
    f.embedder->answers["alpha"] = {{1, 0}, "test"};
    auto retriever = f.retriever();
    auto [results, diagnostics] = retriever.searchSync("alpha", 25);
    ASSERT_EQ(names(results), (std::vector<std::string>{"one.txt"}));
    EXPECT_NEAR(results[0].score, 2.0 / 61, 1e-12);
    EXPECT_EQ(results[0].reason, "semantic + keyword");
    EXPECT_EQ(results[0].matchedTerms, (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(diagnostics.vectorHits, 2);
    EXPECT_EQ(diagnostics.lexicalHits, 1);
    EXPECT_EQ(diagnostics.spacesSearched, (std::vector<std::string>{"test"}));
    EXPECT_FLOAT_EQ(diagnostics.topCosine, 1.0f);
    EXPECT_EQ(diagnostics.lexicalEvidence, 1);
    EXPECT_EQ(diagnostics.parsedQuery, "alpha");
}

// One factor of the chain at a time, against the plain 1/61 of a file found
// first by full-text search alone.
TEST(Retriever, MultiplierChain) {
    struct Row {
        const char* name;
        test::TestIndex::File file;
        const char* source;
        const char* enrichedType;
        std::optional<Retriever::Parsed> parsed;
        double factor;
    } rows[] = {
        {"plain", {.path = "/d/plain.txt", .modifiedAt = kOld}, "body", nullptr, std::nullopt, 1.0},
        {"recent", {.path = "/d/plain.txt", .modifiedAt = kNow - 86400}, "body", nullptr, std::nullopt, 1.1},
        {"generated", {.path = "/d/node_modules/plain.txt", .modifiedAt = kOld}, "body", nullptr, std::nullopt, 0.15},
        {"localised", {.path = "/d/en.lproj/plain.txt", .modifiedAt = kOld}, "body", nullptr, std::nullopt, 0.5},
        {"outline", {.path = "/d/plain.txt", .modifiedAt = kOld}, "symbols", nullptr, std::nullopt, 1.3},
        {"wanted type", {.path = "/d/plain.txt", .modifiedAt = kOld}, "body", "Invoice",
         Retriever::Parsed{"alpha", "invoice"}, 1.5},
        {"other kind", {.path = "/d/plain.bin", .uttype = "public.data", .modifiedAt = kOld}, "body", nullptr,
         std::nullopt, 0.6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        auto id = f.index.addFile(row.file);
        f.index.addChunk(id, "the alpha paragraph", row.source);
        if (row.enrichedType) f.index.addEnrichment(id, "", row.enrichedType);
        auto retriever = f.retriever();
        auto outcome = retriever.searchSync("alpha", 25, false, row.parsed);
        ASSERT_EQ(outcome.results.size(), 1u);
        EXPECT_NEAR(outcome.results[0].score, row.factor / 61, 1e-12);
    }
}

// Scoring stops once no candidate left can reach the returned list, but a
// copy of a returned file is still scored, however weak: its path belongs to
// the returned result's copies.
TEST(Retriever, ScoringStopsOnceTheListIsSettledButStillMergesCopies) {
    Fixture f;
    std::string filler;
    for (int i = 0; i < 200; ++i) filler += " word" + std::to_string(i);
    // Shorter texts rank higher by bm25: doc0 first, the copy of doc0 last.
    for (int i = 0; i < 150; ++i) {
        auto id = f.index.addFile({.path = "/f" + std::to_string(i) + "/doc" + std::to_string(i) + ".txt",
                                   .modifiedAt = kOld});
        f.index.addChunk(id, "budget" + filler.substr(0, static_cast<std::size_t>(i) * 6));
    }
    auto copy = f.index.addFile({.path = "/copy/doc0.txt", .modifiedAt = kOld});
    f.index.addChunk(copy, "budget" + filler);
    auto every = f.retriever();
    every.setScoresEveryCandidate(true);
    auto bounded = f.retriever();
    const Retriever::Outcome all = every.searchSync("budget", 3);
    const Retriever::Outcome some = bounded.searchSync("budget", 3);
    ASSERT_EQ(names(all.results), (std::vector<std::string>{"doc0.txt", "doc1.txt", "doc2.txt"}));
    ASSERT_EQ(names(some.results), names(all.results));
    for (std::size_t i = 0; i < all.results.size(); ++i) {
        EXPECT_EQ(some.results[i].score, all.results[i].score);
        EXPECT_EQ(some.results[i].duplicatePaths, all.results[i].duplicatePaths);
    }
    EXPECT_EQ(some.results[0].duplicatePaths, (std::vector<std::string>{"/copy/doc0.txt"}));
    EXPECT_EQ(all.diagnostics.lexicalEvidence, 151);
    EXPECT_LT(some.diagnostics.lexicalEvidence, 151);
}

// The term presence rule read on the bytes of ASCII passages agrees with the
// rule on folded words: a word's start in any case, not its inside; the
// other passages go the long way.
TEST(Retriever, EvidenceInASCIIPassagesIsAWordStartInAnyCase) {
    Fixture f;
    const struct {
        const char* name;
        const char* text;
        bool found;
    } rows[] = {
        {"capitals.txt", "BUDGETS rose", true},   {"inside.txt", "the xbudget line", false},
        {"hyphen.txt", "over-budget plans", true}, {"accent.txt", "café budget", true},
        {"crlf.txt", "line\r\nbudget", true},      {"nothing.txt", "only other words", false},
    };
    for (const auto& row : rows) {
        const auto id = f.index.addFile({.path = std::string("/d/") + row.name, .modifiedAt = kOld});
        f.index.addChunk(id, row.text, "body", std::vector<float>{1, 0});
    }
    f.embedder->answers["budget"] = {{1, 0}, "test"};
    auto retriever = f.retriever();
    auto [results, diagnostics] = retriever.searchSync("budget", 25);
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        if (row.found) expected.push_back(row.name);
    }
    std::vector<std::string> found = names(results);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(diagnostics.vectorHits, 6);
}

TEST(Retriever, NameCandidatesAndTheirScore) {
    Fixture f;
    f.index.addFile({.path = "/d/alpha-notes.md", .modifiedAt = kOld});
    auto retriever = f.retriever();
    auto [results, diagnostics] = retriever.searchSync("alpha", 25);
    ASSERT_EQ(results.size(), 1u);
    // 1/70, name share 1 (x 2.2), the name holds the query (x 1.4).
    EXPECT_NEAR(results[0].score, 1.0 / 70 * 2.2 * 1.4, 1e-12);
    EXPECT_EQ(results[0].reason, "filename");
    EXPECT_EQ(results[0].badge, (ResultBadge{"Name", ResultBadge::Kind::name}));
    EXPECT_TRUE(results[0].matchedName);
}

// Files without chunks can only match by name: a kind filter whose files have
// no text must still find them.
TEST(Retriever, FilteredSearchStillFindsFilesByName) {
    Fixture f;
    f.index.addFile({.path = "/p/sunset.jpg", .uttype = "public.jpeg", .modifiedAt = kOld});
    auto notes = f.index.addFile({.path = "/p/notes.txt", .modifiedAt = kOld});
    f.index.addChunk(notes, "sunset over the sea");
    auto retriever = f.retriever();
    EXPECT_EQ(names(retriever.searchSync("type:image sunset", 25).results), (std::vector<std::string>{"sunset.jpg"}));
    auto none = retriever.searchSync("type:pdf sunset", 25);
    EXPECT_TRUE(none.results.empty());
    EXPECT_EQ(none.diagnostics.filters, (std::vector<std::string>{"pdf"}));
    EXPECT_EQ(none.diagnostics.totalMS(), 0);
}

TEST(Retriever, ProjectSourceIsHiddenUnlessCodeIsAskedFor) {
    Fixture f;
    auto code = f.index.addFile({.path = "/home/u/app/Budget.swift", .uttype = "public.swift-source",
                                 .modifiedAt = kOld, .projectRoot = "/home/u/app"});
    f.index.addChunk(code, "func budget() {}");
    auto doc = f.index.addFile({.path = "/home/u/budget.txt", .modifiedAt = kOld});
    f.index.addChunk(doc, "the budget for next year");
    auto retriever = f.retriever();
    auto plain = retriever.searchSync("budget", 25);
    EXPECT_EQ(names(plain.results), (std::vector<std::string>{"budget.txt"}));
    EXPECT_EQ(plain.diagnostics.projectSourceHidden, 1);
    auto coded = retriever.searchSync("type:code budget", 25);
    EXPECT_EQ(names(coded.results), (std::vector<std::string>{"Budget.swift"}));
    EXPECT_EQ(coded.diagnostics.projectSourceHidden, 0);
}

// "3 code files hidden" stood under every query, matching or not, and a
// folder of nothing but code answered "No matches" although its code matched:
// the count is of the hidden files that hold the query's words.
TEST(Retriever, CountsTheHiddenProjectSourceThatMatches) {
    Fixture f;
    const std::pair<const char*, const char*> sources[] = {{"matrix.cpp", "class Grid { double cells[9]; };"},
                                                           {"solve.cpp", "// inverts the matrix in place"},
                                                           {"io.cpp", "reads numbers from a file"}};
    for (const auto& [name, text] : sources) {
        auto file = f.index.addFile({.path = std::string("/home/u/Projects/calc/") + name,
                                     .uttype = "public.c-plus-plus-source", .modifiedAt = kOld,
                                     .projectRoot = "/home/u/Projects/calc"});
        f.index.addChunk(file, text);
    }
    auto recipe = f.index.addFile({.path = "/home/u/Recipes/shakshuka.txt", .modifiedAt = kOld});
    f.index.addChunk(recipe, "shakshuka with eggs and a matrix of spices");
    auto retriever = f.retriever();
    struct Row {
        const char* query;
        std::size_t results;
        int hidden;
        int matching;
    };
    for (const Row& row : {
             Row{"shakshuka", 1, 3, 0},           // no code holds it
             Row{"matrix", 1, 3, 2},              // one by its name, one by its text
             Row{"in:Projects matrix", 0, 3, 2},  // every file there is hidden
             Row{"in:Recipes matrix", 1, 3, 0},   // the filter leaves the code out
             Row{"type:code matrix", 2, 0, 0},    // nothing is hidden
         }) {
        SCOPED_TRACE(row.query);
        const auto [results, diagnostics] = retriever.searchSync(row.query, 25);
        EXPECT_EQ(results.size(), row.results);
        EXPECT_EQ(diagnostics.projectSourceHidden, row.hidden);
        EXPECT_EQ(diagnostics.projectSourceMatching, row.matching);
    }
}

TEST(Retriever, BrowseListsNewestFirst) {
    Fixture f;
    for (int i = 0; i < 5; ++i) {
        f.index.addFile({.path = "/d/file" + std::to_string(i) + ".txt", .modifiedAt = kOld + i});
    }
    auto id = f.index.addFile({.path = "/d/photo.png", .uttype = "public.png", .modifiedAt = kOld + 10});
    f.index.addEnrichment(id, "Holiday", "photo");
    auto retriever = f.retriever();
    auto texts = retriever.searchSync("type:text", 3);
    EXPECT_EQ(names(texts.results), (std::vector<std::string>{"file4.txt", "file3.txt", "file2.txt"}));
    EXPECT_EQ(texts.results[0].reason, "recent");
    EXPECT_DOUBLE_EQ(texts.results[0].score, kOld + 4);
    EXPECT_EQ(texts.diagnostics.lexicalHits, 3);
    auto images = retriever.browse(QueryFilters::parse("is:photo"), 5);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].title, "Holiday");
    EXPECT_EQ(images[0].docType, "photo");
    EXPECT_TRUE(retriever.browse(QueryFilters::parse("type:pdf"), 5).empty());
}

// A listing made by filters alone searched for no words: no row says that
// typed words are in the file, and each badge's sentence holds for it.
TEST(Retriever, BrowseBadgesSayWhatPassedTheFilters) {
    Fixture f;
    struct Row {
        test::TestIndex::File file;
        const char* filters;
        ResultBadge badge;
        const char* explanation;
    };
    const std::vector<Row> rows{
        {{.path = "/d/holiday.jpg", .uttype = "public.jpeg"},
         "type:image",
         {"Photo", ResultBadge::Kind::photo, true},
         "A picture that matches your filters"},
        {{.path = "/d/scan.pdf", .uttype = "com.adobe.pdf", .ocrChars = 120},
         "type:pdf",
         {"Scanned", ResultBadge::Kind::scanned, true},
         "A scanned document that matches your filters"},
        {{.path = "/d/main.cpp", .uttype = "public.c-plus-plus-source"},
         "type:code",
         {"Code", ResultBadge::Kind::code, true},
         "Source code that matches your filters"},
        {{.path = "/d/report.pdf", .uttype = "com.adobe.pdf"},
         "type:pdf",
         {"Matches your filters", ResultBadge::Kind::text, true},
         "Listed because it matches your filters \u2014 no words were typed to search for"},
    };
    for (const Row& row : rows) f.index.addFile(row.file);
    auto retriever = f.retriever();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.path);
        const auto results = retriever.browse(QueryFilters::parse(row.filters), 25);
        const auto listed = std::find_if(results.begin(), results.end(),
                                         [&](const SearchResult& r) { return r.path == row.file.path; });
        ASSERT_NE(listed, results.end());
        EXPECT_EQ(listed->badge, row.badge);
        EXPECT_EQ(listed->badge.explanation(), row.explanation);
    }
}

// The corpus tests each folder once and each file on its kept extension; the
// answers are those of testing every file's path, name and type.
TEST(Retriever, CorpusFiltersAnswerAsEachFileIsTested) {
    Fixture f;
    const test::TestIndex::File files[] = {
        {.path = "/home/u/Work/Report.PDF", .uttype = "com.adobe.pdf"},
        {.path = "/home/u/work/sub/notes.md", .uttype = "net.daringfireball.markdown"},
        {.path = "/home/u/Straße/Été/photo.HEIC", .uttype = "public.heic"},
        {.path = "/home/u/STRASSE/a.txt"},
        {.path = "/home/u/code/Makefile", .uttype = "public.data"},
        {.path = "/home/u/code/main.swift", .uttype = "public.swift-source"},
        {.path = "/top.txt"},
        {.path = "/home/u/work/sub/notes.md.bak", .uttype = "public.data"},
    };
    for (const auto& file : files) f.index.addFile(file);
    auto retriever = f.retriever();
    const Retriever::Corpus& corpus = retriever.corpus();
    for (const char* query : {"in:work", "in:WORK/sub", "in:straße", "in:été", "in:/home", "in:u/c", "type:pdf",
                              "type:code", "type:image in:straße", "ext:md", "ext:bak in:sub", "type:text ext:txt",
                              "in:nowhere", "x"}) {
        SCOPED_TRACE(query);
        const QueryFilters filters = QueryFilters::parse(query);
        const std::vector<bool> passing = corpus.passing(filters);
        ASSERT_EQ(passing.size(), corpus.files.size());
        for (std::size_t i = 0; i < corpus.files.size(); ++i) {
            const Retriever::CorpusFile& file = corpus.files[i];
            EXPECT_EQ(passing[i], filters.matches(file.path, file.name, file.uttype)) << file.path;
        }
    }
}

// Query text never reaches FTS5 as syntax: every hostile query returns
// results or nothing, never an error.
TEST(Retriever, HostileQueries) {
    Fixture f;
    auto id = f.index.addFile({.path = "/d/a.txt", .modifiedAt = kOld});
    f.index.addChunk(id, "near the report, a \"quoted\" word");
    f.index.addChunk(id, "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0", "body", std::nullopt, "test", "Jpan");
    auto retriever = f.retriever();
    const std::string hostile[] = {
        "\"", "\"report", "report\"", "*", "report*", "NEAR(report word)", "-report", "report:word", "(((",
        "report) OR (", "AND OR NOT", std::string(10000, 'x'), "\xFF\xFE report \xED\xA0\x80", std::string("a\0b", 3),
        "\xE6\x9D\xB1\"\xE4\xBA\xAC", "col:report", "^report", "{report}",
    };
    for (const std::string& query : hostile) {
        SCOPED_TRACE(query.substr(0, 40));
        EXPECT_NO_THROW(retriever.searchSync(query, 25));
        EXPECT_NO_THROW(retriever.bm25(query, 10));
    }
    EXPECT_EQ(retriever.bm25("repo", 10).size(), 1u);     // the last word is a prefix
    EXPECT_TRUE(retriever.bm25("a ,", 10).empty());       // no piece of two characters
    EXPECT_EQ(retriever.bm25("\xE4\xBA\xAC\xE3\x81\xAE\xE4\xBC\x9A", 10).size(), 1u);  // trigram phrase
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// "w0 w1 ... w(n-1)" from `first`.
std::string distinctWords(int first, int n) {
    std::string out;
    for (int i = first; i < first + n; ++i) out += (out.empty() ? "" : " ") + ("w" + std::to_string(i));
    return out;
}

// A pasted page of spaceless text is one piece, whose words the word table
// takes no further than its first 64: the page still finds the chunk that
// opens as it does, though no file holds the whole page, and a text of more
// than 64 words that a file holds whole is found as well.
TEST(Retriever, ALongSpacelessQueryTextSearchesItsFirst64Words) {
    Fixture f;
    // No punctuation: the whole page is one piece.
    const std::string sentence = "東京の会議で予算案について話した";
    auto add = [&](const std::string& name, const std::string& text) {
        auto id = f.index.addFile({.path = "/d/" + name, .modifiedAt = kOld});
        f.index.addChunk(id, text, "body", std::nullopt, "test", "Jpan");
    };
    add("long.txt", repeated(sentence, 30));   // far more than 64 words
    add("short.txt", sentence);                // fewer than 64
    add("latin.txt", "a page of latin words");
    auto retriever = f.retriever();
    struct Row {
        const char* name;
        std::string query;
        std::vector<std::string> found;  // by the full-text leg, by name
        bool answered;                   // whether the search's answer holds long.txt
    };
    // The ranking weighs a spaceless piece as a whole, which no file holds
    // for the pasted page: its answer may be empty, but it answers.
    const Row rows[] = {
        {"10,000 characters of the sentence", repeated(sentence, 626), {"long.txt"}, false},
        {"the sentence 30 times, as the file holds it", repeated(sentence, 30), {"long.txt"}, true},
        {"the sentence once", sentence, {"long.txt", "short.txt"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> found;
        for (const auto& [id, entry] : f.index.store().chunks(retriever.bm25(row.query, 10)))
            found.push_back(f.index.store().file(entry.fileID)->name);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, row.found);
        std::vector<std::string> answered;
        ASSERT_NO_THROW(answered = names(retriever.searchSync(row.query, 25).results));
        if (row.answered) {
            EXPECT_NE(std::find(answered.begin(), answered.end(), "long.txt"), answered.end());
        }
    }
}

// A pasted query does the work of its first 64 distinct words and its first
// 64 pieces: repeats count once among the words and again among the pieces,
// later words are dropped (and reported), and the answer is the one of the
// query cut to its first 64 pieces.
TEST(Retriever, LongQueriesAnswerAsTheirFirst64Pieces) {
    Fixture f;
    // File i holds the words w(3i) .. w(3i+2); every third file also "linux".
    for (int i = 0; i < 40; ++i) {
        auto id = f.index.addFile({.path = "/d/f" + std::to_string(i) + ".txt", .modifiedAt = kOld});
        f.index.addChunk(id, distinctWords(3 * i, 3) + (i % 3 == 0 ? " linux" : ""));
    }
    auto retriever = f.retriever();
    // 97 distinct words over and over, ending with w63 as the cut form does.
    std::string prose;
    for (int i = 0; prose.size() < 9500; ++i) prose += "w" + std::to_string(i % 97) + ", ";
    prose += distinctWords(0, 64);
    struct Row {
        std::string name;
        std::string query;
        std::string cut;  // the first 64 pieces
        std::size_t results;
        std::size_t dropped;
    };
    const Row rows[] = {
        {"one word 1,700 times", repeated("linux ", 1700), repeated("linux ", 64), 14, 0},
        {"1,700 distinct words", distinctWords(0, 1700), distinctWords(0, 64), 22, 1636},
        {"2,000 words the index lacks", distinctWords(5000, 2000), distinctWords(5000, 64), 0, 1936},
        {"a one-letter word 5,000 times", repeated("a ", 5000), "a", 0, 0},
        {"10,000 characters of 97 distinct words", prose, distinctWords(0, 64), 22, 33},
        {"64 distinct words, each twice", distinctWords(0, 64) + " " + distinctWords(0, 64), distinctWords(0, 64), 22, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto [results, diagnostics] = retriever.searchSync(row.query, 25);
        auto [cutResults, cutDiagnostics] = retriever.searchSync(row.cut, 25);
        EXPECT_EQ(results.size(), row.results);
        EXPECT_EQ(diagnostics.droppedTerms.size(), row.dropped);
        EXPECT_LE(diagnostics.termWeights.size(), Retriever::kMaxQueryWords);
        ASSERT_EQ(names(results), names(cutResults));
        for (std::size_t i = 0; i < results.size(); ++i) EXPECT_DOUBLE_EQ(results[i].score, cutResults[i].score);
        EXPECT_EQ(diagnostics.termWeights, cutDiagnostics.termWeights);
        EXPECT_EQ(diagnostics.unmatchedTerms, cutDiagnostics.unmatchedTerms);
    }
    auto dropped = retriever.searchSync(distinctWords(0, 66) + " w64", 25).diagnostics.droppedTerms;
    EXPECT_EQ(dropped, (std::vector<std::string>{"w64", "w65"}));  // in query order, each once
}

// The full-text query holds every piece in query order, repeats included, at
// most 64 of them, and the query's last piece as a prefix only while that
// piece takes part; each phrase is searched once and counted once per piece.
TEST(Retriever, FullTextQueryKeepsRepeatedPiecesUpToTheCap) {
    struct Row {
        const char* name;
        std::string query;
        std::string expression;
        std::string pieces;
    };
    auto numbers = [](int zeros, const char* last) { return repeated("0 ", zeros) + last; };
    const Row rows[] = {
        {"typed", "Report draf", "\"report\" OR \"draf\"*", "0 1"},
        {"repeats kept in order", "report, Budget REPORT a b report", "\"report\" OR \"budget\" OR \"report\"*",
         "0 1 0 2"},
        {"no piece", "a , b", "", ""},
        {"one character of a spaceless script", "本 a", "\"本\"*", "0"},
        {"64 pieces", repeated("w1 ", 63) + "w2", "\"w1\" OR \"w2\"*", numbers(63, "1")},
        {"65 pieces", repeated("w1 ", 64) + "w2", "\"w1\"", numbers(63, "0")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto fullText = Retriever::fullTextQuery(row.query);
        EXPECT_EQ(fullText.expression, row.expression);
        EXPECT_EQ(fullText.pieces, row.pieces);
    }
    Fixture f;
    auto late = f.index.addFile({.path = "/d/late.txt", .modifiedAt = kOld});
    f.index.addChunk(late, "w64 quarterly report");
    auto retriever = f.retriever();
    EXPECT_TRUE(retriever.bm25(distinctWords(0, 65), 10).empty());            // w64 is the 65th piece
    EXPECT_TRUE(retriever.bm25(repeated("w1 ", 64) + "w64", 10).empty());     // here too
    EXPECT_EQ(retriever.bm25(repeated("w1 ", 63) + "w64", 10).size(), 1u);   // here the 64th
    EXPECT_EQ(retriever.bm25("repo quarterly repo", 10).size(), 1u);          // the last piece as a prefix
    auto words = Retriever::queryWords("Report, report REPORT budget a b report");
    EXPECT_EQ(words.words, (std::vector<std::string>{"report", "budget"}));
    EXPECT_TRUE(words.dropped.empty());
}

// bm25 sums over the phrases of the expression, so a word the query repeats
// weighs more: with "beta" twice, the chunk holding beta ranks above the one
// holding alpha, which wins the tie when each word is searched once.
TEST(Retriever, RepeatedQueryWordsWeighMoreInTheFullTextLeg) {
    Fixture f;
    auto file = f.index.addFile({.path = "/d/notes.txt", .modifiedAt = kOld});
    const int64_t alpha = f.index.addChunk(file, "alpha filler");
    const int64_t beta = f.index.addChunk(file, "beta filler");
    f.index.addChunk(file, "filler only");
    auto retriever = f.retriever();
    EXPECT_EQ(retriever.bm25("alpha beta", 10), (std::vector<int64_t>{alpha, beta}));
    EXPECT_EQ(retriever.bm25("alpha beta beta", 10), (std::vector<int64_t>{beta, alpha}));
}

TEST(Retriever, ExpansionWordsAreRareThesaurusNeighbours) {
    Fixture f;
    auto id = f.index.addFile({.path = "/d/a.txt", .modifiedAt = kOld});
    f.index.addChunk(id, "the invoice arrived");
    for (int i = 0; i < 40; ++i) f.index.addChunk(id, "common filler words " + std::to_string(i));
    f.words->table["bill"] = {{"billing", 0.2}, {"Invoice", 0.3}, {"filler", 0.4}, {"absent", 0.5}, {"far", 1.5}};
    auto retriever = f.retriever();
    retriever.documentFrequency({"bill"});  // counts the corpus
    auto expansion = retriever.synonyms({"bill"}, "bill");
    // billing begins with the term; filler is too common; absent is absent;
    // far is too far.
    EXPECT_EQ(expansion, (std::map<std::string, std::vector<std::string>>{{"bill", {"invoice"}}}));
    auto outcome = retriever.searchSync("bill", 25);
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(outcome.results[0].reason, "similar wording");
    EXPECT_EQ(outcome.diagnostics.expansionTerms, (std::vector<std::string>{"bill\u2192invoice"}));
}

TEST(Retriever, DocumentFrequencyCaches) {
    Fixture f;
    auto id = f.index.addFile({.path = "/d/a.txt", .modifiedAt = kOld});
    for (int i = 0; i < 5; ++i) f.index.addChunk(id, "word " + std::to_string(i));
    auto retriever = f.retriever();
    auto [capped, total] = retriever.documentFrequency({"word", "zzz"}, 3);
    EXPECT_EQ(capped["word"], 3);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(retriever.documentFrequency({"word"}).first["word"], 5);  // counted again, exactly
    EXPECT_EQ(retriever.documentFrequency({"word"}, 2).first["word"], 5);  // the exact count answers
}

TEST(Retriever, Explain) {
    Fixture f;
    auto report = f.index.addFile({.path = "/d/report.pdf", .uttype = "com.adobe.pdf", .modifiedAt = kOld});
    auto a = f.index.addChunk(report, "budget figures", "body", std::vector<float>{1, 0});
    auto other = f.index.addFile({.path = "/d/other.txt", .modifiedAt = kOld});
    f.index.addChunk(other, "nothing here", "body", std::vector<float>{0, 1});
    f.embedder->answers["budget plan"] = {{1, 0}, "test"};
    auto retriever = f.retriever();
    EXPECT_EQ(retriever.explain("budget", "missing"), std::nullopt);
    auto e = retriever.explain("budget plan", "REPORT");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->fileID, report);
    EXPECT_EQ(e->querySpace, "test");
    ASSERT_EQ(e->chunks.size(), 1u);
    EXPECT_EQ(e->chunks[0].chunkID, a);
    EXPECT_EQ(e->chunks[0].denseRank, 1);
    EXPECT_EQ(e->chunksInSpace, 2);
    EXPECT_EQ(e->termsPresent, (std::vector<std::string>{"budget"}));
    EXPECT_EQ(e->terms, (std::vector<std::string>{"budget", "plan"}));
    EXPECT_EQ(e->poolDepth, 400);
    auto noVector = retriever.explain("budget", "report");
    ASSERT_TRUE(noVector.has_value());
    EXPECT_TRUE(noVector->chunks.empty());
    EXPECT_TRUE(noVector->querySpace.empty());
}

TEST(Retriever, PreloadWarmsTheEmbeddersSpace) {
    Fixture f;
    auto id = f.index.addFile({.path = "/d/a.txt", .modifiedAt = kOld});
    f.index.addChunk(id, "text", "body", std::vector<float>{1, 0});
    f.embedder->answers["warm up"] = {{1, 0}, "test"};
    auto retriever = f.retriever();
    retriever.preload();
    EXPECT_EQ(retriever.vectorIndex("test").ids().size(), 1u);
    EXPECT_EQ(retriever.corpus().files.size(), 1u);
    // The impact index was built from the preload on, before any search, and kept.
    retriever.waitForImpactIndex();
    EXPECT_TRUE(std::filesystem::exists(f.index.path() + ".impact-fts_chunks"));
    // The language-model search without a parse is the plain search.
    auto outcome = retriever.search("text", 5, false, false, true);
    EXPECT_EQ(outcome.diagnostics.parseMS, 0);
    EXPECT_FALSE(outcome.diagnostics.usedLLMParse);
}

// Rows of a snapshot damaged after it was written are found by the check that
// runs beside the first search, or after a preload, and the search answers
// from the vector rows: exactly as with the snapshot intact.
TEST(Retriever, ASnapshotDamagedAfterItWasWrittenIsNotSearched) {
    Fixture f;
    for (int i = 0; i < 6; ++i) {
        auto id = f.index.addFile({.path = "/d/f" + std::to_string(i) + ".txt", .modifiedAt = kOld});
        f.index.addChunk(id, "nearest text " + std::to_string(i), "body", std::vector<float>{1.0f * i, 5.0f - i});
    }
    f.embedder->answers["warm up"] = {{1, 0}, "test"};
    f.embedder->answers["nearest"] = {{5, 0}, "test"};  // the last row's direction
    const std::string snapshot = VectorSnapshot(f.index.path(), "test").path();
    std::vector<std::pair<std::string, double>> expected;
    {
        auto writer = f.retriever();
        writer.preload();  // writes the snapshot
        ASSERT_TRUE(std::filesystem::exists(snapshot));
        for (const SearchResult& r : writer.searchSync("nearest", 6).results) expected.emplace_back(r.path, r.score);
    }
    ASSERT_FALSE(expected.empty());
    std::string bytes;
    {
        std::ifstream in(snapshot, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[bytes.size() - 2] ^= 0x40;  // in the last row
    std::ofstream(snapshot + ".new", std::ios::binary) << bytes;
    std::filesystem::rename(snapshot + ".new", snapshot);

    for (bool preloaded : {false, true}) {
        SCOPED_TRACE(preloaded ? "after a preload" : "at the first search");
        auto retriever = f.retriever();
        if (preloaded) retriever.preload();
        std::vector<std::pair<std::string, double>> answered;
        for (const SearchResult& r : retriever.searchSync("nearest", 6).results) answered.emplace_back(r.path, r.score);
        EXPECT_EQ(answered, expected);
        EXPECT_TRUE(retriever.vectorIndex("test").rowsChecked());
    }
}

// A retriever that takes over the corpus and the vector index of the one
// before, after files were added, changed and removed, answers exactly as a
// retriever that loads everything anew: the same corpus and index, bit for
// bit, and so the same results. Its vector index reads its rows in place from
// the snapshot it writes when the one there is old enough, and holds them
// itself otherwise.
TEST(Retriever, TakingOverAfterChangesAnswersLikeAFreshRetriever) {
    for (const bool snapshotIsOld : {false, true}) {
        SCOPED_TRACE(snapshotIsOld ? "the snapshot old" : "the snapshot young");
        Fixture f;
        std::mt19937 rng(4);
        std::normal_distribution<float> normal;
        auto vector = [&] { return std::vector<float>{normal(rng), normal(rng)}; };
        std::vector<std::int64_t> files;
        for (int i = 0; i < 12; ++i) {
            files.push_back(f.index.addFile({.path = "/d/f" + std::to_string(i) + ".txt", .modifiedAt = kOld}));
            for (int c = 0; c < 3; ++c)
                f.index.addChunk(files.back(), "alpha beta " + std::to_string(c), "body", vector());
        }
        for (const char* query : {"alpha", "beta", "alpha beta"}) f.embedder->answers[query] = {vector(), "test"};
        f.embedder->answers["warm up"] = {{1, 0}, "test"};
        auto before = f.retriever();
        before.preload();

        f.index.store().deleteFile("/d/f3.txt");
        const auto added = f.index.addFile({.path = "/d/new.txt", .modifiedAt = kOld});
        f.index.addChunk(added, "alpha gamma", "body", vector());
        f.index.store().insertVector(f.index.store().chunkIDsByFile().at(files[7]).front(), "test", vector());
        const std::string snapshot = VectorSnapshot(f.index.path(), "test").path();
        if (snapshotIsOld) {
            test::makeOld(snapshot);
        } else {
            test::makeYoung(snapshot);
        }

        auto takingOver = f.retriever();
        takingOver.takeOver(before);
        takingOver.preload();
        takingOver.waitForVectorSnapshot();
        auto fresh = f.retriever();
        fresh.preload();
        EXPECT_TRUE(takingOver.corpus() == fresh.corpus());
        // The one taken over from keeps what it held and still answers.
        EXPECT_EQ(before.corpus().files.size(), 12u);
        EXPECT_FALSE(before.searchSync("alpha", 25).results.empty());
        const VectorIndex& kept = takingOver.vectorIndex("test");
        const VectorIndex& loaded = fresh.vectorIndex("test");
        EXPECT_EQ(test::fileMappedAt(kept.rowBlock(0).data()), snapshotIsOld ? std::optional(snapshot) : std::nullopt);
        EXPECT_EQ(VectorSnapshot(f.index.path(), "test").read(f.index.store().vectorsVersion()).has_value(),
                  snapshotIsOld);
        EXPECT_TRUE(std::ranges::equal(kept.ids(), loaded.ids()));
        EXPECT_EQ(test::rowsOf(kept), test::rowsOf(loaded));
        EXPECT_EQ(kept.mean, loaded.mean);
        EXPECT_TRUE(std::ranges::equal(kept.inverseNorms(), loaded.inverseNorms()));
        for (const char* query : {"alpha", "beta", "alpha beta"}) {
            SCOPED_TRACE(query);
            const auto a = takingOver.searchSync(query, 25), b = fresh.searchSync(query, 25);
            ASSERT_EQ(names(a.results), names(b.results));
            for (std::size_t i = 0; i < a.results.size(); ++i) EXPECT_EQ(a.results[i].score, b.results[i].score);
            EXPECT_EQ(a.diagnostics.topCosine, b.diagnostics.topCosine);
        }
    }
}

// A reopen costs what changed: the retriever that takes over reads the
// vector rows of the files that did not change in place, from the memory of
// the one before, which still answers from them; only the blocks of rows
// around the file indexed again are its own. And it answers as a fresh one.
TEST(Retriever, TakingOverSharesTheVectorRowsOfTheFilesThatDidNotChange) {
    constexpr std::size_t kBlock = VectorIndex::kRowsPerBlock, kRowsPerFile = 64;
    Fixture f;
    std::mt19937 rng(6);
    std::normal_distribution<float> normal;
    auto vectors = [&] {
        std::vector<std::vector<float>> rows(kRowsPerFile);
        for (std::vector<float>& v : rows) v = {normal(rng), normal(rng)};
        return rows;
    };
    std::vector<std::string> paths;
    f.index.store().db().transaction([&] {
        for (std::size_t rows = 0; rows < 2 * kBlock + 100; rows += kRowsPerFile) {
            paths.push_back("/d/f" + std::to_string(rows) + ".txt");
            f.index.addFileOfVectors(paths.back(), vectors(), "test");
        }
    });
    f.embedder->answers["warm up"] = {{1, 0}, "test"};
    auto before = f.retriever();
    before.preload();
    const std::vector<float> query{0.3f, -1};
    const std::vector<VectorHit> answered = before.vectorIndex("test").search(query, 20);

    f.index.store().db().transaction([&] {  // a file of the first block, indexed again
        f.index.store().deleteFile(paths[10]);
        f.index.addFileOfVectors(paths[10], vectors(), "test");
    });
    test::makeYoung(VectorSnapshot(f.index.path(), "test").path());  // so that none is written meanwhile
    auto takingOver = f.retriever();
    takingOver.takeOver(before);
    takingOver.preload();
    takingOver.waitForVectorSnapshot();
    const VectorIndex& kept = before.vectorIndex("test");
    const VectorIndex& now = takingOver.vectorIndex("test");
    // The middle block's rows lie a file further on in the rows before.
    EXPECT_EQ(test::expectSharedWhereKeptInPlace(kept, now), 2u);
    EXPECT_EQ(now.rowBlock(1).data(), test::rowAt(kept, kBlock + kRowsPerFile));
    EXPECT_EQ(kept.search(query, 20), answered);
    auto fresh = f.retriever();
    fresh.preload();
    EXPECT_EQ(test::rowsOf(now), test::rowsOf(fresh.vectorIndex("test")));
    EXPECT_EQ(now.search(query, 20), fresh.vectorIndex("test").search(query, 20));
}

}  // namespace
}  // namespace quarn
