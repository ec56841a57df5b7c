// SearchResult and SearchDiagnostics: what one search returns — a ranked list of
// files and the timings, counters and word lists of that search.
//
// Both are plain values: copied on assignment, holding no reference to the
// engine or the index. Durations are whole milliseconds, truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnKit/Search/ResultBadge.hpp"

namespace quarn {

struct SearchResult {
    SearchResult() = default;
    // The six fields every result names; the rest keep their defaults.
    SearchResult(int64_t fileID, std::string path, std::string name, double score, std::string snippet,
                 std::string reason)
        : fileID(fileID), path(std::move(path)), name(std::move(name)), score(score),
          snippet(std::move(snippet)), reason(std::move(reason)) {}

    int64_t fileID = 0;
    std::string path;
    std::string name;
    // The final ranking score; for filter-only listings the modification time.
    double score = 0;
    std::string snippet;
    // "semantic + keyword", "keyword", "semantic", "related passage", "filename",
    // "declares", "similar wording", or "recent" for filter-only listings.
    std::string reason;
    ResultBadge badge;
    std::optional<std::string> title;
    std::optional<std::string> docType;
    bool hasLexicalSupport = false;
    bool isCode = false;
    bool matchedName = false;
    double coverage = 1.0;
    std::vector<std::string> matchedTerms;  // sorted ascending
    std::string identity;                   // "<size>|<folded name>", the duplicate key
    std::vector<std::string> duplicatePaths;
    std::vector<std::string> otherLocales;
    std::vector<std::string> sceneLabels;
    std::string caption;
};

struct SearchDiagnostics {
    std::string parsedQuery;
    int parseMS = 0;
    int setupMS = 0;
    int embedMS = 0;
    int vectorMS = 0;
    int expandMS = 0;
    int lexicalMS = 0;
    int fuseMS = 0;
    int vectorHits = 0;
    int lexicalHits = 0;
    bool usedLLMParse = false;
    std::vector<std::string> spacesSearched;
    std::vector<std::string> filters;
    float topCosine = 0;
    float medianCosine = 0;
    int lexicalEvidence = 0;
    int duplicatesCollapsed = 0;
    int directoryCrowded = 0;
    int tailCut = 0;
    std::vector<std::string> unmatchedTerms;
    int partialMatchesDropped = 0;
    int codeDeferred = 0;
    int projectSourceHidden = 0;
    // Of those, the files that pass the filters and hold the query's words, in
    // their name or in a chunk that full-text search found: about what the
    // same search in code would find (0 when nothing is hidden).
    int projectSourceMatching = 0;
    std::vector<std::string> termWeights;     // "term:%.1f", highest weight first
    std::vector<std::string> grammarWords;    // sorted ascending
    std::vector<std::string> expansionTerms;  // "term→a/b", sorted by term
    // The filter words refused for their length (QueryFilters::refused, each
    // cut to its first 40 characters and "…"), then the distinct query words
    // beyond Retriever::kMaxQueryWords, in query order: they took no part in
    // the search.
    std::vector<std::string> droppedTerms;

    // parseMS + setupMS + embedMS + vectorMS + expandMS + lexicalMS + fuseMS.
    int totalMS() const {
        return parseMS + setupMS + embedMS + vectorMS + expandMS + lexicalMS + fuseMS;
    }
};

}  // namespace quarn
