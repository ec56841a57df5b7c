#include "QuarnKit/Support/Language/Tokenizer.hpp"

#include <unicode/uchar.h>

#include "Platform/Language/WordTokenizer.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Tokenizer {
namespace {

int graphemeBreak(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

// The code point that ends just before byte offset `end` (end > 0).
char32_t previousCodePoint(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    std::size_t pos = start;
    char32_t c = Text::decodeNext(text, pos);
    return pos == end ? c : 0xFFFD;
}

// Whether the byte at `i` (a space, line feed or tab) is a whole character by
// the grapheme cluster rules: LF and tab are controls and stand alone except
// for LF after CR; a space joins a following Extend, ZWJ or SpacingMark and a
// preceding Prepend.
bool isSeparator(std::string_view text, std::size_t i) {
    char ch = text[i];
    if (ch == '\t') return true;
    if (ch == '\n') return i == 0 || text[i - 1] != '\r';
    // No ASCII character extends a cluster, so only a non-ASCII follower can.
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
        std::size_t next = i + 1;
        int gcb = graphemeBreak(Text::decodeNext(text, next));
        if (gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK) return false;
    }
    if (i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x80 &&
        graphemeBreak(previousCodePoint(text, i)) == U_GCB_PREPEND) {
        return false;
    }
    return true;
}

std::vector<std::string> splitAtSeparators(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if ((ch == ' ' || ch == '\n' || ch == '\t') && isSeparator(text, i)) {
            if (i > start) out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (text.size() > start) out.emplace_back(text.substr(start));
    return out;
}

std::vector<std::string> tokenised(std::string_view text) {
    std::vector<std::string> out;
    for (auto [first, last] : WordTokenizer::wordRanges(text)) {
        std::string_view token = text.substr(first, last - first);
        if (!Text::trimmedView(token).empty()) out.emplace_back(token);
    }
    return out;
}

}  // namespace

std::vector<std::string> words(std::string_view text, const std::optional<std::string>& script) {
    std::string tag = script ? *script : Script::detect(text);
    return Script::isSpaceless(tag) ? tokenised(text) : splitAtSeparators(text);
}

std::string join(const std::vector<std::string>& words, std::string_view script) {
    std::string separator = Script::isSpaceless(script) ? "" : " ";
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += separator;
        out += words[i];
    }
    return out;
}

}  // namespace quarn::Tokenizer
