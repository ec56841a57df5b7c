// PanelState: what the self-check's panel stages read of the panel and its
// model, written the way their details show it.
//
// Thread safety: main thread only.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

namespace quarn {

class OverlayController;
class SearchModel;

namespace SelfCheck {

// The visible area of the screen under the pointer, else of the primary
// screen; empty without a screen.
[[nodiscard]] QRect referenceArea();

// The file id of the model's selected result, if any.
[[nodiscard]] std::optional<std::int64_t> selectedID(const SearchModel& model);

// Whether the preview shows the selected result: both absent, or both the
// same file.
[[nodiscard]] bool samePreview(const SearchModel& model, const OverlayController& overlay);
// "preview=<previewed id or nil> selection=<selected id or nil>".
[[nodiscard]] QString samePreviewDetail(const SearchModel& model, const OverlayController& overlay);

// A length in whole points, truncated toward zero.
[[nodiscard]] long long points(double length);

}  // namespace SelfCheck
}  // namespace quarn
