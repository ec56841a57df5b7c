/*
 * Picks the grammatical words out of a query and sets them apart from the search terms that carry
 * its meaning. Splitting first settles on one language for the whole query, then tests each folded
 * and trimmed query word against that language's folded word list. Those lists are the only shared
 * state: each is built on first use, under a mutex, and kept for later queries.
 */
#include "QuarnKit/Search/QueryWords.hpp"

#include <mutex>
#include <unordered_map>

#include "Platform/Language/WordTokenizer.hpp"
#include "Platform/LexicalClass/FunctionWords.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::QueryWords {
namespace {

constexpr std::size_t kForcedLanguageChars = 12;

// `word` without leading and trailing characters that are not alphanumeric.
std::string_view trimmedToAlphanumerics(std::string_view word) {
    std::size_t start = 0, end = 0, pos = 0;
    bool seen = false;
    while (pos < word.size()) {
        std::size_t at = pos;
        if (Text::isAlphanumeric(Text::decodeNext(word, pos))) {
            if (!seen) start = at;
            seen = true;
            // Ends after the latest alphanumeric character, so inner punctuation survives:
            // "(don't)" gives "don't".
            end = pos;
        }
    }
    return seen ? word.substr(start, end - start) : std::string_view();
}

std::string languageOf(std::string_view text) {
    if (Text::graphemeCount(text) >= kForcedLanguageChars) {
        if (auto language = Script::language(text)) return *language;
    }
    // Longer text also lands here when no language was recognised for it.
    if (auto guess = Script::languageHypothesis(text)) return guess->code;
    return "en";
}

// The list entries folded the same way as the query's words.
const std::unordered_set<std::string>* foldedList(const std::string& language) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unordered_set<std::string>> folded;
    const auto* words = FunctionWords::forLanguage(language);
    if (words == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, inserted] = folded.try_emplace(language);
    if (inserted) {
        for (const std::string& word : *words) it->second.insert(TextFold::fold(word));
    }
    // Stays valid after the lock is released: the map's elements keep their address when it grows,
    // and a filled set is not changed again.
    return &it->second;
}

}  // namespace

std::unordered_set<std::string> functionWords(std::string_view query) {
    std::string_view trimmed = Text::trimmedView(query);
    if (Text::graphemeCount(trimmed) < 2) return {};
    const auto* list = foldedList(languageOf(trimmed));
    if (list == nullptr) return {};
    std::unordered_set<std::string> found;
    for (auto [first, last] : WordTokenizer::wordRanges(trimmed)) {
        std::string folded = TextFold::fold(trimmed.substr(first, last - first));
        std::string word(trimmedToAlphanumerics(folded));
        if (!word.empty() && list->count(word)) found.insert(word);
    }
    return found;
}

Split split(const std::vector<std::string>& terms, std::string_view query) {
    if (terms.size() < 2) return {terms, {}};
    std::unordered_set<std::string> function = functionWords(query);
    if (function.empty()) return {terms, {}};
    Split out;
    // The lookup is exact, so a term folded differently from the query's words would land in
    // content.
    for (const std::string& term : terms) (function.count(term) ? out.grammar : out.content).push_back(term);
    // If "of" and "the" are the only terms and both are listed, content would be empty, so both
    // are returned as content instead.
    if (out.content.empty()) return {terms, {}};
    return out;
}

}  // namespace quarn::QueryWords
