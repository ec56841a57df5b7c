/*
 * Maps a badge kind to its colour, using the palette only for the kinds without a colour of their
 * own.
 */
#include "QuarnApp/Panel/BadgeStyle.hpp"

#include "QuarnApp/Style/Palette.hpp"

namespace quarn::BadgeStyle {

QColor color(ResultBadge::Kind kind, const QPalette& palette) {
    switch (kind) {
        case ResultBadge::Kind::code: return QColor::fromRgbF(0.22F, 0.74F, 0.97F);
        case ResultBadge::Kind::photo: return QColor::fromRgbF(0.65F, 0.55F, 0.98F);
        case ResultBadge::Kind::scanned: return QColor::fromRgbF(0.36F, 0.61F, 1.0F);
        case ResultBadge::Kind::meaning: return QColor::fromRgbF(0.29F, 0.87F, 0.5F);
        // These two leave the switch and share the return below it.
        case ResultBadge::Kind::text:
        case ResultBadge::Kind::name: break;
    }
    return foreground(palette, Foreground::secondary);
}

}  // namespace quarn::BadgeStyle
