// WordTokenizer: the ranges of the word tokens of a text, in text order (ICU's
// dictionary-based word break iterator, which segments Chinese, Japanese, Thai,
// Lao, Khmer and Burmese text without spaces).
//
// A word token is a segment that ICU tags as a word (letters, numbers, kana,
// ideographs); spaces and punctuation between words are not reported.
//
// Thread safety: any thread (each thread keeps its own break iterator).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::WordTokenizer {

// Byte ranges [first, second) of the word tokens of `text`. Accepts any bytes
// (ill-formed UTF-8 is read as U+FFFD).
std::vector<std::pair<std::size_t, std::size_t>> wordRanges(std::string_view text);

}  // namespace quarn::WordTokenizer
