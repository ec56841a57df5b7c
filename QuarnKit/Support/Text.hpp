// Text: the Unicode helpers every part of the core shares.
//
// Text is UTF-8 in std::string. Every function here accepts any bytes: an
// ill-formed sequence is read as one U+FFFD per maximal subpart (the Unicode
// "substitution of maximal subparts" practice), so nothing here crashes, hangs
// or reads past its input on invalid UTF-8, NULs or lone encoded surrogates.
//
// A "character" is a user-perceived character, an extended grapheme cluster
// (UAX #29), as ICU's character break iterator finds it.
//
// Thread safety: all functions are pure and may be called from any thread at
// the same time (break iterators are kept one per thread).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::Text {

// The code point at byte offset `pos` of `text`, advancing `pos` past it.
// An ill-formed sequence yields U+FFFD and advances past its maximal subpart.
// Requires: pos < text.size().
char32_t decodeNext(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `c` (U+FFFD for surrogates and values above
// U+10FFFF) to `out`.
void appendUTF8(std::string& out, char32_t c);

// True iff `bytes` is well-formed UTF-8 (no surrogates, no overlongs).
bool isValidUTF8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD. Valid input comes
// back unchanged.
std::string decodeLossy(std::string_view bytes);

// Latin-1 (ISO 8859-1) bytes as UTF-8.
std::string latin1ToUTF8(std::string_view bytes);

// True iff every byte is below 0x80.
bool isASCII(std::string_view text);

// The number of characters (grapheme clusters) of `text`.
std::size_t graphemeCount(std::string_view text);

// The byte offsets at which the characters of `text` end, in order; the last
// is text.size(). Empty for an empty text.
std::vector<std::size_t> characterEnds(std::string_view text);

// The first `count` characters of `text` (all of it when it has fewer): their
// byte length and how many characters they are, from one walk.
struct CharacterPrefix {
    std::size_t bytes = 0;
    std::size_t characters = 0;
};
CharacterPrefix characterPrefix(std::string_view text, std::size_t count);

// The byte length of the first `count` characters of `text` (all of it when it
// has fewer), so the prefix always ends on a character boundary.
std::size_t graphemePrefixLength(std::string_view text, std::size_t count);

// The first `count` characters of `text`.
std::string graphemePrefix(std::string_view text, std::size_t count);

// True iff `c` is in the white-space-and-newlines set: general category Zs,
// U+0009 to U+000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t c);

// `text` without leading and trailing white space and newlines (as above).
std::string_view trimmedView(std::string_view text);
std::string trimmed(std::string_view text);

// `text` lower-cased with the root locale's full mappings (no language rules).
std::string lowercased(std::string_view text);

// The pieces joined with `separator` between each two.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// Whether `haystack` contains `needle` when both are case-folded (root rules,
// no language specifics).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// Letter and number tests on a character, decided by its first code point:
// a letter has the Alphabetic property, a number has a numeric type.
bool isLetter(char32_t firstCodePoint);
bool isNumber(char32_t firstCodePoint);

// Whether `c` is in the alphanumeric set: letters, numbers and marks
// (non-spacing, enclosing and spacing combining marks).
bool isAlphanumeric(char32_t c);

}  // namespace quarn::Text
