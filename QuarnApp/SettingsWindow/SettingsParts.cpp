/*
 * Draws and builds the small widgets of the settings tabs. The widget classes paint themselves
 * from what their constructors were given and ask the palette for the separator and accent colours
 * at each paint. The free functions return new widgets without a parent, which the caller's layout
 * then adopts. Heights that hold text are font heights rounded up, so a line does not lose a
 * fraction of a pixel.
 */
#include "QuarnApp/SettingsWindow/SettingsParts.hpp"

#include <QApplication>
#include <QFileIconProvider>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

#include "QuarnApp/Style/Symbols.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn::SettingsParts {

namespace {

constexpr int kIconSide = 22;
constexpr qreal kCardDividerOpacity = 0.4;
constexpr int kLabelGap = 6;

}  // namespace

Divider::Divider(Direction direction, qreal opacity, int indent, int length, QWidget* parent)
    : QWidget(parent), direction_(direction), opacity_(opacity), indent_(indent) {
    setObjectName(QStringLiteral("divider"));
    // A horizontal divider takes its width from the layout and ignores `length`; a vertical one is
    // fixed both ways and ignores `indent`.
    if (direction == Direction::horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedSize(1, length);
    }
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The indent moves only the painted line: with indent 34 in a widget 400 wide, the line is 366
    // long and the widget still spans all 400.
    const QRect line = direction_ == Direction::horizontal ? rect().adjusted(indent_, 0, 0, 0) : rect();
    painter.fillRect(line, withOpacity(separatorColour(palette()), opacity_));
}

Divider* cardDivider(int indent) { return new Divider(Divider::Direction::horizontal, kCardDividerOpacity, indent); }

ElidedLine::ElidedLine(const QString& text, const QFont& font, const QColor& colour, Qt::TextElideMode mode,
                       QWidget* parent)
    : QWidget(parent), text_(text), shown_(text), colour_(colour), mode_(mode) {
    setFont(font);
    // With the Ignored policy the layout hands out the width without regard to the hint, so a long
    // text is cut instead of widening the tab.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(font).height())));
}

QSize ElidedLine::sizeHint() const {
    // Measures text_ and not shown_, so the hint stays the same however far the line is cut at
    // present.
    return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))), height()};
}

QSize ElidedLine::minimumSizeHint() const { return {0, height()}; }

void ElidedLine::resizeEvent(QResizeEvent*) {
    // Cuts from the full text each time, so a wider line gets back the characters that a narrower
    // one lost.
    shown_ = QFontMetricsF(font()).elidedText(text_, mode_, width());
    update();
}

void ElidedLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(colour_);
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown_);
}

FolderIcon::FolderIcon(const QString& path, QWidget* parent) : QWidget(parent) {
    setFixedSize(kIconSide, kIconSide);
    // icon_ stays null when the theme has no "folder" icon; that null is what makes paintEvent()
    // draw the symbol instead.
    if (QIcon::hasThemeIcon(QStringLiteral("folder"))) icon_ = QFileIconProvider().icon(QFileInfo(path));
}

void FolderIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!icon_.isNull()) {
        icon_.paint(&painter, rect());
        return;
    }
    Symbols::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), "folder", accent(palette()));
}

WrappingText* text(const QString& text, qreal pixels, Foreground level, QFont::Weight weight) {
    // The colour is settled here from the application's palette, as the text has no widget of its
    // own to ask yet.
    return new WrappingText(text, windowFont(pixels, weight), foreground(QApplication::palette(), level));
}

QWidget* label(const std::string& symbol, const QString& text, qreal pixels, const QColor& colour) {
    auto* label = new QWidget;
    auto* layout = new QHBoxLayout(label);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kLabelGap);
    const QFont font = windowFont(pixels);
    const int line = static_cast<int>(std::ceil(QFontMetricsF(font).height()));
    // The frame is one text line high and held at the top, so the picture stays beside the first
    // line when the text wraps.
    layout->addWidget(new SymbolView(symbol, std::round(pixels), QSize(line, line), colour), 0, Qt::AlignTop);
    layout->addWidget(new WrappingText(text, font, colour), 1);
    return label;
}

}  // namespace quarn::SettingsParts
