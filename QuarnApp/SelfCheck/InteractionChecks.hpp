// InteractionChecks: stage 6 of the self-check — 24 seeded rounds of
// queries, arrow steps and hovers, after each of which the drawn rows, the
// model and the preview must agree; then the run's query typed fast ten
// times over, which must give the same number of results every time.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn {

class OverlayController;
class SearchModel;

namespace SelfCheck {

// Requires: the panel is shown; the arguments outlive the stage. Leaves the
// query of the tenth typed run in the field.
[[nodiscard]] QCoro::Task<> runInteractionChecks(SearchModel& model, OverlayController& overlay, QString query,
                                                 CheckRecorder::Check check);

}  // namespace SelfCheck
}  // namespace quarn
