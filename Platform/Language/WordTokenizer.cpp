/*
 * Collects the byte ranges of the segments that the word walk tags as words; if the walk cannot
 * run, the list is empty, as for a text without words.
 */
#include "Platform/Language/WordTokenizer.hpp"

#include <unicode/ubrk.h>

#include "Platform/Language/BreakWalk.hpp"

namespace quarn::WordTokenizer {

std::vector<std::pair<std::size_t, std::size_t>> wordRanges(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    BreakWalk::walk(BreakWalk::Unit::Word, text, [&](std::size_t start, std::size_t end, int32_t status) {
        if (status != UBRK_WORD_NONE) ranges.emplace_back(start, end);
        return true;
    });
    return ranges;
}

}  // namespace quarn::WordTokenizer
