/*
 * Turns a typed query into filters and free text, tests files against those filters, and completes
 * a filter that is still being typed. parse() cuts the query at spaces and offers each key:value
 * word to applyFilter(); a word that it does not take stays in the text, and one with an overlong
 * value is set aside as refused. matches() then requires the folder, extension and kind conditions
 * together. completion() looks at the last word alone and suggests an ending when just one
 * candidate fits.
 */
#include "QuarnKit/Search/QueryFilters.hpp"

#include <algorithm>

#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

// Runs of spaces give no empty words, and a tab does not separate. The words are views into
// `text`, which must outlive them.
std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Asked only about overlong values. A key added to applyFilter() belongs here too, or its overlong
// words would land in the free text instead of being refused.
bool isFilterKey(std::string_view key) {
    for (const char* known : {"type", "kind", "is", "ext", "extension", "in", "folder", "path"}) {
        if (key == known) return true;
    }
    return false;
}

// Applies one key:value word; false when the word stays free text.
bool applyFilter(QueryFilters& filters, const std::string& key, std::string value) {
    // A kind's alias wins over an extension of the same spelling. A value that is neither leaves
    // the word as text.
    if (key == "type" || key == "kind" || key == "is") {
        auto alias = FileKind::aliases().find(value);
        if (alias != FileKind::aliases().end()) {
            filters.kinds.insert(alias->second);
        } else if (FileKind::knownExtensions().count(value)) {
            filters.extensions.insert(value);
        } else {
            return false;
        }
        return true;
    }
    if (key == "ext" || key == "extension") {
        // Makes ext:.cpp and ext:cpp the same. Unlike type:, an unknown extension is accepted.
        if (!value.empty() && value.front() == '.') value.erase(0, 1);
        filters.extensions.insert(value);
        return true;
    }
    if (key == "in" || key == "folder" || key == "path") {
        // There is one folder, so the last such word wins, while kinds and extensions add up.
        filters.folder = value;
        return true;
    }
    // std::vector gets here with the key "std" and so remains searchable text.
    return false;
}

std::vector<std::string> sorted(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

}  // namespace

bool QueryFilters::codeOnly() const { return kinds.count(FileKind::code) > 0; }

bool QueryFilters::isEmpty() const { return kinds.empty() && extensions.empty() && !folder; }

// True for a query such as in:docs with no words beside it. A tab counts as blank because parse()
// can leave one in the text.
bool QueryFilters::isBrowseOnly() const {
    bool blank = text.find_first_not_of(" \t") == std::string::npos;
    return blank && !isEmpty();
}

QueryFilters QueryFilters::parse(std::string_view query) {
    QueryFilters filters;
    std::vector<std::string_view> free;
    for (std::string_view word : splitAtSpaces(query)) {
        std::size_t colon = word.find(':');
        bool applied = false;
        // Both sides must be non-empty, so ":x" and a half-typed "in:" stay text.
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < word.size()) {
            std::string key = Text::lowercased(word.substr(0, colon));
            std::string_view value = word.substr(colon + 1);
            // Needs a filter's key as well as the length, so a long web address is still searched
            // as text.
            if (value.size() > kMaxValueBytes && isFilterKey(key)) {
                filters.refused.emplace_back(word);
                continue;
            }
            std::string lowered = Text::lowercased(value);
            applied = !lowered.empty() && applyFilter(filters, key, std::move(lowered));
        }
        // Keeps the word as typed; only the filter's key and value were lowercased.
        if (!applied) free.push_back(word);
    }
    for (std::size_t i = 0; i < free.size(); ++i) {
        if (i > 0) filters.text += ' ';
        filters.text += free[i];
    }
    return filters;
}

// "a/b.txt" gives "a"; "b.txt" and "/b.txt" both give an empty folder.
std::string_view QueryFilters::folderOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool QueryFilters::matches(std::string_view path, std::string_view name, std::string_view uttype) const {
    return folderPasses(folderOf(path)) && kindPasses(PathNames::extension(name), name, uttype);
}

