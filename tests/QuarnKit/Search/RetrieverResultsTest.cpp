// The retriever's answers to a fixed set of queries over a generated index
// stay what they were when tests/QuarnKit/Search/data/retriever-results.tsv
// was recorded: paths, order, scores, reasons, snippets, badges and every
// diagnostic but the timings. Work on the engine's speed must keep them.
//
// The index (2,000 files, about 7,000 chunks) and most queries are generated
// from fixed seeds at test time. Vector scores are exact on every machine: each
// vector has 16 components of +-1/4 and the others 0 (unit length), and the
// vectors come in pairs v, -v, so their mean is exactly 0, centring and
// scaling leave them as they are, and every dot product is a multiple of 1/16
// whatever the BLAS kernel. All other arithmetic is the engine's own.
//
// Each line of the recorded file: limit, code preference, the query (escaped),
// a hash of everything but the floating-point values, and those values (the
// result scores and coverages, the top and median cosines). Scores are
// compared to a relative 1e-9, the rest exactly. On a mismatch the test prints
// the query's current answer in full.
//
// The recorded answers are those of a search that scores every candidate;
// a second test shows that the search as the application runs it, which
// scores only the candidates that can reach the returned list, returns the
// same results.
//
// Each test runs as four: each quarter of the query set (every fourth query).
// Both tests of one quarter run in a process of its own (tests/CMakeLists.txt
// registers the four with CTest), which builds the index again and answers
// each query of the quarter once with every candidate scored, for both tests.
//
// To record the file again (only for a deliberate change of results, said in
// the commit): QUARN_RECORD_RETRIEVER_RESULTS=1 quarn_tests_Search
//   --gtest_filter='*RetrieverResults.MatchTheRecordedAnswers/0'
// (the first quarter's test then answers the whole set).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Text.hpp"
#include "support/TestIndex.hpp"

namespace quarn {
namespace {

constexpr double kIndexNow = 1'700'000'000;
constexpr int kDim = 64;
constexpr int kNonZero = 16;
constexpr int kFiles = 2000;
const char* const kRecorded = QUARN_SOURCE_DIR "/tests/QuarnKit/Search/data/retriever-results.tsv";
const char* const kBenchmarkQueries = QUARN_SOURCE_DIR "/tests/QuarnKit/Search/data/benchmark-queries.txt";

uint64_t fnv1a(std::string_view bytes, uint64_t hash = 1469598103934665603ull) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// 16 components of +-1/4 at positions chosen by `seed`.
std::vector<float> exactUnitVector(uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<float> v(kDim, 0.0f);
    int placed = 0;
    while (placed < kNonZero) {
        auto at = static_cast<std::size_t>(rng() % kDim);
        if (v[at] != 0) continue;
        v[at] = (rng() & 1) ? 0.25f : -0.25f;
        ++placed;
    }
    return v;
}

// The query vector of a text, from its hash; no vector for a tenth of texts.
class HashEmbedder final : public TextEmbedding {
public:
    std::optional<EmbeddingVector> embed(std::string_view text, const std::optional<std::string>&) override {
        uint64_t hash = fnv1a(text);
        if (text.empty() || hash % 10 == 0) return std::nullopt;
        return EmbeddingVector{exactUnitVector(hash), "test"};
    }
    int dimension() const override { return kDim; }
};

// A fixed thesaurus: each word of the vocabulary has up to three neighbours.
class TableThesaurus final : public WordEmbedding {
public:
    std::map<std::string, std::vector<WordNeighbour>> table;
    std::vector<WordNeighbour> neighbours(std::string_view word, int maxCount) override {
        auto it = table.find(std::string(word));
        if (it == table.end()) return {};
        std::vector<WordNeighbour> out = it->second;
        if (static_cast<int>(out.size()) > maxCount) out.resize(static_cast<std::size_t>(maxCount));
        return out;
    }
};

// Words for chunks and queries: a few very common ones, the words of the
// benchmark queries, words with diacritics and in Cyrillic, code identifiers,
// and a long tail of generated rare words.
struct Vocabulary {
    std::vector<std::string> words;
    std::vector<std::string> identifiers;
    std::vector<std::string> japanese{"会議", "議事録", "東京", "予算", "報告書", "資料", "開発", "計画",
                                      "検索", "文書", "設定", "画面", "データ", "プロジェクト", "テスト"};

