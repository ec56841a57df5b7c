// PanelChecks: stage 4 of the self-check — the real search panel and its
// model: where the panel sits and how it grows with results, the first
// result's thumbnail, the preview beside the panel, the selection under arrow
// steps (also while a search is pending and under a still pointer), and
// whether the list draws the highlight and the rows the model holds.
//
// Geometry is in Qt's global coordinates (y grows downward): the panel's top
// edge is its frame's top(); right and bottom edges are x + width and
// y + height.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn {

class KeyPoster;
class OverlayController;
class SearchModel;

namespace SelfCheck {

// Runs the stage's 20 steps with `query`; ends with the panel hidden and
// shown again, its model emptied. False when the model had no results for the
// hover checks ("hover tests need results" is then recorded, and the run
// goes straight to its end). Requires: the arguments outlive the stage.
[[nodiscard]] QCoro::Task<bool> runPanelChecks(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                                               QString query, CheckRecorder::Check check);

}  // namespace SelfCheck
}  // namespace quarn
