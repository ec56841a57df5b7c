// FilterChecks: stage 9 of the self-check — typing a filter, backspacing
// through it slowly and then fast with Down presses landing in between
// (the field must end empty with no results shown), and a "type:pdf" search
// with its chip.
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

// Hides and shows the panel first. Requires: the arguments outlive the
// stage. Leaves "type:pdf" in the field.
[[nodiscard]] QCoro::Task<> runFilterChecks(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                                            CheckRecorder::Check check);

}  // namespace SelfCheck
}  // namespace quarn
