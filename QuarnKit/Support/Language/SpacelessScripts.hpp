// SpacelessScripts: which characters belong to the scripts written without
// spaces between words (Han, Hiragana, Katakana, Hangul, Thai, Lao, Khmer,
// Myanmar, Tibetan), so that a word of another script inside such text can be
// cut out of it.
//
// Thread safety: pure; any thread.
#pragma once

namespace quarn::SpacelessScripts {

// Whether `c` is written in one of these scripts, or is a shared character
// that one of them uses (the prolonged sound mark ー, ideographic punctuation,
// the combining voicing marks). Digits and Latin letters are not.
bool uses(char32_t c);

}  // namespace quarn::SpacelessScripts
