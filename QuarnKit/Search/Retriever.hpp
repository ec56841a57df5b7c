// Retriever: the search engine over one open index.
//
// This header holds the engine's self-contained static operations: the ranking
// features (word tokenizing for term tests, proximity, kind and generated-file
// factors, reason texts, snippets) and the shaping of the final result list
// (duplicate and translation collapsing, diversity, code deferral, the score
// cliff). Each is a pure function of its arguments.
//
// Thread safety: the static operations may run on any thread at the same time.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnKit/Search/SearchResult.hpp"
#include "QuarnKit/Support/Localization.hpp"

namespace quarn {

class Retriever {
public:
    // --- Ranking features ---------------------------------------------------

    // Extensions of documents (17) and of files weighted like code (svg, log).
    static const std::set<std::string>& documentExtensions();
    static const std::set<std::string>& demotedButVisible();

    // The first `limit` words of `text`: the pieces between characters that are
    // neither letters nor numbers (tested per character, so combining vowel signs
    // never split a word). The views point into `text`.
    static std::vector<std::string_view> tokenize(std::string_view text, int limit);

    // 1.6, 1.2, 0.8 or 0.45 by the smallest token window holding every term that
    // occurs (a token matches a term it starts with); 1.0 for spaceless queries,
    // fewer than two terms, no tokens, or fewer than two occurring terms.
    static double proximityBoost(const std::vector<std::string_view>& tokens,
                                 const std::vector<std::string>& terms, bool spaceless,
                                 std::string_view raw);

    // The factor for the kind of file: code-like files 1.0 when code is preferred
    // and 0.2 otherwise; 0.4 for anything else when code is preferred; 0.3 for a
    // repository's documentation; 1.0 for images and documents; 0.6 otherwise.
    static double kindWeight(std::string_view name, std::string_view uttype, bool boostCode,
                             bool repositoryDoc);

    // 0.15 for minified files (".min." in the name) and files under a folder the
    // indexer skips (exact, case-sensitive), else 1.0.
    static double generatedPenalty(std::string_view path, std::string_view name);

    // "semantic + keyword", "keyword", "semantic" or "related passage", by
    // whether vector search (`dense`) and full-text search (`lexical`) found `chunkID`.
    static std::string reason(const std::vector<int64_t>& dense, const std::vector<int64_t>& lexical,
                              int64_t chunkID);

    // A one-line excerpt of `text` around the first occurrence (ignoring case and
    // diacritics, not width) of the longest term, or of a query word when there
    // are no terms: 60 characters before to 100 after, with "…" on both sides;
    // without a match the first `width` characters ("…" only when cut).
    static std::string snippet(std::string_view text, std::string_view query,
                               const std::vector<std::string>& terms, int width);

    // --- Result list shaping (each returns a new list) -----------------------

    // Merges results of one non-empty identity into the first, collecting paths.
    static std::vector<SearchResult> collapseDuplicates(const std::vector<SearchResult>& results);

    // Merges translated copies of one localisation resource into the first,
    // collecting their locales.
    static std::vector<SearchResult> collapseLocalizations(const std::vector<SearchResult>& results,
                                                           const LocaleTrees& trees);

    struct Diversified {
        std::vector<SearchResult> kept;
        std::vector<SearchResult> deferred;
    };
    // Keeps at most two results per folder and per folded file name in place
    // (name matches always stay); the others are deferred. Both keep input order.
    static Diversified diversify(const std::vector<SearchResult>& results);

    struct CodeDeferral {
        std::vector<SearchResult> results;
        int withheld = 0;
    };
    // Moves code results whose name did not match behind the others; withholds
    // them when the others alone fill `limit`.
    static CodeDeferral deferCode(const Diversified& diversified, int limit);

    // Cuts the list after position i (i >= 1) at the first score(i) > 10 x score(i+1);
    // lists of fewer than 3 results, and NaN comparisons, never cut.
    static std::vector<SearchResult> cutAtCliff(const std::vector<SearchResult>& results);
};

}  // namespace quarn