    explicit Vocabulary(const std::vector<std::string>& benchmarkQueries) {
        for (const char* w : {"the", "and", "of", "to", "in", "a", "is", "for", "with", "report", "budget",
                              "project", "meeting", "notes", "data", "draft", "invoice", "schedule", "results",
                              "team", "linux", "go", "io", "ui", "x", "café", "résumé", "naïve", "Straße",
                              "отчёт", "бюджет", "встреча", "2024", "v2", "über"}) {
            words.emplace_back(w);
        }
        for (const std::string& query : benchmarkQueries) {
            std::istringstream in(query);
            for (std::string w; in >> w;) {
                std::erase(w, '"');
                if (!w.empty()) words.push_back(w);
            }
        }
        static const char* parts[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vor", "ne", "pi", "dal"};
        for (int n = 0; n < 3000; ++n) {
            std::string w;
            for (int k = n; ; k /= 10) {
                w += parts[k % 10];
                if (k < 10) break;
            }
            words.push_back(w + "q");
        }
        static const char* verbs[] = {"parse", "read", "write", "load", "build", "find", "sort", "merge"};
        static const char* nouns[] = {"Header", "Config", "Value", "Index", "Token", "Buffer", "Queue", "Path"};
        for (const char* verb : verbs) {
            for (const char* noun : nouns) {
                identifiers.push_back(std::string(verb) + noun);
                std::string snake = std::string(verb) + "_" + Text::lowercased(noun) + "_value";
                identifiers.push_back(snake);
            }
        }
    }

    // Mostly common words, with a long tail.
    const std::string& draw(std::mt19937& rng) const {
        std::uniform_real_distribution<double> u(0, 1);
        auto index = static_cast<std::size_t>(std::pow(u(rng), 3.0) * static_cast<double>(words.size()));
        return words[std::min(index, words.size() - 1)];
    }
};

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string chunkText(std::mt19937& rng, const Vocabulary& vocabulary, bool code, bool japanese) {
    std::string text;
    const int words = 20 + static_cast<int>(rng() % 90);
    for (int w = 0; w < words; ++w) {
        if (japanese) {
            text += vocabulary.japanese[rng() % vocabulary.japanese.size()];
            text += (rng() % 6 == 0) ? "。" : "の";
            continue;
        }
        std::string word = code && rng() % 4 == 0 ? vocabulary.identifiers[rng() % vocabulary.identifiers.size()]
                                                  : vocabulary.draw(rng);
        if (rng() % 9 == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        text += word;
        text += rng() % 11 == 0 ? ".\n" : rng() % 13 == 0 ? ", " : " ";
    }
    return text;
}

struct FileShape {
    std::string folder;
    std::string extension;
    std::string uttype;
    std::string projectRoot;
};

FileShape shapeOf(int f) {
    static const FileShape shapes[] = {
        {"/home/user/Documents", "txt", "public.plain-text", ""},
        {"/home/user/Documents/work", "pdf", "com.adobe.pdf", ""},
        {"/home/user/Documents/letters", "docx", "org.openxmlformats.wordprocessingml.document", ""},
        {"/home/user/notes", "md", "net.daringfireball.markdown", ""},
        {"/home/user/projects/app/src", "py", "public.python-script", "/home/user/projects/app"},
        {"/home/user/projects/app/docs", "md", "net.daringfireball.markdown", "/home/user/projects/app"},
        {"/home/user/code/tool", "swift", "public.swift-source", ""},
        {"/home/user/code/web/node_modules/lib", "js", "com.netscape.javascript-source", ""},
        {"/home/user/Pictures", "png", "public.png", ""},
        {"/home/user/site/en", "html", "public.html", ""},
        {"/home/user/site/fr", "html", "public.html", ""},
        {"/home/user/App/Resources/de.lproj", "strings", "com.apple.xcode.strings-text", ""},
        {"/home/user/logs", "log", "public.log", ""},
        {"/home/user/Downloads", "min.js", "com.netscape.javascript-source", ""},
    };
    return shapes[static_cast<std::size_t>(f) % std::size(shapes)];
}

// A chunk with its full-text rows and, when given, its vector.
void addChunk(IndexStore& store, int64_t fileID, int ord, const std::string& text, const std::string& source,
              const std::optional<std::vector<float>>& vector, const std::string& script) {
    const int64_t id = store.insertChunk(fileID, ord, source, text, script);
    if (vector) store.insertVector(id, "test", *vector);
}

// Writes the generated index (in one transaction) and fills the thesaurus
// with neighbours of its words.
void generateIndex(test::TestIndex& index, const Vocabulary& vocabulary, TableThesaurus& thesaurus) {
    std::mt19937 rng(20240611);
    std::optional<std::vector<float>> pending;  // the vector whose negation comes next
    uint64_t vectorSeed = 1;
    int ord = 0;
    IndexStore& store = index.store();
    store.db().transaction([&] {
        for (int f = 0; f < kFiles; ++f) {
            FileShape shape = shapeOf(f);
            // Every 50th file repeats an earlier name and size elsewhere (a duplicate).
            int nameIndex = f % 50 == 49 ? f - 14 : f;
            std::string stem = vocabulary.draw(rng);
            if (rng() % 3 == 0) stem += "_" + vocabulary.words[rng() % vocabulary.words.size()];
            if (f % 50 == 49) stem = "copy";
            std::string name = stem + "-" + std::to_string(nameIndex) + "." + shape.extension;
            std::string folder = shape.folder + (f % 7 == 0 ? "/sub" + std::to_string(f % 5) : "");
            test::TestIndex::File file{.path = folder + "/" + name,
                                       .uttype = shape.uttype,
                                       .size = 1000 + nameIndex,
                                       .modifiedAt = kIndexNow - 86400.0 * static_cast<double>(rng() % 400),
                                       .projectRoot = shape.projectRoot,
                                       .ocrChars = shape.extension == "png" && f % 3 == 0 ? 120 : 0};
            const int64_t id = index.addFile(file);
            if (f % 10 == 3) {
                index.addEnrichment(id, vocabulary.draw(rng) + " " + vocabulary.draw(rng),
                                    f % 20 == 3 ? "invoice" : "report");
            }
            const bool code = shape.extension == "py" || shape.extension == "swift" || shape.extension == "js";
            const bool japanese = f % 23 == 5;
            const int chunks = static_cast<int>(rng() % 8);
            for (int c = 0; c < chunks; ++c) {
                std::optional<std::vector<float>> vector;
                if (rng() % 10 != 0) {
                    if (pending) {
                        vector = *pending;
                        for (float& x : *vector) x = -x;
                        pending.reset();
                    } else {
                        vector = exactUnitVector(vectorSeed++);
                        pending = vector;
                    }
                }
                bool symbols = code && c == 0;
                std::string text = symbols ? "def " + vocabulary.identifiers[rng() % vocabulary.identifiers.size()] +
                                                 "(path)\nclass " +
                                                 vocabulary.identifiers[rng() % vocabulary.identifiers.size()]
                                           : chunkText(rng, vocabulary, code, japanese);
                addChunk(store, id, ord++, text, symbols ? "symbols" : "body", vector, japanese ? "Jpan" : "Latn");
            }
        }
        // An unpaired last vector would move the mean off 0.
        if (pending) {
            const int64_t id = index.addFile({.path = "/home/user/balance.txt"});
            std::vector<float> negated = *pending;
            for (float& x : negated) x = -x;
            addChunk(store, id, ord++, "balance", "body", negated, "Latn");
        }
    });
    std::mt19937 pick(7);
    for (std::size_t i = 0; i < vocabulary.words.size(); i += 3) {
        std::vector<WordNeighbour> near;
        for (double distance : {0.3, 0.8, 1.2}) {
            near.push_back({vocabulary.words[pick() % vocabulary.words.size()], distance});
        }
        thesaurus.table[TextFold::fold(vocabulary.words[i])] = near;
    }
}

struct QueryCase {
    int limit = 25;
    bool preferCode = false;
    std::string text;
};

// The benchmark's queries and a few hundred generated ones of every class.
std::vector<QueryCase> queryCases(const std::vector<std::string>& benchmark, const Vocabulary& vocabulary) {
    std::vector<QueryCase> cases;
    auto add = [&](std::string text, int limit = 25, bool preferCode = false) {
        cases.push_back({limit, preferCode, std::move(text)});
    };
    for (const std::string& q : benchmark) add(q);
    std::mt19937 rng(99);
    auto word = [&] { return vocabulary.draw(rng); };
    auto rare = [&] { return vocabulary.words[vocabulary.words.size() - 1 - rng() % 2000]; };
    for (int i = 0; i < 30; ++i) add(i % 2 ? word() : rare(), i % 5 == 0 ? 8 : 25);
    for (int i = 0; i < 15; ++i) {
        std::string w = word();
        add(w.substr(0, std::max<std::size_t>(2, w.size() / 2)));
    }
    for (int i = 0; i < 40; ++i) add(word() + " " + (i % 3 ? word() : rare()), i % 4 == 0 ? 5 : 25);
    for (int i = 0; i < 25; ++i) {
        std::string q;
        for (int w = 0, n = 3 + i % 4; w < n; ++w) q += (w ? " " : "") + word();
        add(q, i % 3 == 0 ? 50 : 25);
    }
    static const char* filters[] = {"type:pdf", "ext:md", "in:notes", "type:code", "kind:image", "in:work",
                                    "ext:.txt", "type:document", "in:nowhere", "type:bogus", "folder:projects",
                                    "is:photo", "ext:py in:app"};
    for (const char* filter : filters) {
        add(filter);
        add(std::string(filter) + " " + word());
        add(word() + " " + filter + " " + word());
    }
    for (int i = 0; i < 20; ++i) {
        std::string q = vocabulary.japanese[rng() % vocabulary.japanese.size()];
        if (i % 2) q += vocabulary.japanese[rng() % vocabulary.japanese.size()];
        if (i % 5 == 0) q = Text::graphemePrefix(q, 1);
        add(q);
    }
    add("会議 report");
    for (int i = 0; i < 24; ++i) {
        const std::string& id = vocabulary.identifiers[rng() % vocabulary.identifiers.size()];
        add(i % 3 == 0 ? id.substr(0, id.size() / 2) : id, 25, i % 2 == 0);
    }
    add("parse header", 25, true);
    add("read_config", 25, true);
    for (const char* q : {"a", "x", "x y", "go", "io ui", "of", "of the", "to in", "a b c", "v2", "2024", "ab",
                          "the report", "notes from the meeting", "the and of", "отчёт", "бюджет встреча", "café",
                          "cafe", "CAFÉ résumé", "strasse", "Straße", "über", "uber", "naive"}) {
        add(q);
    }
    for (const char* q : {"\"report", "report\"", "\"\"", "*", "report*", "NEAR(report budget)", "text:report",
                          "'; DROP TABLE files; --", "report AND budget", "NOT report", "-report", "^report",
                          "(((((report)))))", "{report}", "report OR", "\xff\xfe report", "\xed\xa0\x80 budget",
                          "report\tbudget\nmeeting", "שלום report", "مرحبا", "😀 report", "🇩🇪", "   ", "",
                          "report report report", "budget, budget; budget.", "a a a a a a a a", "type:",
                          "in:", "ext:", "in:/no/such/folder report", "%", "_", "report%", "\\"}) {
        add(q);
    }
    std::string parentheses(200, '(');
    add(parentheses + "report");
    std::string repeated;
    for (int i = 0; i < 80; ++i) repeated += "budget ";
    add(repeated);
    std::string many;
    for (int i = 0; i < 90; ++i) many += vocabulary.words[static_cast<std::size_t>(i) * 7 % vocabulary.words.size()] + " ";
    add(many);
    // Natural-language queries as pasted from a question or a paragraph: 10 to
    // 90 words, mostly common ones, so that words repeat, and some repeated on
    // purpose, with a comma here and there.
    std::mt19937 prose(4617);
    for (int i = 0; i < 300; ++i) {
        std::vector<std::string> words;
        const int n = 10 + static_cast<int>(prose() % 81);
        for (int w = 0; w < n; ++w) {
            std::string next = w > 2 && prose() % 6 == 0 ? words[prose() % words.size()] : vocabulary.draw(prose);
            words.push_back(std::move(next));
        }
        std::string q;
        for (std::size_t w = 0; w < words.size(); ++w) q += (w == 0 ? "" : prose() % 9 == 0 ? ", " : " ") + words[w];
        add(q, i % 10 == 0 ? 50 : 25);
    }
    return cases;
}

std::string escaped(std::string_view text) {
    const bool valid = Text::isValidUTF8(text);
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && !valid)) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + escaped(items[i]);
    return out + "]";
}

// One query's answer: the exact part as readable text, and the floats.
struct Answer {
    std::string exact;
    std::vector<double> floats;
};

// The results of one answer.
Answer describeResults(const Retriever::Outcome& outcome) {
    Answer answer;
    std::ostringstream out;
    for (const SearchResult& r : outcome.results) {
        out << "result " << escaped(r.path) << " (" << r.fileID << ")\n  reason " << r.reason << " | badge "
            << r.badge.text << "/" << ResultBadge::rawValue(r.badge.kind) << " | title "
            << escaped(r.title.value_or("-")) << " | docType " << r.docType.value_or("-") << "\n  lexical "
            << r.hasLexicalSupport << " code " << r.isCode << " name " << r.matchedName << " terms "
            << list(r.matchedTerms) << " identity " << escaped(r.identity) << "\n  duplicates "
            << list(r.duplicatePaths) << " locales " << list(r.otherLocales) << " scenes " << list(r.sceneLabels)
            << " caption " << escaped(r.caption) << "\n  snippet " << escaped(r.snippet) << "\n";
        answer.floats.push_back(r.score);
        answer.floats.push_back(r.coverage);
    }
    answer.exact = out.str();
    return answer;
}

Answer describe(const Retriever::Outcome& outcome) {
    Answer answer = describeResults(outcome);
    std::ostringstream out;
    const SearchDiagnostics& d = outcome.diagnostics;
    out << "diagnostics parsed " << escaped(d.parsedQuery) << " | parseMS " << d.parseMS << " | vectorHits "
        << d.vectorHits << " lexicalHits " << d.lexicalHits << " evidence " << d.lexicalEvidence << " llm "
        << d.usedLLMParse << "\n  spaces " << list(d.spacesSearched) << " filters " << list(d.filters)
        << "\n  collapsed " << d.duplicatesCollapsed << " crowded " << d.directoryCrowded << " tail " << d.tailCut
        << " partial " << d.partialMatchesDropped << " codeDeferred " << d.codeDeferred << " hidden "
        << d.projectSourceHidden << "\n  unmatched " << list(d.unmatchedTerms) << "\n  weights "
        << list(d.termWeights) << "\n  grammar " << list(d.grammarWords) << "\n  expansion "
        << list(d.expansionTerms) << "\n";
    if (!d.droppedTerms.empty()) out << "  dropped " << list(d.droppedTerms) << "\n";
    answer.floats.push_back(d.topCosine);
    answer.floats.push_back(d.medianCosine);
    answer.exact += out.str();
    return answer;
}

std::string hex(uint64_t value) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string recordLine(const QueryCase& c, const Answer& answer) {
    std::ostringstream out;
    out << c.limit << '\t' << c.preferCode << '\t' << escaped(c.text) << '\t' << hex(fnv1a(answer.exact)) << '\t';
    out.precision(17);
    for (std::size_t i = 0; i < answer.floats.size(); ++i) out << (i ? " " : "") << answer.floats[i];
    return out.str();
}

struct Recorded {
    std::string key;  // limit, preference and query
    std::string hash;
    std::vector<double> floats;
};

Recorded parseLine(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    Recorded recorded;
    if (fields.size() != 5) return recorded;
    recorded.key = fields[0] + '\t' + fields[1] + '\t' + fields[2];
    recorded.hash = fields[3];
    std::istringstream numbers(fields[4]);
    for (double x; numbers >> x;) recorded.floats.push_back(x);
    return recorded;
}

bool closeEnough(const std::vector<double>& expected, const std::vector<double>& actual) {
    if (expected.size() != actual.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        double a = expected[i], b = actual[i];
        if (std::isnan(a) && std::isnan(b)) continue;
        if (!(std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)) + 1e-15)) return false;
    }
    return true;
}

