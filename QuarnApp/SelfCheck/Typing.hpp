// Typing: how the self-check types a text into the panel — one key press per
// character, each followed by a pause.
//
// Thread safety: awaited on the main thread.
#pragma once

#include <QString>
#include <chrono>
#include <qcoro/qcorotask.h>

namespace quarn {

class KeyPoster;

namespace SelfCheck {

// The US-keyboard key code the checks give a character ("m" 46, "a" 0, " "
// 49, …); 0 for a character they have none for.
[[nodiscard]] int keyCodeOf(QChar character);

// Posts each character of `text` in turn through `keys`, pausing `step` after
// each. Requires: `keys` outlives the typing.
[[nodiscard]] QCoro::Task<> typeText(const KeyPoster& keys, QString text, std::chrono::milliseconds step);

}  // namespace SelfCheck
}  // namespace quarn
