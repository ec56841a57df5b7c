// Symbols: outlines of source code, and the word splitting of identifiers and
// paths that the search engine shares with them.
//
// extract() reads the declarations of a source file line by line with the
// rules of the file's language family (SymbolRules.hpp); outline() turns them
// into the short outline text that the index stores as the file's "symbols"
// chunk. Outline lines are an interface: the search engine takes the first word
// of a line (the text before its first space) as a declared kind when kinds()
// holds it.
//
// Texts are UTF-8; ill-formed bytes are read as U+FFFD. A "character" is a
// grapheme cluster.
//
// Thread safety: all functions are pure and may run on any thread at the same
// time. The constant tables are built once on first use under a guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn {

// One declaration found in a source file.
struct Symbol {
    std::string name;        // the declared identifier, as captured
    std::string kind;        // the kind word, after refinement ("function", "hook", ...)
    std::int64_t line = 0;   // from 1, counting every newline character as a line end
    std::int64_t depth = 0;  // spaces and tabs before the line's first other character

    friend bool operator==(const Symbol&, const Symbol&) = default;
};

namespace Symbols {

// The 19 kind words that may begin an outline line: "function", "method",
// "class", "interface", "type", "enum", "struct", "protocol", "extension",
// "actor", "trait", "impl", "namespace", "module", "component", "hook",
// "route", "test", "migration". Rules may also produce "mixin", "table",
// "view" and "index", which are not in this set.
const std::unordered_set<std::string>& kinds();

// The 49 lower-case extensions that have a rule family of their own.
const std::unordered_set<std::string>& sourceExtensions();

// The declarations of `text`, in line order. The lower-cased extension of
// `path` chooses the rule family (TypeScript for any extension without one of
// its own) and whether the file is JSX ("tsx", "jsx").
//   1. Lines end at LF, VT, FF, CR, U+0085, U+2028 and U+2029 (so CR LF ends a
//      line and leaves an empty one); only the first `maxLines` are read.
//   2. Leading spaces and tabs are skipped (their count is the depth); a line
//      that is then empty or 400 characters or longer yields nothing.
//   3. The first rule whose pattern matches with its name group taking part
//      decides; a name shorter than 2 characters, or a kind and name already
//      met in this text, yields nothing.
//   4. A "function" whose name is "use" followed by an upper-case character is
//      a "hook"; otherwise, in a JSX file, one whose name starts upper-case is a
//      "component".
[[nodiscard]] std::vector<Symbol> extract(std::string_view text, std::string_view path,
                                          std::size_t maxLines);

// The outline text of a file: a header line ("<file> in <folder> — <path
// words>"), its role-tag lines, then "<kind> <name>[ — <name words>]" per
// symbol, least indented first (stable by depth, then line). Lines are added
// while the text plus the line plus one stays within `maxChars` characters;
// the first line that does not fit ends the outline. No trailing line feed.
[[nodiscard]] std::string outline(const std::vector<Symbol>& symbols, std::string_view path,
                                  std::size_t maxChars);

// The lower-case words of an identifier, in order, duplicates kept. Words are
// runs of letters and numbers, broken where case rises (getName), before the
// last capital of an acronym that a lower-case letter follows (XMLFile), and
// between letters and digits (file2); words of one character are dropped.
[[nodiscard]] std::vector<std::string> splitIdentifier(std::string_view identifier);

// The words of splitIdentifier() of each piece of `path` between "/", ".",
// "-", "_" and " ", in order of first appearance, without duplicates.
[[nodiscard]] std::vector<std::string> pathWords(std::string_view path);

// Whether sourceExtensions() holds the lower-cased extension of `path`.
[[nodiscard]] bool canExtract(std::string_view path);

}  // namespace Symbols
}  // namespace quarn
