// QueryFilters: the parsed form of one query typed into the search field — the
// free text plus the kind, extension and folder filters written as key:value
// words ("type:pdf", "ext:md", "in:work") — with the filter test for one
// indexed file, the chip texts of the active filters and the inline completion
// of a filter word being typed.
//
// Thread safety: a plain value; all functions are pure.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Search/FileKind.hpp"

namespace quarn {

struct QueryFilters {
    // The free words, in the case typed, joined by single spaces.
    std::string text;
    std::set<FileKind> kinds;
    // Lower-case extensions without a dot.
    std::set<std::string> extensions;
    // Lower-cased folder text.
    std::optional<std::string> folder;
    // Filter words whose value is longer than kMaxValueBytes, in query order:
    // they neither filter nor join the free text.
    std::vector<std::string> refused;

    // The longest filter value that is applied, in bytes. No folder or
    // extension is longer, and a longer value would only cost time.
    static constexpr std::size_t kMaxValueBytes = 4096;

    // Whether kinds holds code.
    bool codeOnly() const;
    // No kind, extension or folder filter (the text plays no part).
    bool isEmpty() const;
    // Only filters: the text, trimmed of spaces and tabs, is empty and a filter is set.
    bool isBrowseOnly() const;

    // Splits `query` at spaces (U+0020 only) into free words and filter words:
    // type:/kind:/is: take a kind word or a known extension, ext:/extension: any
    // extension (one leading "." dropped), in:/folder:/path: the folder (the last
    // one wins). Anything else is free text.
    static QueryFilters parse(std::string_view query);

    // Whether a file passes every filter that is set: its folder (the path
    // without its last component) contains the folder text ignoring case, its
    // extension is one of the extensions, and one of the kinds accepts it.
    bool matches(std::string_view path, std::string_view name, std::string_view uttype) const;

    // The two halves of matches(), for callers that keep each folder and each
    // file's extension once. Whether a folder (a path without its last
    // component) passes the folder filter:
    bool folderPasses(std::string_view folderPath) const;
    // Whether a file with the lower-case extension `ext` passes the extension
    // and kind filters:
    bool kindPasses(std::string_view ext, std::string_view name, std::string_view uttype) const;

    // The path without its last component ("" without a "/").
    static std::string_view folderOf(std::string_view path);

    // Chip texts: kind labels sorted, then ".ext" sorted, then "in <folder>".
    std::vector<std::string> descriptions() const;

    // The filter keys offered while a bare word is typed: "type:", "ext:", "in:".
    static const std::vector<std::string>& keys();

    // The characters to append to `text` to complete the word being typed, or
    // nothing when no single completion exists. `folders` are offered after "in:".
    static std::optional<std::string> completion(std::string_view text,
                                                 const std::vector<std::string>& folders);

    // The completion candidates of one key (lower-case), in offering order.
    static std::vector<std::string> candidates(std::string_view key,
                                               const std::vector<std::string>& folders);

private:
    static std::optional<std::string> only(const std::vector<std::string>& candidates,
                                           std::string_view prefix);
};

}  // namespace quarn
