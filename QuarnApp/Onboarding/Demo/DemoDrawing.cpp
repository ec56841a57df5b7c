#include "QuarnApp/Onboarding/Demo/DemoDrawing.hpp"

#include <QImage>
#include <QLinearGradient>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "QuarnApp/HotKey/KeycapRow.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn::DemoDrawing {

namespace {

// Layers of a shadow: enough for a smooth edge at the demo's sizes.
constexpr int kShadowLayers = 12;
// The scale of a key-cap row drawn fully pressed.
constexpr qreal kPressedScale = 0.92;

// The layers of a shadow, drawn straight: nested outlines from `blur` / 2
// inside the edge to `blur` outside, each adding a share of the colour, so
// that the overlap makes the middle darkest and the edge fade out.
void paintLayers(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour, qreal blur) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor layer = withOpacity(colour, 1.0 / kShadowLayers);
    for (int i = kShadowLayers; i >= 1; --i) {
        const qreal spread = blur * (1.5 * static_cast<qreal>(i) / kShadowLayers - 0.5);
        painter.setBrush(layer);
        painter.drawPath(roundedPath(rect.adjusted(-spread, -spread, spread, spread),
                                     std::max<qreal>(0, radius + spread), CornerStyle::continuous));
    }
    painter.restore();
}

// A shadow's picture for a rectangle just large enough for its corners, with
// the width of the corner slices (logical pixels, from the picture's edges).
struct ShadowPicture {
    QImage image;
    qreal corner = 0;
};

// The picture of a shadow of `radius`, `colour` and `blur` at `ratio`, made
// once and kept: a continuous corner reaches about 1.53 radii along its
// edges, so past that every row and column of the shadow is the same.
const ShadowPicture& shadowPicture(qreal radius, const QColor& colour, qreal blur, qreal ratio) {
    using Key = std::tuple<qreal, QRgb, qreal, qreal>;
    static std::map<Key, ShadowPicture> pictures;
    const Key key{radius, colour.rgba(), blur, ratio};
    if (const auto found = pictures.find(key); found != pictures.end()) return found->second;
    ShadowPicture picture;
    picture.corner = std::ceil(1.53 * (blur + radius) + blur * 0.53) + 2;
    // The inner rectangle leaves two pixels between the corners.
    const qreal inner = std::max<qreal>(2 * picture.corner - 2 * blur + 2, 2);
    const QSizeF size(inner + 2 * blur, inner + 2 * blur);
    picture.image = QImage((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.image.setDevicePixelRatio(ratio);
    picture.image.fill(Qt::transparent);
    QPainter painter(&picture.image);
    paintLayers(painter, QRectF(blur, blur, inner, inner), radius, colour, blur);
    painter.end();
    return pictures.emplace(key, std::move(picture)).first->second;
}

// `picture` over `target` in nine pieces: the corners as they are, the edges
// stretched along their length, the middle stretched both ways.
void paintNine(QPainter& painter, const ShadowPicture& picture, const QRectF& target) {
    const qreal ratio = picture.image.devicePixelRatio();
    const QSizeF source = picture.image.deviceIndependentSize();
    const qreal c = picture.corner;
    const qreal xs[] = {0, c, source.width() - c, source.width()};
    const qreal ys[] = {0, c, source.height() - c, source.height()};
    const qreal xt[] = {target.left(), target.left() + c, target.right() - c, target.right()};
    const qreal yt[] = {target.top(), target.top() + c, target.bottom() - c, target.bottom()};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRectF from(xs[column] * ratio, ys[row] * ratio, (xs[column + 1] - xs[column]) * ratio,
                              (ys[row + 1] - ys[row]) * ratio);
            const QRectF to(xt[column], yt[row], xt[column + 1] - xt[column], yt[row + 1] - yt[row]);
            painter.drawImage(to, picture.image, from);
        }
    }
}

