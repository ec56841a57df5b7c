// Internal to the search engine: what the two halves of Retriever::searchSync
// hand each other. Not part of the library's interface.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QuarnKit/Search/Retriever.hpp"

namespace quarn {

// Words looked up by their first byte, so that a token is compared only with
// the few words that could begin it. The words are numbered in the order
// given; the views must outlive the index.
class WordsByFirstByte {
public:
    WordsByFirstByte() = default;
    explicit WordsByFirstByte(const std::vector<std::string_view>& words) {
        for (std::string_view word : words) add(word);
    }

    void add(std::string_view word) {
        (word.empty() ? empty_ : byFirstByte_[static_cast<unsigned char>(word[0])]).push_back(words_.size());
        words_.push_back(word);
    }
    std::size_t size() const { return words_.size(); }
    std::string_view word(std::size_t i) const { return words_[i]; }
    // The numbers of the words that begin with the byte `c`.
    const std::vector<std::size_t>& beginningWith(char c) const { return byFirstByte_[static_cast<unsigned char>(c)]; }
    // The numbers of the empty words, which every token begins with.
    const std::vector<std::size_t>& empty() const { return empty_; }

    // Whether some word is present among `tokens` by the term presence rule
    // (Retriever::contains): one of them begins with it, or, for spaceless
    // scripts, `raw` holds it. The tokens are read once for all the words.
    template <class Tokens>
    bool anyIn(const Tokens& tokens, std::string_view raw, bool spaceless) const {
        if (spaceless) return anyWithin(raw);
        if (words_.empty()) return false;
        for (std::string_view token : tokens) {
            if (!empty_.empty()) return true;
            if (token.empty()) continue;
            for (std::size_t i : beginningWith(token[0])) {
                if (token.starts_with(words_[i])) return true;
            }
        }
        return false;
    }

