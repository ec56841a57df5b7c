// QueryWords: the function words of a query ("the", "of", "which") and the
// split of its search terms into content terms and grammar terms, so that
// grammar words do not dilute term coverage.
//
// Thread safety: pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn::QueryWords {

// The folded function words that occur in `query`: its words (ICU word
// breaks) folded and trimmed of characters that are not letters, marks or
// digits, that are determiners, pronouns, prepositions, conjunctions,
// particles or interjections of the query's language. The language is the
// recognised one for queries of 12 characters or more; shorter ones take the
// recogniser's best guess when it has one, else English. Empty for queries of
// fewer than 2 characters after trimming.
std::unordered_set<std::string> functionWords(std::string_view query);

struct Split {
    std::vector<std::string> content;
    std::vector<std::string> grammar;
};

// Partitions `terms` (folded, de-duplicated) by membership in the function
// words of `query`, keeping their order. Fewer than two terms, no function
// words, or only function words: all terms are content.
Split split(const std::vector<std::string>& terms, std::string_view query);

}  // namespace quarn::QueryWords