// Each test runs once for each quarter of the query set; tests/CMakeLists.txt
// registers one CTest test per quarter.
constexpr int kQuarters = 4;

// The generated index, its thesaurus and the query set, made once for the
// suite; each test takes the quarter of the set that its parameter names.
class RetrieverResults : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        const std::vector<std::string> benchmark = readLines(kBenchmarkQueries);
        ASSERT_EQ(benchmark.size(), 50u) << kBenchmarkQueries;
        const Vocabulary vocabulary(benchmark);
        index_ = new test::TestIndex;
        thesaurus_ = std::make_shared<TableThesaurus>();
        generateIndex(*index_, vocabulary, *thesaurus_);
        cases_ = queryCases(benchmark, vocabulary);
    }
    static void TearDownTestSuite() {
        everyCandidateAnswers_.clear();
        everyCandidate_.reset();
        delete index_;
        index_ = nullptr;
        thesaurus_.reset();
    }

    // The indexes of this test's quarter of the query set, or of every query.
    std::vector<std::size_t> caseIndexes(bool everyQuery = false) const {
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < cases_.size(); ++i) {
            if (everyQuery || int(i % kQuarters) == GetParam()) indexes.push_back(i);
        }
        return indexes;
    }

    static std::unique_ptr<Retriever> makeRetriever(bool everyCandidate) {
        auto thesaurus = thesaurus_;
        Retriever::Environment environment{[] { return kIndexNow; }, [thesaurus](const std::string&) { return thesaurus; }};
        auto retriever = std::make_unique<Retriever>(index_->store(), std::make_shared<HashEmbedder>(), nullptr,
                                                     environment);
        retriever->setScoresEveryCandidate(everyCandidate);
        return retriever;
    }

    // The answer to query `i` of the set of the search that scores every
    // candidate. Both tests ask for it; one retriever answers each query once
    // for the process, in the order asked (a search under the sanitizers
    // takes a large part of a second).
    static const Retriever::Outcome& everyCandidateAnswer(std::size_t i) {
        auto found = everyCandidateAnswers_.find(i);
        if (found != everyCandidateAnswers_.end()) return found->second;
        if (!everyCandidate_) everyCandidate_ = makeRetriever(true);
        const QueryCase& c = cases_[i];
        return everyCandidateAnswers_.emplace(i, everyCandidate_->searchSync(c.text, c.limit, c.preferCode))
            .first->second;
    }

    static test::TestIndex* index_;
    static std::shared_ptr<TableThesaurus> thesaurus_;
    static std::vector<QueryCase> cases_;
    static std::unique_ptr<Retriever> everyCandidate_;
    static std::map<std::size_t, Retriever::Outcome> everyCandidateAnswers_;
};

