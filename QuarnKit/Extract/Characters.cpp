/*
 * Cuts UTF-8 text into user-visible characters and tells upper-case ones from lower-case ones.
 * split() handles pure ASCII with a byte loop, sends other text through BreakWalk, and falls back
 * to single code points when that walk fails. The resulting views point into the caller's text,
 * which must outlive them. The case tests settle one-byte ASCII by range and leave the rest to
 * hasCase(), which asks ICU.
 */
#include "QuarnKit/Extract/Characters.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Platform/Language/BreakWalk.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Characters {
namespace {

// The size test matters: "e" followed by a combining accent starts with an ASCII letter but spans
// several bytes, so it must take the ICU route.
bool isASCII(const Character& c) {
    return c.text.size() == 1 && static_cast<unsigned char>(c.text[0]) < 0x80;
}

bool isSingleCodePoint(const Character& c) {
    std::size_t pos = 0;
    Text::decodeNext(c.text, pos);
    return pos == c.text.size();
}

Character characterAt(std::string_view text, std::size_t start, std::size_t end) {
    std::size_t pos = start;
    char32_t first = Text::decodeNext(text, pos);
    return Character{text.substr(start, end - start), first};
}

// Whether mapping `c` to `upper` case (else to lower case) leaves it unchanged.
bool unchangedByMapping(const Character& c, bool upper) {
    icu::UnicodeString original = icu::UnicodeString::fromUTF8(
        icu::StringPiece(c.text.data(), static_cast<int32_t>(c.text.size())));
    // Case mapping works in place, so the original is kept for the comparison.
    icu::UnicodeString mapped = original;
    if (upper) {
        // The root locale keeps the answer the same on every machine; under a Turkish locale "i"
        // would not map to "I".
        mapped.toUpper(icu::Locale::getRoot());
    } else {
        mapped.toLower(icu::Locale::getRoot());
    }
    return mapped == original;
}

// The property catches letters without a counterpart, such as U+00AA, which is lower-case though
// no mapping changes it. Clusters of several code points are judged by mapping alone.
bool hasCase(const Character& c, UProperty property, bool upper) {
    if (isSingleCodePoint(c) && u_hasBinaryProperty(static_cast<UChar32>(c.first), property)) {
        return true;
    }
    // Both halves are needed: a digit survives both mappings and so has no case, while "e" with a
    // combining accent survives only lower-casing and counts as lower-case.
    return unchangedByMapping(c, upper) && !unchangedByMapping(c, !upper);
}

}  // namespace

std::vector<Character> split(std::string_view text) {
    std::vector<Character> out;
    // A character takes at least one byte, so the byte count is enough room for all of them.
    out.reserve(text.size());
    if (Text::isASCII(text)) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // CR LF is one grapheme cluster: "a\r\nb" gives three characters. A lone CR, also at
            // the very end, stands by itself.
            bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
            out.push_back(Character{text.substr(i, crlf ? 2 : 1), static_cast<char32_t>(text[i])});
            if (crlf) ++i;
        }
        return out;
    }
    bool walked = BreakWalk::walk(BreakWalk::Unit::Character, text,
                                  [&](std::size_t start, std::size_t end, int32_t) {
                                      out.push_back(characterAt(text, start, end));
                                      return true;
                                  });
    // A failed walk may already have added characters, hence the fresh start below.
    if (walked) return out;
    // Without ICU data every code point counts as a character.
    out.clear();
    // decodeNext() moves pos past each code point, so the pieces adjoin; a letter and its
    // combining accent become two characters here.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        Text::decodeNext(text, pos);
        out.push_back(characterAt(text, start, pos));
    }
    return out;
}

bool isUppercase(const Character& c) {
    if (isASCII(c)) return c.first >= 'A' && c.first <= 'Z';
    return hasCase(c, UCHAR_UPPERCASE, true);
}

bool isLowercase(const Character& c) {
    if (isASCII(c)) return c.first >= 'a' && c.first <= 'z';
    return hasCase(c, UCHAR_LOWERCASE, false);
}

}  // namespace quarn::Characters
