// TypingChecks: stage 5 of the self-check — real key presses typed into the
// search field reach the model, Down presses after typing move the highlight
// and the preview together, and Ctrl+A, C, X and V edit the field through the
// clipboard (whose text the stage replaces).
//
// Thread safety: main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn {

class KeyPoster;
class OverlayController;
class SearchModel;

namespace SelfCheck {

// Requires: the panel is shown with an empty model; the arguments outlive
// the stage. Leaves "renovation invoice" in the field.
[[nodiscard]] QCoro::Task<> runTypingChecks(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                                            CheckRecorder::Check check);

}  // namespace SelfCheck
}  // namespace quarn
