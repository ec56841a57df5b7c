// SymbolRules: the per-language declaration rules behind Symbols::extract().
//
// Fourteen families of ICU regular expressions, each an ordered list of rules
// (kind word, capture group of the name, pattern). Every pattern starts with
// "^", is compiled with no options and is matched against a line with its
// leading spaces and tabs removed.
//
// Each rule is kept in two wordings: as written, and tuned. The tuned wording
// differs only where the written one backtracks quadratically on long lines
// (the C-family function rule and the Go method rule): there it is rewritten
// with possessive quantifiers so that it matches the same lines and captures
// the same names in linear time. Symbols::extract() uses the tuned wording; the
// written one is kept so that a test can prove the two agree.
//
// This header is internal to QuarnKit/Extract; other callers use Symbols.hpp.
//
// Thread safety: a family is compiled once, under a once-only guard, the first
// time it is asked for; the compiled patterns are then only read and may be
// shared between threads (an icu::RegexMatcher over them may not).
#pragma once

#include <unicode/regex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QuarnKit/Extract/Symbols.hpp"

namespace quarn::SymbolRules {

struct Rule {
    std::string kind;
    std::int32_t group = 1;
    std::unique_ptr<icu::RegexPattern> regex;
};

using Family = std::vector<Rule>;

enum class Wording { Tuned, AsWritten };

// The rules for files with the lower-cased `extension`; an extension outside
// the family table gets the TypeScript family. Never empty.
// Throws std::logic_error if a pattern does not compile (a defect of the
// table, never a property of the input).
const Family& forExtension(std::string_view extension, Wording wording = Wording::Tuned);

// Every extension of the family table (49, lower-case, no dot).
const std::unordered_set<std::string>& extensions();

}  // namespace quarn::SymbolRules

namespace quarn::Symbols {

// Symbols::extract() with the rules in the given wording.
[[nodiscard]] std::vector<Symbol> extract(std::string_view text, std::string_view path,
                                          std::size_t maxLines, SymbolRules::Wording wording);

}  // namespace quarn::Symbols
