// BreakWalk: walks ICU's character or word boundaries of a UTF-8 text.
//
// Thread safety: any thread (each thread keeps one iterator of each kind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace quarn::BreakWalk {

enum class Unit { Character, Word };

// Calls `visit(start, end, ruleStatus)` for each segment of `text` in order,
// byte offsets, until it returns false. `ruleStatus` is ICU's rule status of
// the boundary at `end` (for words: UBRK_WORD_NONE for spaces and punctuation).
// Returns false iff ICU could not walk the text (no data), having visited nothing.
// Accepts any bytes (ill-formed UTF-8 is read as U+FFFD).
bool walk(Unit unit, std::string_view text,
          const std::function<bool(std::size_t, std::size_t, int32_t)>& visit);

}  // namespace quarn::BreakWalk