test::TestIndex* RetrieverResults::index_ = nullptr;
std::shared_ptr<TableThesaurus> RetrieverResults::thesaurus_;
std::vector<QueryCase> RetrieverResults::cases_;
std::unique_ptr<Retriever> RetrieverResults::everyCandidate_;
std::map<std::size_t, Retriever::Outcome> RetrieverResults::everyCandidateAnswers_;

// Every candidate scored, so that every counter of the diagnostics is the
// one recorded.
TEST_P(RetrieverResults, MatchTheRecordedAnswers) {
    ASSERT_NE(index_, nullptr);
    const bool recording = std::getenv("QUARN_RECORD_RETRIEVER_RESULTS") != nullptr;
    if (recording && GetParam() != 0) GTEST_SKIP() << "the first quarter's test records the whole set";
    const std::vector<QueryCase>& cases = cases_;
    const std::vector<std::size_t> indexes = caseIndexes(recording);
    std::vector<std::string> lines(cases.size());
    std::vector<Answer> answers(cases.size());
    for (std::size_t i : indexes) {
        answers[i] = describe(everyCandidateAnswer(i));
        lines[i] = recordLine(cases[i], answers[i]);
    }

    if (recording) {
        std::ofstream out(kRecorded, std::ios::binary);
        for (const std::string& line : lines) out << line << '\n';
        GTEST_SKIP() << "recorded " << lines.size() << " answers in " << kRecorded;
    }
    const std::vector<std::string> recorded = readLines(kRecorded);
    ASSERT_EQ(recorded.size(), cases.size()) << "the query set differs from the recorded one: " << kRecorded;
    int mismatches = 0;
    for (std::size_t i : indexes) {
        Recorded expected = parseLine(recorded[i]);
        Recorded actual = parseLine(lines[i]);
        ASSERT_EQ(expected.key, actual.key) << "query " << i << " of the set differs from the recorded one";
        if (expected.hash == actual.hash && closeEnough(expected.floats, actual.floats)) continue;
        if (++mismatches > 10) continue;
        ADD_FAILURE() << "query " << i << " \"" << escaped(cases[i].text) << "\" (limit " << cases[i].limit
                      << ") answers differently\n"
                      << (expected.hash == actual.hash ? "same results and diagnostics, other scores\n"
                                                       : "results or diagnostics differ; now:\n" + answers[i].exact)
                      << "recorded values: " << parseLine(recorded[i]).floats.size() << " | " << recorded[i].substr(
                             recorded[i].rfind('\t') + 1)
                      << "\ncurrent values:  " << lines[i].substr(lines[i].rfind('\t') + 1);
    }
    EXPECT_EQ(mismatches, 0) << "of " << indexes.size() << " queries";
}