    // Whether `text` holds some word anywhere.
    bool anyWithin(std::string_view text) const {
        for (std::string_view word : words_) {
            if (text.find(word) != std::string_view::npos) return true;
        }
        return false;
    }

private:
    std::vector<std::string_view> words_;
    std::array<std::vector<std::size_t>, 256> byFirstByte_;
    std::vector<std::size_t> empty_;
};

// Where a query's terms begin the tokens of a text handed in one at a time,
// and the proximity factor that gives: Retriever::proximityBoost of those
// tokens for a query of several terms in a script written with spaces,
// without the tokens held in a list.
class TermPositions {
public:
    // The terms are the first `terms` words of `words`, in order.
    // Requires: `words` outlives the positions.
    TermPositions(const WordsByFirstByte& words, std::size_t terms);
    // The text's next token.
    void add(std::string_view token);
    // 1.6, 1.2, 0.8 or 0.45 by the smallest window of tokens that holds every
    // term that begins one; 1.0 when fewer than two terms begin one.
    double boost() const;

private:
    const WordsByFirstByte& words_;
    std::vector<std::vector<std::size_t>> positions_;  // per term, where it begins a token
    std::size_t next_ = 0;
};

// One query as analysed by the first half of the search.
struct Retriever::Query {
    QueryFilters filters;
    std::string freeText;
    std::string foldedQuery;  // the folded free text, trimmed
    std::vector<std::string> terms;
    std::unordered_map<std::string, double> weights;
    double totalWeight = 0;
    std::map<std::string, std::vector<std::string>> synonyms;
    bool spaceless = false;
    std::optional<std::string> docType;  // lower-cased, when a parse wanted one
    std::vector<int64_t> denseList;
    std::vector<int64_t> lexicalList;
    int limit = 0;
    bool preferCode = false;
    const Corpus* corpus = nullptr;
    std::unordered_map<int64_t, IndexStore::ChunkEntry> chunkRows;
    std::unordered_map<int64_t, FileRecord> records;
    std::unordered_map<int64_t, IndexStore::EnrichmentEntry> enrichments;
    std::chrono::steady_clock::time_point fuseStart;
};

// One candidate file of the fused ranking. Its passages (the texts of its
// first chunks) are cut only when it is scored.
struct Retriever::Candidate {
    int64_t fileID = 0;
    double score = 0;
    std::optional<int64_t> bestChunk;  // none for a file found by its name only
    std::vector<std::pair<int64_t, double>> group;  // (chunk id, fused score), best first
};

// What a candidate's file record decides before any of its text is read:
// every factor of the score but coverage, the phrase and proximity.
struct CandidateProspect {
    std::size_t candidate = 0;  // position in the candidate list
    const FileRecord* file = nullptr;
    const IndexStore::EnrichmentEntry* facts = nullptr;  // none without an enrichment row
    double symbols = 1;  // the factors, in the order they are applied
    double name = 1;
    double docType = 1;
    double matchedName = 1;
    double recent = 1;
    double kind = 1;
    double generated = 1;
    double localized = 1;
    bool nameMatches = false;  // the folded name holds the whole folded query
    std::string foldedName;
    std::string identity;  // the result's: size, "|", folded name
    // Symbols::pathWords of the file's folder (CandidateScoring::folderOf),
    // made once for all the candidates in it.
    const std::vector<std::string>* folderWords = nullptr;
    // No score of the candidate is higher: coverage 1 (or more, should a
    // weight be negative), the phrase and the best proximity.
    double bound = 0;
};

namespace CandidateScoring {
// The candidate's prospect; none when its file has no record or fails the
// filters, so that it can yield no result.
std::optional<CandidateProspect> prospect(const Retriever::Query& query, const Retriever::Candidate& candidate,
                                          std::size_t position, double now);

// The words a candidate's texts are looked up for: the query's terms, then
// the expansion words of each term in turn, numbered in that order. The
// views point into `query`.
WordsByFirstByte lexicon(const Retriever::Query& query);

// The folder part of `path`, before its last "/" (empty without one).
std::string_view folderOf(std::string_view path);

// Symbols::pathWords of `path`, given those of folderOf(path): the words of
// the rest follow the folder's, each word once, as the whole path gives them.
std::vector<std::string> pathWords(const std::vector<std::string>& folderWords, std::string_view path);

// The candidate's result, or none when it shows no evidence of the query. The
// snippet is left empty. Requires: `lexicon` is lexicon(query), and
// `prospect.folderWords` is set.
std::optional<SearchResult> score(const Retriever::Query& query, const WordsByFirstByte& lexicon,
                                  const Retriever::Candidate& candidate, const CandidateProspect& prospect);

// The results of the candidates, in candidate order. With `everyCandidate`
// false, scores in order of bound and stops once the returned list is settled:
// the first `limit` results the list shaping would return all outscore every
// bound left, so no candidate left can change them. Those left whose file is
// a copy of a returned one (same identity) or a localisation resource are
// scored all the same, since the list shaping merges them into the returned
// results. The returned results are the same either way; only the counters of
// the shaping see fewer results.
std::vector<SearchResult> scoreAll(const Retriever::Query& query, const std::vector<Retriever::Candidate>& candidates,
                                   double now, bool everyCandidate);

// Whether a query of several terms drops the partial matches of `results`:
// at least the smaller of `limit` and 8 of them cover the whole query.
bool dropsPartialMatches(const Retriever::Query& query, const std::vector<SearchResult>& results);

// The first steps of the list shaping: partial matches dropped (when they
// are), the rest ranked by score, highest first, then path, and copies and
// translated copies merged into the first of each. Adds to the counters given.
std::vector<SearchResult> ranked(const Retriever::Query& query, std::vector<SearchResult> results,
                                 int* partialMatchesDropped = nullptr, int* duplicatesCollapsed = nullptr);
}  // namespace CandidateScoring

namespace SearchClock {
using Clock = std::chrono::steady_clock;
// Whole milliseconds since `start`, truncated.
inline int ms(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
}  // namespace SearchClock

}  // namespace quarn
