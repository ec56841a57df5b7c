// SearchLayout: what the search column shows below its field and how high
// each piece is, as pure functions, so that the reported height and the
// placement of the pieces come from one place.
//
// Heights are fractional (the dividers are 0.75 high); the view places its
// pieces at these offsets rounded to whole pixels.
//
// Thread safety: pure functions.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "QuarnApp/SetupStage.hpp"

namespace quarn {

namespace SearchLayout {

inline constexpr qreal width = 680;
inline constexpr qreal fieldHeight = 64;
inline constexpr qreal chipRowHeight = 30;
inline constexpr qreal dividerHeight = 0.75;
inline constexpr qreal noticeHeight = 118;
inline constexpr qreal footerHeight = 34;
inline constexpr qreal rowHeight = 60;
inline constexpr qreal rowSpacing = 3;
inline constexpr qreal listPadding = 8;
inline constexpr int maxVisibleRows = 7;
inline constexpr qreal cornerRadius = 32;

// The state area below the field and chip rows, in order of precedence.
enum class StateArea { preparing, emptyIndex, results, noResults, nothing };

struct StateInputs {
    std::optional<SetupStage> preparation;
    bool isEmptyIndex = false;
    int resultCount = 0;
    QString query;
    bool searching = false;
};

[[nodiscard]] StateArea stateArea(const StateInputs& inputs);

// The list's height for `resultCount` rows: (60 + 3) × min(7, n) + 16.
[[nodiscard]] qreal listHeight(int resultCount);

// The pieces from the top of the column, each with its top and height.
enum class Piece { field, chips, divider, notice, list, footer };
struct Placed {
    Piece piece;
    qreal top;
    qreal height;
};
[[nodiscard]] std::vector<Placed> pieces(bool chips, StateArea area, int resultCount);

// The whole column's height: the bottom of the last piece.
[[nodiscard]] qreal height(bool chips, StateArea area, int resultCount);

}  // namespace SearchLayout

}  // namespace quarn
