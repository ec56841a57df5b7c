// The first half of Retriever::searchSync: query analysis, vector and
// full-text candidates, reciprocal-rank fusion and the candidate files.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "QuarnKit/Search/QueryWords.hpp"
#include "QuarnKit/Search/SearchPlan.hpp"
#include "QuarnKit/Search/UnlessDamaged.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr int kVectorPool = 400;
constexpr int kRestrictedDepth = 6000;
constexpr int kLexicalPool = 400;
constexpr int kFusionOffset = 60;
constexpr double kNameCandidateScore = 1.0 / 70;
constexpr std::size_t kMaxCandidates = 600;
constexpr std::size_t kShownRefusedCharacters = 40;

using SearchClock::Clock;
using SearchClock::ms;
using Allowed = std::optional<std::unordered_set<int64_t>>;

std::string formatWeight(const std::string& term, double weight) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", weight);
    return term + ":" + buffer;
}

std::vector<int64_t> keepAllowed(const std::vector<int64_t>& ids, const Allowed& allowed, std::size_t cap) {
    std::vector<int64_t> out;
    for (int64_t id : ids) {
        if (out.size() >= cap) break;
        if (!allowed || allowed->count(id)) out.push_back(id);
    }
    return out;
}

void appendNew(std::vector<int64_t>& list, const std::vector<int64_t>& more) {
    std::unordered_set<int64_t> seen(list.begin(), list.end());
    for (int64_t id : more) {
        if (seen.insert(id).second) list.push_back(id);
    }
}

// Whether a term is present in the file's name (the term presence rule over
// its name tokens). The name tokens of an ASCII name are pieces of its folded
// name, so a term that is nowhere in the folded name begins none of them:
// most names are told apart on their bytes, without reading their tokens.
bool isNamed(const WordsByFirstByte& terms, const Retriever::CorpusFile& file, bool spaceless) {
    if (!spaceless && Text::isASCII(file.name) && !terms.anyWithin(file.foldedName)) return false;
    return terms.anyIn(file.nameTokens, file.foldedName, spaceless);
}

// Per corpus file, whether it passes the filters (`passing`) and is not
// project source, which a search outside code hides.
std::vector<bool> visibleFiles(const Retriever::Corpus& corpus, std::vector<bool> passing) {
    for (std::size_t i = 0; i < passing.size(); ++i) {
        if (passing[i] && corpus.isProjectSource(i)) passing[i] = false;
    }
    return passing;
}

// How many project source files that pass the filters hold the query's
// words: in their name, as a name candidate would, or in a chunk among
// `chunkHits` (full-text hits over every chunk). What a search in code would
// find, without running one. Requires: the corpus's chunk lists are read.
int hiddenMatches(const Retriever::Corpus& corpus, const std::vector<bool>& passing,
                  const std::vector<int64_t>& chunkHits, const std::vector<std::string>& terms, bool spaceless) {
    const std::unordered_set<int64_t> hits(chunkHits.begin(), chunkHits.end());
    const WordsByFirstByte termWords(std::vector<std::string_view>(terms.begin(), terms.end()));
    int matching = 0;
    for (std::size_t i = 0; i < corpus.files.size(); ++i) {
        if (!passing[i] || !corpus.isProjectSource(i)) continue;
        const Retriever::CorpusFile file = corpus.files[i];
        const bool named = isNamed(termWords, file, spaceless);
        const std::span<const int64_t> chunks = corpus.chunksOf(i);
        const bool mentioned =
            std::any_of(chunks.begin(), chunks.end(), [&](int64_t chunk) { return hits.count(chunk) > 0; });
        matching += named || mentioned;
    }
    return matching;
}

}  // namespace

Retriever::QueryWordList Retriever::queryWords(std::string_view text, std::size_t cap) {
    const std::string folded = TextFold::fold(text);
    QueryWordList list;
    std::unordered_set<std::string_view> seen;
    for (std::string_view piece : tokenize(folded, INT_MAX)) {
        if (Text::graphemeCount(piece) < 2 || !seen.insert(piece).second) continue;
        (list.words.size() < cap ? list.words : list.dropped).emplace_back(piece);
    }
    return list;
}

std::vector<std::string> Retriever::queryTerms(std::string_view text) {
    std::vector<std::string> words = queryWords(text).words;
    std::sort(words.begin(), words.end());
    return words;
}