// Matches anywhere in the folder's path: in:src also passes "lib/resrc". The file's own name is
// not looked at.
bool QueryFilters::folderPasses(std::string_view folderPath) const {
    return !folder || Text::containsIgnoringCase(folderPath, *folder);
}

// Any one of the extensions and any one of the kinds suffices, but when both are given both must
// pass. The lookup is exact against lowercased values, so `ext` must come lowercased and without
// its dot.
bool QueryFilters::kindPasses(std::string_view ext, std::string_view name, std::string_view uttype) const {
    if (!extensions.empty() && !extensions.count(std::string(ext))) return false;
    if (kinds.empty()) return true;
    return std::any_of(kinds.begin(), kinds.end(),
                       [&](FileKind kind) { return kind.accepts(ext, uttype, name); });
}

std::vector<std::string> QueryFilters::descriptions() const {
    std::vector<std::string> labels;
    for (FileKind kind : kinds) labels.emplace_back(kind.label());
    // Sorted before the rest is appended, so kinds come first, by label, then extensions, then the
    // folder.
    std::sort(labels.begin(), labels.end());
    for (const std::string& ext : extensions) labels.push_back("." + ext);
    if (folder) labels.push_back("in " + *folder);
    return labels;
}

// Offers one spelling per filter, though parse() takes others. The colon belongs to the key, so
// "ty" is completed by "pe:".
const std::vector<std::string>& QueryFilters::keys() {
    static const std::vector<std::string> list{"type:", "ext:", "in:"};
    return list;
}

std::optional<std::string> QueryFilters::completion(std::string_view text,
                                                    const std::vector<std::string>& folders) {
    // A trailing space means that the last word is finished.
    if (text.empty() || text.back() == ' ') return std::nullopt;
    std::vector<std::string_view> words = splitAtSpaces(text);
    if (words.empty()) return std::nullopt;
    std::string_view word = words.back();
    std::size_t colon = word.find(':');
    if (colon != std::string_view::npos) {
        std::string key = Text::lowercased(word.substr(0, colon));
        return only(candidates(key, folders), Text::lowercased(word.substr(colon + 1)));
    }
    // A single character is too little to suggest a filter on.
    if (Text::graphemeCount(word) >= 2) return only(keys(), Text::lowercased(word));
    return std::nullopt;
}

// An unknown key has no candidates, so nothing is suggested after it.
std::vector<std::string> QueryFilters::candidates(std::string_view key,
                                                  const std::vector<std::string>& folders) {
    if (key == "type" || key == "kind" || key == "is") {
        std::vector<std::string> out;
        for (FileKind kind : FileKind::allCases()) out.emplace_back(kind.rawValue());
        // type: accepts extensions as well, as in applyFilter(). A name present in both lists
        // counts once in only().
        for (const std::string& ext : FileKind::suggestibleExtensions()) out.push_back(ext);
        return out;
    }
    if (key == "ext" || key == "extension") return sorted(FileKind::knownExtensions());
    if (key == "in" || key == "folder" || key == "path") return folders;
    return {};
}

// Returns just the part still to be typed, or nothing when no candidate or several remain. A
// candidate equal to the prefix is left out, as it has nothing to add.
std::optional<std::string> QueryFilters::only(const std::vector<std::string>& candidates,
                                              std::string_view prefix) {
    std::vector<std::string_view> remaining;
    for (const std::string& candidate : candidates) {
        bool extends = candidate.size() > prefix.size() && candidate.compare(0, prefix.size(), prefix) == 0;
        if (extends && std::find(remaining.begin(), remaining.end(), candidate) == remaining.end()) {
            remaining.push_back(candidate);
        }
    }
    if (remaining.size() != 1) return std::nullopt;
    std::string_view only = remaining.front();
    // Cut by graphemes, not bytes, so that the ending never begins with a combining mark split
    // from its letter. It is copied because the candidates may be a temporary of the caller.
    return std::string(only.substr(Text::graphemePrefixLength(only, Text::graphemeCount(prefix))));
}

}  // namespace quarn
