// ByteLevelText: the text steps of byte-level BPE that do not depend on a
// vocabulary: the GPT-2 split pattern, digit splitting, the byte-to-character
// mapping and its inverse, and lossy UTF-8 reading.
//
// Text is UTF-8; a byte that starts no valid UTF-8 sequence counts as one
// character of its own that is neither letter, number nor white space, so
// any bytes can be split and mapped.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::ByteLevelText {

// `text` cut as the GPT-2 pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// matches it, left to right (the pieces cover the whole text).
std::vector<std::string_view> splitPattern(std::string_view text);

// `text` cut around every numeric character: each one a piece of its own
// when `individually`, else runs of them. The other runs stay whole.
std::vector<std::string_view> splitDigits(std::string_view text, bool individually);

// Every byte of `bytes` written as its printable stand-in character (GPT-2's
// byte-to-unicode table: printable Latin-1 bytes stand for themselves, the
// others for U+0100 onwards), in UTF-8.
std::string mapBytes(std::string_view bytes);

// The bytes `token` stands for: each character mapped back through the
// table; a token with any character outside the table is its own UTF-8.
void appendUnmapped(std::string_view token, std::string& bytes);

// `bytes` as valid UTF-8: each maximal invalid subsequence replaced by
// U+FFFD, as the Unicode standard recommends.
std::string lossyUtf8(std::string_view bytes);

}  // namespace quarn::ByteLevelText
