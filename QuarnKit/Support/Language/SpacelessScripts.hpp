// SpacelessScripts: which characters belong to the scripts written without
// spaces between words (Han, Hiragana, Katakana, Hangul, Thai, Lao, Khmer,
// Myanmar, Tibetan), so that a word of another script inside such text can be
// cut out of it, and where a line of text may be cut without cutting a word.
//
// Thread safety: pure; any thread.
#pragma once

namespace quarn::SpacelessScripts {

// Whether `c` is written in one of these scripts, or is a shared character
// that one of them uses (the prolonged sound mark ー, ideographic punctuation,
// the combining voicing marks). Digits and Latin letters are not.
bool uses(char32_t c);

// Whether a text may be cut between two characters, given by their first code
// points, without cutting a word in two: where either is white space, or
// either is written with no space between words at all (uses(), but not
// Hangul, whose words are set off by spaces). Punctuation stays with its word.
bool mayCutBetween(char32_t before, char32_t after);

}  // namespace quarn::SpacelessScripts
