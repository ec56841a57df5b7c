// BadgeStyle: the colour of a result's badge, from its kind alone. The four
// kinds that name a source of the match have fixed sRGB colours in light and
// dark alike; text and name take the palette's secondary foreground.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include <QColor>
#include <QPalette>

#include "QuarnKit/Search/ResultBadge.hpp"

namespace quarn::BadgeStyle {

[[nodiscard]] QColor color(ResultBadge::Kind kind, const QPalette& palette);

}  // namespace quarn::BadgeStyle