Retriever::Outcome Retriever::searchSync(std::string_view queryText, int limit, bool preferCode,
                                         const std::optional<Parsed>& parsed, int parseMS, bool useSynonyms) {
    auto phase = Clock::now();
    SearchDiagnostics diagnostics;
    diagnostics.parseMS = parseMS;
    Query query;
    query.limit = std::max(limit, 0);
    query.preferCode = preferCode;
    query.filters = QueryFilters::parse(queryText);
    diagnostics.filters = query.filters.descriptions();
    query.freeText = query.filters.text;

    if (query.filters.isBrowseOnly()) {
        Outcome outcome{browse(query.filters, std::max(limit, 1)), diagnostics};
        outcome.diagnostics.lexicalHits = static_cast<int>(outcome.results.size());
        return outcome;
    }

    // The semantic text and the wanted document type. The query's vector
    // comes first, so that a first search checks the rows of its space's
    // snapshot on threads of their own while the corpus is built.
    std::string semanticText = query.freeText;
    if (parsed) {
        if (!Text::trimmedView(parsed->semanticText).empty()) semanticText = parsed->semanticText;
        if (parsed->docType && !Text::trimmedView(*parsed->docType).empty()) {
            query.docType = Text::lowercased(*parsed->docType);
        }
        diagnostics.usedLLMParse = true;
    }
    diagnostics.parsedQuery = semanticText;
    const std::string script = Script::detect(query.freeText);
    query.spaceless = Script::isSpaceless(script);
    const auto embedding = Clock::now();
    auto vector = embedder_->embedQuery(semanticText, script);
    diagnostics.embedMS = ms(embedding);
    if (vector) startVectorCheck(vector->space);

    // Hidden project source and the allowed chunks. A first search builds
    // the corpus; the English thesaurus, which the expansion may ask for,
    // loads beside it.
    auto english = cachedCorpus_ || !useSynonyms ? std::future<std::shared_ptr<WordEmbedding>>() : wordEmbeddingAside("en");
    const Corpus& corpus = this->corpus();
    keepWordEmbedding("en", english);
    query.corpus = &corpus;
    const bool hidesSource = !query.filters.codeOnly();
    diagnostics.projectSourceHidden = hidesSource ? static_cast<int>(corpus.projectSourceCount()) : 0;
    const bool hides = hidesSource && corpus.projectSourceCount() > 0;
    const std::vector<bool> passing = corpus.passing(query.filters);
    const std::vector<bool> eligible = hides ? visibleFiles(corpus, passing) : passing;
    Allowed allowed;
    bool anyFile = true;
    if (!query.filters.isEmpty() || hides) {
        corpusChunkLists();
        allowed.emplace();
        anyFile = false;
        for (std::size_t i = 0; i < corpus.files.size(); ++i) {
            if (!eligible[i]) continue;
            anyFile = true;
            const std::span<const int64_t> chunks = corpus.chunksOf(i);
            allowed->insert(chunks.begin(), chunks.end());
        }
    }
    diagnostics.setupMS = ms(phase) - diagnostics.embedMS;

    // The terms and their weights.
    QueryWordList words = queryWords(query.freeText);
    // A refused filter word is shown by its beginning: it may be kilobytes long.
    for (const std::string& word : query.filters.refused) {
        diagnostics.droppedTerms.push_back(Text::graphemePrefix(word, kShownRefusedCharacters) + "\u2026");
    }
    diagnostics.droppedTerms.insert(diagnostics.droppedTerms.end(), words.dropped.begin(), words.dropped.end());
    std::sort(words.words.begin(), words.words.end());
    QueryWords::Split split = QueryWords::split(words.words, query.freeText);
    query.terms = split.content;
    diagnostics.grammarWords = split.grammar;
    std::sort(diagnostics.grammarWords.begin(), diagnostics.grammarWords.end());
    query.foldedQuery = Text::trimmed(TextFold::fold(query.freeText));

    // A full-text failure counts as no hits, unless it is damage.
    const int rowLimit = allowed ? kRestrictedDepth : kLexicalPool;
    auto safeBM25 = [&](std::string_view text, std::size_t maxPieces) {
        return unlessDamaged([&] { return bm25(text, rowLimit, maxPieces); }, [] { return std::vector<int64_t>(); });
    };
    auto countHidden = [&](const std::vector<int64_t>& chunkHits) {
        return hides ? hiddenMatches(corpus, passing, chunkHits, query.terms, query.spaceless) : 0;
    };
    // Files without chunks can still match by name, so only a search that no
    // file passes stops here.
    if (!anyFile) {
        SearchDiagnostics stopped;
        stopped.parseMS = parseMS;
        stopped.filters = diagnostics.filters;
        stopped.projectSourceHidden = diagnostics.projectSourceHidden;
        stopped.projectSourceMatching = countHidden(safeBM25(query.freeText, kMaxQueryPieces));
        return Outcome{{}, stopped};
    }

    auto [df, total] = documentFrequency(query.terms);
    std::vector<std::pair<std::string, double>> weighted;
    for (const std::string& term : query.terms) {
        double weight = std::log(static_cast<double>(std::max<int64_t>(total, 2)) /
                                 static_cast<double>(std::max<int64_t>(df[term], 1)));
        query.weights[term] = weight;
        query.totalWeight += weight;
        weighted.emplace_back(term, weight);
    }
    std::stable_sort(weighted.begin(), weighted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [term, weight] : weighted) diagnostics.termWeights.push_back(formatWeight(term, weight));

    // Vector candidates.
    phase = Clock::now();
    if (vector) {
        diagnostics.spacesSearched = {vector->space};
        const VectorIndex& index = vectorIndex(vector->space);
        if (!index.ids().empty()) {
            int depth = allowed ? std::min(static_cast<int>(index.ids().size()), kRestrictedDepth) : kVectorPool;
            std::vector<VectorHit> hits;
            for (const VectorHit& hit : index.search(vector->values, depth)) {
                if (hits.size() >= static_cast<std::size_t>(kVectorPool)) break;
                if (!allowed || allowed->count(hit.id)) hits.push_back(hit);
            }
            for (const VectorHit& hit : hits) query.denseList.push_back(hit.id);
            if (!hits.empty()) {
                diagnostics.topCosine = hits.front().score;
                diagnostics.medianCosine = hits[hits.size() / 2].score;
            }
            diagnostics.vectorHits = static_cast<int>(hits.size());
        }
    }
    diagnostics.vectorMS = ms(phase);

    // Expansion words.
    phase = Clock::now();
    if (useSynonyms && !query.spaceless) query.synonyms = synonyms(query.terms, query.freeText);
    for (const auto& [term, words] : query.synonyms) {
        std::string entry = term + "\u2192";
        for (std::size_t i = 0; i < words.size(); ++i) entry += (i ? "/" : "") + words[i];
        diagnostics.expansionTerms.push_back(entry);
    }
    diagnostics.expandMS = ms(phase);

    // Full-text candidates.
    phase = Clock::now();
    std::vector<int64_t> lexical = safeBM25(query.freeText, kMaxQueryPieces);
    diagnostics.projectSourceMatching = countHidden(lexical);
    if (!query.synonyms.empty()) {
        std::string expansion;
        for (const auto& [term, words] : query.synonyms) {
            for (const std::string& word : words) expansion += (expansion.empty() ? "" : " ") + word;
        }
        appendNew(lexical, safeBM25(expansion, kMaxQueryWords * kMaxExpansionWords));
    }
    query.lexicalList = allowed ? keepAllowed(lexical, allowed, kLexicalPool) : lexical;
    diagnostics.lexicalMS = ms(phase);
    diagnostics.lexicalHits = static_cast<int>(query.lexicalList.size());

    // Reciprocal-rank fusion, chunk rows and file scores.
    query.fuseStart = Clock::now();
    std::unordered_map<int64_t, double> fused;
    for (const auto* list : {&query.denseList, &query.lexicalList}) {
        for (std::size_t r = 0; r < list->size(); ++r) fused[(*list)[r]] += 1.0 / (kFusionOffset + r + 1);
    }
    std::vector<int64_t> fusedIDs;
    for (const auto& [id, score] : fused) fusedIDs.push_back(id);
    query.chunkRows = store_.chunks(fusedIDs);
    std::unordered_map<int64_t, Candidate> byFile;
    for (const auto& [id, score] : fused) {
        auto row = query.chunkRows.find(id);
        if (row == query.chunkRows.end()) continue;
        Candidate& candidate = byFile[row->second.fileID];
        candidate.fileID = row->second.fileID;
        candidate.group.emplace_back(id, score);
    }
    for (auto& [fileID, candidate] : byFile) {
        std::sort(candidate.group.begin(), candidate.group.end(), [](const auto& a, const auto& b) {
            return a.second > b.second || (a.second == b.second && a.first < b.first);
        });
        for (std::size_t i = 0; i < candidate.group.size(); ++i) candidate.score += candidate.group[i].second / (i + 1);
        candidate.bestChunk = candidate.group.front().first;
    }

    // Files found by their name alone.
    if (!query.terms.empty()) {
        const WordsByFirstByte termWords(std::vector<std::string_view>(query.terms.begin(), query.terms.end()));
        for (std::size_t i = 0; i < corpus.files.size(); ++i) {
            if (!eligible[i]) continue;
            const CorpusFile file = corpus.files[i];
            if (byFile.count(file.id)) continue;
            if (isNamed(termWords, file, query.spaceless)) {
                byFile[file.id] = Candidate{file.id, kNameCandidateScore, std::nullopt, {}};
            }
        }
    }

    std::vector<Candidate> candidates;
    candidates.reserve(byFile.size());
    for (auto& [fileID, candidate] : byFile) candidates.push_back(std::move(candidate));
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.score > b.score || (a.score == b.score && a.fileID < b.fileID);
    });
    if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
    std::vector<int64_t> fileIDs;
    for (const Candidate& candidate : candidates) fileIDs.push_back(candidate.fileID);
    query.records = store_.files(fileIDs);
    query.enrichments = store_.enrichments(fileIDs);
    return scoreAndShape(query, candidates, std::move(diagnostics));
}

Retriever::Outcome Retriever::search(std::string_view queryText, int limit, bool useLLMParse, bool preferCode,
                                     bool useSynonyms) {
    if (!useLLMParse || !enricher_) return searchSync(queryText, limit, preferCode, std::nullopt, 0, useSynonyms);
    auto start = Clock::now();
    std::optional<Parsed> parsed;
    if (auto answer = enricher_->parse(QueryFilters::parse(queryText).text)) {
        parsed = Parsed{answer->semanticText, answer->docType};
    }
    return searchSync(queryText, limit, preferCode, parsed, ms(start), useSynonyms);
}

}  // namespace quarn
