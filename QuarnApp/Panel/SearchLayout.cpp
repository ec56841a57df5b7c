/*
 * Decides what the search column shows and stacks its pieces from the top down. Each piece starts
 * where the previous one ended, and the total height is read off the last piece, so a piece added
 * to the stack counts without a second sum.
 */
#include "QuarnApp/Panel/SearchLayout.hpp"

#include <algorithm>

#include "QuarnApp/Panel/PanelText.hpp"

namespace quarn::SearchLayout {

StateArea stateArea(const StateInputs& inputs) {
    if (inputs.preparation && isPreparing(*inputs.preparation)) return StateArea::preparing;
    if (inputs.isEmptyIndex) return StateArea::emptyIndex;
    if (inputs.resultCount > 0) return StateArea::results;
    // A single character after trimming still gives nothing, and so does a search still running:
    // "no results" is claimed only once it has ended.
    if (trimmedSpacesAndTabs(inputs.query).size() > 1 && !inputs.searching) return StateArea::noResults;
    return StateArea::nothing;
}

qreal listHeight(int resultCount) {
    // Spacing is counted after the last row too: 2 rows give 63 × 2 + 16 = 142.
    return (rowHeight + rowSpacing) * std::clamp(resultCount, 0, maxVisibleRows) + 2 * listPadding;
}

std::vector<Placed> pieces(bool chips, StateArea area, int resultCount) {
    std::vector<Placed> placed;
    qreal top = 0;
    auto add = [&](Piece piece, qreal pieceHeight) {
        placed.push_back({piece, top, pieceHeight});
        top += pieceHeight;
    };
    add(Piece::field, fieldHeight);
    if (chips) add(Piece::chips, chipRowHeight);
    if (area == StateArea::nothing) return placed;
    add(Piece::divider, dividerHeight);
    if (area != StateArea::results) {
        add(Piece::notice, noticeHeight);
        return placed;
    }
    add(Piece::list, listHeight(resultCount));
    add(Piece::divider, dividerHeight);
    add(Piece::footer, footerHeight);
    return placed;
}

qreal height(bool chips, StateArea area, int resultCount) {
    // The field is always placed, so back() has an element.
    const Placed last = pieces(chips, area, resultCount).back();
    return last.top + last.height;
}

}  // namespace quarn::SearchLayout
