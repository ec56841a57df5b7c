// Tokenizer: splitting a text into words and joining words back.
//
// Texts in the scripts of Script::spaceless() are tokenised by the word
// tokenizer and joined without separators; all others are split at exactly
// three separator characters (space, line feed, tab) and joined with one space.
//
// Thread safety: pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::Tokenizer {

// The words of `text` in order. The script is `script`, or Script::detect(text)
// when none is given.
//   - Spaceless scripts: the word tokenizer's tokens, untrimmed, dropping those
//     that are empty after trimming white space and newlines.
//   - Others: the pieces between separator characters, empty pieces dropped. A
//     separator is a whole character equal to U+0020, U+000A or U+0009, so CR LF
//     (one character) and a space followed by a combining mark are no separators.
std::vector<std::string> words(std::string_view text,
                               const std::optional<std::string>& script = std::nullopt);

// The words joined with nothing between them when Script::spaceless() holds
// `script`, else with one space.
std::string join(const std::vector<std::string>& words, std::string_view script);

}  // namespace quarn::Tokenizer
