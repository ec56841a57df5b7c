/*
 * Derives the panels' colours and fonts from a QPalette and the system font. Palette lookups read
 * the Active group, so the colours stay the same when a window loses activation. Translucent
 * colours go through withOpacity(), which multiplies alpha, so nested calls compound.
 */
#include "QuarnApp/Style/Palette.hpp"

#include <QFontDatabase>
#include <algorithm>

namespace quarn {

namespace {

qreal levelAlpha(Foreground level) {
    switch (level) {
        case Foreground::primary: return 1.0;
        case Foreground::secondary: return 0.62;
        case Foreground::tertiary: return 0.42;
        case Foreground::quaternary: return 0.24;
    }
    // Reached only by a value outside the enumerators, which then counts as opaque.
    return 1.0;
}

// Points per logical pixel at Qt's reference density of 96 per inch.
constexpr qreal kPointsPerPixel = 72.0 / 96.0;

}  // namespace

QColor foreground(const QPalette& palette, Foreground level) {
    return withOpacity(palette.color(QPalette::Active, QPalette::WindowText), levelAlpha(level));
}

QColor accent(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }

QColor withOpacity(QColor colour, qreal opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QColor blended(const QColor& from, const QColor& to, qreal share) {
    // Linear in share, which is not clamped here: 0.2 to 0.6 at share 0.25 gives 0.3.
    auto channel = [share](float a, float b) { return float(a + (b - a) * share); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

QFont panelFont(qreal pixels, QFont::Weight weight) {
    // A request for 13 pixels becomes 9.75 points.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Point sizes keep the fraction that pixel sizes would round away.
    font.setPointSizeF(pixels * kPointsPerPixel);
    font.setWeight(weight);
    return font;
}

QFont windowFont(qreal pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt needs a pixel size above zero, so 0.3, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, qRound(pixels)));
    font.setWeight(weight);
    return font;
}

QColor underPageBackground(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Mid); }

QColor controlBackground(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Base); }

QColor warningOrange() { return QColor::fromRgbF(1.0F, 0.58F, 0.0F); }

QColor doneGreen() { return QColor::fromRgbF(0.2F, 0.78F, 0.35F); }

bool showsFocusRing(const QWidget& widget) {
    // The attribute is read from the top-level window, since Qt records there how focus last
    // moved.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor focusRingColour(const QPalette& palette) { return withOpacity(accent(palette), 0.6); }

QColor separatorColour(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::Active, QPalette::WindowText), 0.2);
}

// The opacities multiply: 0.2 times 0.4 leaves 0.08 of the window text's own alpha.
QColor dividerColour(const QPalette& palette) { return withOpacity(separatorColour(palette), 0.4); }

}  // namespace quarn
