// Characters: a text as a list of characters (grapheme clusters), with the
// case tests that identifier splitting and symbol refinement share.
//
// Internal to QuarnKit/Extract.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace quarn::Characters {

struct Character {
    std::string_view text;  // a view into the split text
    char32_t first = 0;     // the first code point (U+FFFD for ill-formed bytes)
};

// The characters of `text`, in order; they cover it without gaps.
std::vector<Character> split(std::string_view text);

// Upper-case: a single code point with the Uppercase property, or a character
// that upper-casing leaves unchanged while lower-casing changes it.
bool isUppercase(const Character& c);

// Lower-case: a single code point with the Lowercase property, or a character
// that lower-casing leaves unchanged while upper-casing changes it.
bool isLowercase(const Character& c);

}  // namespace quarn::Characters
