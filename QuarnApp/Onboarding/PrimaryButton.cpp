/*
 * Paints a capsule button and keeps its shadow image between paints. sizeHint() adds room for the
 * shadow round the capsule, and capsuleRect() takes it off again through the contents margins.
 * Painting and hit testing share that rectangle, so a click in the shadow's room misses. The
 * shadow is made again when the size differs from shadowSize_.
 */
#include "QuarnApp/Onboarding/PrimaryButton.hpp"

#include <QEvent>
#include <QPainter>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {
namespace {

constexpr qreal kShadowRadius = 8;
constexpr qreal kShadowDrop = 3;
constexpr qreal kShadowOpacity = 0.3;

QFont captionFont() { return windowFont(13, QFont::DemiBold); }

}  // namespace

PrimaryButton::PrimaryButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    setAccessibleName(caption);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setContentsMargins(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom);
}

void PrimaryButton::setCaption(const QString& caption) {
    // The Fixed size policy takes the width from sizeHint(), so a new caption must make the layout
    // ask again.
    if (caption == text()) return;
    setText(caption);
    setAccessibleName(caption);
    updateGeometry();
    update();
}

qreal PrimaryButton::fillOpacity() const {
    if (!isEnabled()) return 0.35;
    return isDown() ? 0.82 : 1.0;
}

QSize PrimaryButton::sizeHint() const {
    // A caption 80 wide gives 80 + 44 + 24 = 148, by 34 + 24 = 58 high.
    const int width = QFontMetrics(captionFont()).horizontalAdvance(text()) + 2 * kPadding;
    return {width + 2 * kShadowRoom, kHeight + 2 * kShadowRoom};
}

QRectF PrimaryButton::capsuleRect() const { return QRectF(contentsRect()); }

bool PrimaryButton::hitButton(const QPoint& pos) const { return capsulePath(capsuleRect()).contains(pos); }

void PrimaryButton::changeEvent(QEvent* event) {
    // The empty QSize is invalid and equals no widget size, so the next enabled paint makes the
    // shadow in the new highlight colour.
    if (event->type() == QEvent::PaletteChange) shadowSize_ = {};
    QAbstractButton::changeEvent(event);
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = capsuleRect();
    const QColor highlight = accent(palette());
    if (isEnabled()) {
        if (shadowSize_ != size()) {
            shadow_ = SoftShadow::of(capsulePath(capsule), withOpacity(highlight, kShadowOpacity), kShadowRadius,
                                     devicePixelRatioF());
            shadowSize_ = size();
        }
        if (!shadow_.isNull()) painter.drawImage(shadow_.origin + QPointF(0, kShadowDrop), shadow_.image);
    }
    painter.fillPath(capsulePath(capsule), withOpacity(highlight, fillOpacity()));
    painter.setFont(captionFont());
    painter.setPen(Qt::white);
    painter.drawText(capsule, Qt::AlignCenter, text());
}

}  // namespace quarn
