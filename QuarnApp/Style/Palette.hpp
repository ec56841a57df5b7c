// Palette roles of the panels: the foreground levels as the text colour at
// fixed alphas, the accent, and fonts set in logical pixels.
//
// Thread safety: pure functions of their arguments; fonts need the
// application to exist.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace quarn {

enum class Foreground { primary, secondary, tertiary, quaternary };

// The palette's text colour at the level's alpha.
[[nodiscard]] QColor foreground(const QPalette& palette, Foreground level);

// The palette's highlight colour.
[[nodiscard]] QColor accent(const QPalette& palette);

// `colour` at `opacity` times its own alpha.
[[nodiscard]] QColor withOpacity(QColor colour, qreal opacity);

// The colour `share` of the way from `from` to `to`, every channel and the
// alpha alike (0 gives `from`, 1 gives `to`).
[[nodiscard]] QColor blended(const QColor& from, const QColor& to, qreal share);

// The system UI font at `pixels` logical pixels (fractions kept) and `weight`.
[[nodiscard]] QFont panelFont(qreal pixels, QFont::Weight weight = QFont::Normal);

// The system UI font at a pixel size of `pixels` rounded to whole pixels and
// `weight`: the fonts of the fixed-size windows (settings, setup), which keep
// their size whatever dots-per-inch the desktop claims.
[[nodiscard]] QFont windowFont(qreal pixels, QFont::Weight weight = QFont::Normal);

// The desktop's two background colours that mock desktops are painted in:
// the darker ground behind pages (the palette's mid tone) and the ground of
// controls such as lists and fields (the palette's base).
[[nodiscard]] QColor underPageBackground(const QPalette& palette);
[[nodiscard]] QColor controlBackground(const QPalette& palette);

// The standard orange of warnings and the green of finished work.
[[nodiscard]] QColor warningOrange();
[[nodiscard]] QColor doneGreen();

// Whether `widget` draws its focus ring: it has the focus, and the focus last
// moved in its window by keyboard (as the desktop's own controls decide).
[[nodiscard]] bool showsFocusRing(const QWidget& widget);

// The focus ring's colour: the accent at opacity 0.6.
[[nodiscard]] QColor focusRingColour(const QPalette& palette);

// The separator colour of plain dividers: the window text at opacity 0.2.
[[nodiscard]] QColor separatorColour(const QPalette& palette);

// The colour of the dividers between groups in a card: the separator colour
// at opacity 0.4.
[[nodiscard]] QColor dividerColour(const QPalette& palette);

}  // namespace quarn
