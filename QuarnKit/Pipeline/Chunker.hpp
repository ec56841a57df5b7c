// Chunker: cuts a document's text into overlapping windows of words (the
// chunks the index stores, embeds and searches one by one), and condenses a
// long text to its beginning and end for the on-device language model.
//
// Both functions first normalise the text (see normalised()); the heuristics
// of the Enricher clean a document's text the same way.
//
// Character counts are user-perceived characters (grapheme clusters).
//
// Thread safety: stateless and pure; any number of threads may call it at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// One window of a text.
struct Chunk {
    int ord = 0;       // position among the kept chunks of one text: 0, 1, 2, ... without gaps
    std::string text;  // the chunk's text
};

namespace Chunker {

// `text` with NULs removed, each run of spaces and tabs turned into one space,
// each run of three or more line feeds turned into two, and white space and
// newlines trimmed from both ends, in that order.
[[nodiscard]] std::string normalised(std::string_view text);

// The chunks of `text`, in order; empty iff the normalised text is empty.
// The script is `script`, or Script::detect of the normalised text.
//   - The window is max(80, trunc(targetTokens * 0.8)) word units for a
//     spaceless script, else max(50, trunc(targetTokens / 1.3)) words.
//   - When the text has no more words than the window it is one chunk (ord 0)
//     of the whole normalised text, line breaks kept, however short.
//   - Otherwise windows advance by the window less trunc(window * overlapRatio)
//     (at least 1 word); each window's words are joined with one space (nothing
//     for spaceless scripts), and a window shorter than 11 characters is
//     dropped without using up an ord.
// With target 500 and overlap 0.15: windows of 384 words advancing by 327, or
// of 400 units advancing by 340 for spaceless scripts.
[[nodiscard]] std::vector<Chunk> chunk(std::string_view text, const std::optional<std::string>& script,
                                       int targetTokens, double overlapRatio);

// The normalised `text` when it has at most `limit` characters, where the limit
// is `maxChars`, or `maxChars` / 3 for a spaceless script (the script is
// `script`, or Script::detect of the normalised text). A longer text becomes
// its first trunc(limit * 0.7) characters, "\n[…]\n", and its last
// limit - trunc(limit * 0.7) characters.
[[nodiscard]] std::string condense(std::string_view text, const std::optional<std::string>& script,
                                   int maxChars);

}  // namespace Chunker
}  // namespace quarn