// A search that scores only the candidates that can reach the returned list
// returns what scoring every candidate returns: the same results in the same
// order with the same scores (bit for bit: each is computed the same way),
// snippets, merged copies and translations; only the counters over all
// candidates may be lower.
TEST_P(RetrieverResults, ScoringOnlyWhatCanBeReturnedChangesNoResult) {
    ASSERT_NE(index_, nullptr);
    std::unique_ptr<Retriever> bounded = makeRetriever(false);
    int pruned = 0;
    for (std::size_t i : caseIndexes()) {
        const QueryCase& c = cases_[i];
        SCOPED_TRACE(escaped(c.text) + " (limit " + std::to_string(c.limit) + ")");
        const Retriever::Outcome& all = everyCandidateAnswer(i);
        const Retriever::Outcome some = bounded->searchSync(c.text, c.limit, c.preferCode);
        const Answer expected = describeResults(all), actual = describeResults(some);
        EXPECT_EQ(actual.exact, expected.exact);
        EXPECT_EQ(actual.floats, expected.floats);
        EXPECT_EQ(some.diagnostics.tailCut, all.diagnostics.tailCut);
        EXPECT_EQ(some.diagnostics.unmatchedTerms, all.diagnostics.unmatchedTerms);
        EXPECT_LE(some.diagnostics.lexicalEvidence, all.diagnostics.lexicalEvidence);
        if (some.diagnostics.lexicalEvidence < all.diagnostics.lexicalEvidence) ++pruned;
    }
    // Each quarter has queries with far more candidates than results.
    EXPECT_GT(pruned, 0);
}

INSTANTIATE_TEST_SUITE_P(, RetrieverResults, ::testing::Range(0, kQuarters));

}  // namespace
}  // namespace quarn