// Draws what `draw` draws within `bounds` from a picture kept for `what`,
// the size of `bounds` and where it falls within a device pixel (so that the
// picture, placed on whole pixels, holds what drawing there gives, to the
// rounding of blending it once more), from the second time it is asked
// for. Requires: the painter only moves. The last few pictures are kept: a
// panel stands still at one size for most of its time, and changes size
// only while it grows or shrinks.
void paintKept(QPainter& painter, const QRectF& bounds, const QString& what, const std::function<void(QPainter&)>& draw) {
    using Key = std::tuple<QString, qreal, qreal, qreal, qreal, qreal>;
    static std::map<Key, QImage> pictures;
    constexpr std::size_t kKept = 24;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPointF device = painter.transform().map(bounds.topLeft()) * ratio;
    const QPoint whole(static_cast<int>(std::floor(device.x())), static_cast<int>(std::floor(device.y())));
    const QPointF within = device - QPointF(whole);
    const Key key{what, ratio, bounds.width(), bounds.height(), within.x(), within.y()};
    auto found = pictures.find(key);
    if (found == pictures.end()) {
        // A size seen once is drawn straight: while a panel grows, every
        // frame has a size of its own, and a picture would be drawn for
        // nothing.
        static std::set<Key> seen;
        if (seen.insert(key).second) {
            if (seen.size() > kKept) seen = {key};
            draw(painter);
            return;
        }
        if (pictures.size() >= kKept) pictures.clear();
        QImage picture((bounds.size() * ratio).toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter kept(&picture);
        kept.translate(within / ratio - bounds.topLeft());
        draw(kept);
        kept.end();
        found = pictures.emplace(key, std::move(picture)).first;
    }
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(whole) / ratio, found->second);
    painter.restore();
}

// Whether `painter` only moves what it draws, so that a kept picture serves.
bool onlyMoves(const QPainter& painter) { return painter.transform().type() <= QTransform::TxTranslate; }

void paintPlateItself(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, qreal topOpacity,
                      qreal bottomOpacity) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(roundedPath(rect, radius, CornerStyle::continuous));
    QLinearGradient edge(rect.topLeft(), rect.bottomLeft());
    edge.setColorAt(0, withOpacity(Qt::white, topOpacity));
    edge.setColorAt(1, withOpacity(Qt::white, bottomOpacity));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(edge), Metrics::hairline));
    painter.drawPath(roundedPath(hairlineRect(rect), std::max<qreal>(0, radius - Metrics::hairline / 2),
                                 CornerStyle::continuous));
    painter.restore();
}

}  // namespace

void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour, qreal blur, qreal dy) {
    const QRectF shape = rect.translated(0, dy);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const ShadowPicture& picture = shadowPicture(radius, colour, blur, ratio);
    const QRectF target = shape.adjusted(-blur, -blur, blur, blur);
    // A shape too small for the corners, or a turned painter, is drawn
    // layer by layer: but for a painter that only moves, from a picture of
    // the layers for the shape's size.
    const bool turned = painter.transform().isRotating();
    if (target.width() < 2 * picture.corner + 1 || target.height() < 2 * picture.corner + 1 || turned) {
        if (!onlyMoves(painter)) {
            paintLayers(painter, shape, radius, colour, blur);
            return;
        }
        const QString what = QStringLiteral("shadow %1 %2 %3").arg(radius).arg(colour.rgba(), 0, 16).arg(blur);
        paintKept(painter, target, what, [&](QPainter& kept) { paintLayers(kept, shape, radius, colour, blur); });
        return;
    }
    paintNine(painter, picture, target);
}

void paintPlate(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, qreal topOpacity,
                qreal bottomOpacity) {
    // Its fill and hairline, tall as the panel, from a kept picture: drawn
    // anew at every frame, they would be filled span by span, and Qt splits
    // such fills across its thread pool.
    if (!onlyMoves(painter)) {
        paintPlateItself(painter, rect, radius, fill, topOpacity, bottomOpacity);
        return;
    }
    const QString what =
        QStringLiteral("plate %1 %2 %3 %4").arg(radius).arg(fill.rgba(), 0, 16).arg(topOpacity).arg(bottomOpacity);
    paintKept(painter, rect.adjusted(-1, -1, 1, 1), what, [&](QPainter& kept) {
        paintPlateItself(kept, rect, radius, fill, topOpacity, bottomOpacity);
    });
}

void paintCaps(QPainter& painter, const QStringList& keys, qreal pressed, qreal size, QPointF centre,
               const QPalette& palette) {
    const qreal amount = std::clamp<qreal>(pressed, 0, 1);
    const bool pressedLook = amount >= 0.5;
    // KeycapRow shrinks a pressed row by itself; the rest of the way is ours.
    const qreal scale = (1 - (1 - kPressedScale) * amount) / (pressedLook ? kPressedScale : 1);
    painter.save();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    KeycapRow::paint(painter, keys, pressedLook, size, centre, palette);
    painter.restore();
}

}  // namespace quarn::DemoDrawing
