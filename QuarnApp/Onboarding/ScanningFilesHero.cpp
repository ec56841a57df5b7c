/*
 * Draws an endless loop of five cards swept by a beam of light, splitting the work in two to keep
 * frames cheap. makeImages() renders the beam and the cards' layers into images already at their
 * angles; paintEvent() calls it when the size, pixel ratio or palette no longer matches, then
 * blits those images at the opacities of a Frame. While the hero is visible and motion is allowed,
 * a timer's tick compares the present frame with painted_ and asks for a repaint of the areas that
 * differ. Those areas are measured from the same images, so they hold only while imagesFor_ equals
 * imagesKey().
 */
#include "QuarnApp/Onboarding/ScanningFilesHero.hpp"

#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QRegion>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/RectClip.hpp"
#include "QuarnApp/Style/Symbols.hpp"

namespace quarn {
namespace {

constexpr int kFrameMilliseconds = 33;
constexpr qreal kCardRadius = 11;
constexpr qreal kCardPadding = 11;
constexpr qreal kSymbolPixels = 15;
constexpr qreal kBarHeight = 3.5;
constexpr qreal kBarGap = 5;
constexpr qreal kSymbolGap = 7;
// A fraction of the hero's width, unlike the lengths above it, which are logical pixels: on a hero
// 600 wide the band is 204 wide before the blur.
constexpr qreal kBeamWidth = 0.34;
constexpr qreal kBeamBlur = 30;
constexpr qreal kBeamTurn = 6;

double clamp01(double u) { return std::clamp(u, 0.0, 1.0); }
// The argument must lie in 0…1, hence the clamp01() around it in frameAt(): smoothstep(2) would
// give 4 · (3 − 4) = −4.
double smoothstep(double u) { return u * u * (3 - 2 * u); }

// The hero only decorates: assistive technologies are told it is not there.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

// Qt may ask this about other classes too; null leaves them to the other factories. The name
// compared is the one the meta-object reports, namespace included, so renaming or moving the class
// means changing this string, or the hero shows up for assistive technologies again.
QAccessibleInterface* heroAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("quarn::ScanningFilesHero")) return nullptr;
    return new HiddenAccessible(static_cast<QWidget*>(object));
}

// In the card's own coordinates, with its top left corner at (0, 0). Shadow, glow and ground are
// made from this one outline, so they fit each other.
QPainterPath cardShape() { return roundedPath(QRectF(QPointF(0, 0), ScanningFilesHero::kCardSize), kCardRadius, CornerStyle::continuous); }

}  // namespace

// A card's x both places it and sets when the beam reaches it in frameAt(), so moving a card
// sideways also shifts the moment it fills.
const std::array<ScanningFilesHero::Card, ScanningFilesHero::kCardCount>& ScanningFilesHero::cards() {
    static const std::array<Card, kCardCount> table{{
        {0.11, 0.6, -7, "doc.text.fill", qRgb(0, 122, 255), 4},
        {0.3, 0.36, -2.5, "photo.fill", qRgb(255, 45, 85), 3},
        {0.5, 0.58, 1.5, "doc.fill", qRgb(255, 59, 48), 4},
        {0.7, 0.34, 4, "tablecells.fill", qRgb(52, 199, 89), 3},
        {0.89, 0.6, 8, "text.viewfinder", qRgb(175, 82, 222), 4},
    }};
    return table;
}

// Worked at t = 1.8: the beam is halfway through its run, smoothstep(0.5) = 0.5, so it stands at
// 0.5 · 1.35 − 0.18 = 0.495. For the middle card, at 0.5, the sweep is (0.495 − 0.45) / 0.11 ≈
// 0.41 of the way, eased to about 0.37; the fade is still 1, so 0.37 is the reveal.
ScanningFilesHero::Frame ScanningFilesHero::frameAt(double seconds) {
    const double t = std::fmod(seconds, kCycle);
    const double beam = smoothstep(clamp01((t - 0.5) / 2.6)) * 1.35 - 0.18;
    // The fade reaches 0 at 5.3, just before the cycle wraps at 5.4, and at t = 0 the beam is
    // still left of the first card's sweep. The reveals are thus 0 on both sides of the wrap and
    // nothing jumps.
    const double fade = 1 - smoothstep(clamp01((t - 4.7) / (5.3 - 4.7)));
    Frame frame;
    // The beam rests at −0.18 until 0.5 and at 1.17 from 3.1. As half its width is 0.17, the plain
    // band then lies just outside the hero, and only its blurred, tilted fringe can show when it
    // appears or vanishes.
    if (t > 0.35 && t < 3.4) frame.beam = beam;
    for (int i = 0; i < kCardCount; ++i) {
        const double x = cards()[std::size_t(i)].x;
        const double sweep = smoothstep(clamp01((beam - (x - 0.05)) / ((x + 0.06) - (x - 0.05))));
        frame.reveals[std::size_t(i)] = fade * sweep;
    }
    return frame;
}

ScanningFilesHero::Frame ScanningFilesHero::stillFrame() {
    Frame frame;
    frame.reveals.fill(1);
    return frame;
}

qreal ScanningFilesHero::barWidth(int index, int lines) { return index == lines - 1 ? 34 : 62; }

// Bars fill one after another from the top: with 4 lines at reveal 0.5 the product is 2.5, which
// gives 1, 1, 0.5 and 0. The extra 1 in lines + 1 completes the last bar early, here at reveal
// 0.8.
double ScanningFilesHero::barOpacity(double reveal, int index, int lines) {
    return clamp01(reveal * (lines + 1) - index);
}

ScanningFilesHero::ScanningFilesHero(const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(reduceMotion), start_(Clock::now()) {
    // The static's initialiser runs once per process, so further heroes do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(&heroAccessible);
        return true;
    }();
    static_cast<void>(installed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    frames_.setTimerType(Qt::PreciseTimer);
    frames_.setInterval(kFrameMilliseconds);
    connect(&frames_, &QTimer::timeout, this, [this] {
        repaintChanges();
        maybeRunFrames();
    });
    // Reducing motion stops the timer, so no tick would bring the still picture; the full repaint
    // has to be asked for here. With painted_ empty, the paint computes its frame anew.
    if (reduceMotion_) connect(reduceMotion_, &ReduceMotion::changed, this, [this] {
        painted_.reset();
        update();
        maybeRunFrames();
    });
}

ScanningFilesHero::Frame ScanningFilesHero::currentFrame() const {
    if (reduceMotion_ && reduceMotion_->isOn()) return stillFrame();
    // start_ never changes, so time runs on while the hero is hidden, and when shown again it
    // joins the cycle wherever that has got to.
    return frameAt(std::chrono::duration<double>(Clock::now() - start_).count());
}

QPointF ScanningFilesHero::cardCentre(int index) const {
    const Card& card = cards()[std::size_t(index)];
    return {card.x * width(), card.y * height()};
}

// The centre is rounded to whole device pixels exactly as in paintBeam(). The two must stay in
// step, or a moving beam would leave traces outside the repainted area. toAlignedRect() rounds
// outwards, so logical pixels covered in part are included.
QRect ScanningFilesHero::beamArea(double position) const {
    const qreal ratio = devicePixelRatioF();
    const QPoint centre = (QPointF(position * width(), 0.5 * height()) * ratio).toPoint();
    return QRectF(QPointF(beam_.origin + centre) / ratio, QSizeF(beam_.image.size()) / ratio).toAlignedRect();
}

// Only glow and shadow are measured: body, border and bars must lie within their union, or a
// change in them could stay unpainted.
QRect ScanningFilesHero::cardArea(int index) const {
    const Turned& glow = cardLayers_[std::size_t(index)].glow;
    const Turned& shadow = cardLayers_[std::size_t(index)].shadow;
    const qreal ratio = devicePixelRatioF();
    const auto area = [ratio](const Turned& layer) {
        return QRectF(QPointF(layer.origin) / ratio, QSizeF(layer.image.size()) / ratio).toAlignedRect();
    };
    return area(glow).united(area(shadow));
}

void ScanningFilesHero::repaintChanges() {
    const Frame next = currentFrame();
    // The areas below need current images and a frame to compare with; lacking either, the whole
    // widget is repainted.
    if (!painted_ || imagesFor_ != imagesKey()) {
        update();
        return;
    }
    QRegion changed;
    // While the beam rests at its end, from 3.1 to 3.4 s, the positions compare equal and it adds
    // no area.
    if (next.beam != painted_->beam) {
        if (painted_->beam) changed += beamArea(*painted_->beam);
        if (next.beam) changed += beamArea(*next.beam);
    }
    for (int i = 0; i < kCardCount; ++i) {
        if (next.reveals[std::size_t(i)] != painted_->reveals[std::size_t(i)]) changed += cardArea(i);
    }
    if (changed.isEmpty()) return;
    // The paint draws this frame, so that what lies outside the area (equal
    // in both) and inside it agree.
    painted_ = next;
    update(changed);
}

void ScanningFilesHero::maybeRunFrames() {
    const bool wanted = isVisible() && !(reduceMotion_ && reduceMotion_->isOn());
    // start() on a running timer would begin its interval again, so a timer already active is left
    // alone.
    if (wanted && !frames_.isActive()) frames_.start();
    if (!wanted) frames_.stop();
}

void ScanningFilesHero::showEvent(QShowEvent* event) {
    maybeRunFrames();
    QWidget::showEvent(event);
}

void ScanningFilesHero::hideEvent(QHideEvent* event) {
    // Stopped outright rather than through maybeRunFrames(): Qt still counts a minimised window as
    // visible, so isVisible() could keep the frames running.
    frames_.stop();
    QWidget::hideEvent(event);
}

ScanningFilesHero::Turned ScanningFilesHero::turn(const QTransform& place, const QRectF& bounds, qreal ratio,
                                                  const std::function<void(QPainter&)>& draw) {
    // A margin for the smoothed edges of what is turned.
    const QRectF area = bounds.adjusted(-1, -1, 1, 1);
    // QTransform products apply from left to right: local points go to logical pixels first, then
    // to device pixels. Rounding the box outwards to whole device pixels gives an origin at which
    // the image can later be placed without resampling.
    const QRect pixels = (place * QTransform::fromScale(ratio, ratio)).mapRect(area).toAlignedRect();
    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves the box's corner to the image's corner. The shift is divided by the ratio because the
    // image's own pixel ratio scales it back: at ratio 2, a left edge of 50 device pixels becomes
    // a shift of 25.
    painter.setTransform(place * QTransform::fromTranslate(-pixels.left() / ratio, -pixels.top() / ratio));
    draw(painter);
    return {image, pixels.topLeft()};
}

ScanningFilesHero::ImagesKey ScanningFilesHero::imagesKey() const {
    return {size(), devicePixelRatioF(), palette().cacheKey()};
}

QImage ScanningFilesHero::beamImage() const {
    const qreal ratio = devicePixelRatioF();
    // A horizontal glow of the highlight colour, faded out at its top and
    // bottom, blurred.
    const qreal reach = SoftShadow::reach(kBeamBlur);
    const QSizeF beamSize(kBeamWidth * width(), height());
    // Room for the blur on each side, so that the glow is not cut off at the image's edge.
    const QSize pixels((QSizeF(beamSize.width() + 2 * reach, beamSize.height() + 2 * reach) * ratio).toSize());
    QImage beam(pixels, QImage::Format_ARGB32_Premultiplied);
    beam.fill(Qt::transparent);
    {
        QPainter painter(&beam);
        painter.scale(ratio, ratio);
        const QRectF band(QPointF(reach, reach), beamSize);
        QLinearGradient across(band.topLeft(), band.topRight());
        across.setStops({{0, Qt::transparent}, {0.5, withOpacity(accent(palette()), 0.3)}, {1, Qt::transparent}});
        painter.fillRect(band, across);
        // Multiplies what is already painted by the alpha of the next fill, so the white of the
        // second gradient counts for its opacity alone, not its colour.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient down(band.topLeft(), band.bottomLeft());
        down.setStops({{0, Qt::transparent}, {1.0 / 3, Qt::white}, {2.0 / 3, Qt::white}, {1, Qt::transparent}});
        painter.fillRect(band, down);
    }
    // The painter's block has ended, so nothing is still drawing on the image. The blur's radius
    // is given in device pixels, and the pixel ratio is set only afterwards.
    SoftShadow::blur(beam, kBeamBlur * ratio);
    beam.setDevicePixelRatio(ratio);
    return beam;
}

void ScanningFilesHero::makeImages() {
    const qreal ratio = devicePixelRatioF();
    const QImage beam = beamImage();
    const QSizeF beamLogical = QSizeF(beam.size()) / ratio;
    // The beam turns about its centre; its origin is relative to the centre.
    QTransform beamPlace;
    beamPlace.rotate(kBeamTurn);
    beamPlace.translate(-beamLogical.width() / 2, -beamLogical.height() / 2);
    beam_ = turn(beamPlace, QRectF(QPointF(0, 0), beamLogical), ratio,
                 [&](QPainter& painter) { painter.drawImage(QPointF(0, 0), beam); });

    const SoftShadow::Image shadow = SoftShadow::of(cardShape(), QColor::fromRgbF(0, 0, 0, 0.16F), 10, ratio);
    const SoftShadow::Image glow = SoftShadow::of(cardShape(), accent(palette()), 14, ratio);
    const QColor text = foreground(palette(), Foreground::primary);
    const QColor ground = withOpacity(palette().color(QPalette::Base), 0.92);
    const QRectF cardRect(QPointF(0, 0), kCardSize);
    const auto imageRect = [](const SoftShadow::Image& blurred, QPointF offset) {
        return QRectF(blurred.origin + offset, QSizeF(blurred.image.size()) / blurred.image.devicePixelRatio());
    };
    for (int i = 0; i < kCardCount; ++i) {
        const Card& card = cards()[std::size_t(i)];
        QTransform place;
        // The last call applies first: the card is moved so that its centre is at the origin,
        // turned there, then carried to its place. In another order it would swing about a corner.
        place.translate(cardCentre(i).x(), cardCentre(i).y());
        place.rotate(card.rotation);
        place.translate(-kCardSize.width() / 2, -kCardSize.height() / 2);
        CardLayers& layers = cardLayers_[std::size_t(i)];
        // Applied in the card's own coordinates, before the turn, so the shadow's drop tilts with
        // the card.
        const QPointF drop(0, 4);
        layers.shadow = turn(place, imageRect(shadow, drop), ratio,
                             [&](QPainter& painter) { painter.drawImage(shadow.origin + drop, shadow.image); });
        layers.glow = turn(place, imageRect(glow, {}), ratio,
                           [&](QPainter& painter) { painter.drawImage(glow.origin, glow.image); });
        layers.body = turn(place, cardRect, ratio, [&](QPainter& painter) {
            painter.fillPath(cardShape(), ground);
            QColor tint = QColor::fromRgb(card.tint);
            tint.setAlphaF(0.85F);
            Symbols::paint(painter, QRectF(kCardPadding, kCardPadding, kSymbolPixels, kSymbolPixels), card.symbol, tint);
        });
        // Drawn at the border's strength as the opacity.
        layers.border = turn(place, cardRect, ratio, [&](QPainter& painter) {
            painter.setPen(QPen(text, Metrics::hairline));
            painter.drawPath(roundedPath(hairlineRect(cardRect), kCardRadius - Metrics::hairline / 2, CornerStyle::continuous));
        });
        layers.bars.clear();
        // The bars start at 11 + 15 + 7 = 33 and step by 3.5 + 5 = 8.5; a fourth one begins at
        // 58.5 and ends at 62, well within the card's height of 112.
        qreal y = kCardPadding + kSymbolPixels + kSymbolGap;
        for (int bar = 0; bar < card.lines; ++bar) {
            const QRectF barRect(kCardPadding, y, barWidth(bar, card.lines), kBarHeight);
            layers.bars.push_back(turn(place, barRect, ratio, [&](QPainter& painter) {
                painter.fillPath(capsulePath(barRect), withOpacity(text, 0.3));
            }));
            y += kBarHeight + kBarGap;
        }
    }
    imagesFor_ = imagesKey();
}

void ScanningFilesHero::paintEvent(QPaintEvent* event) {
    if (imagesFor_ != imagesKey()) makeImages();
    QPainter painter(this);
    if (!painted_ || event->region().contains(rect())) painted_ = currentFrame();
    const Frame frame = *painted_;
    // A rectangle at a time, so that the layers are blitted, not filled.
    RectClip::paintEach(painter, event->region(), [&](QPainter& clipped) {
        // Painted before the cards, so the light lies behind them.
        if (frame.beam) paintBeam(clipped, *frame.beam);
        for (int i = 0; i < kCardCount; ++i) {
            paintCard(clipped, cardLayers_[std::size_t(i)], cards()[std::size_t(i)], frame.reveals[std::size_t(i)]);
        }
    });
}

void ScanningFilesHero::place(QPainter& painter, const Turned& layer, QPoint shift) {
    painter.drawImage(QPointF(layer.origin + shift) / layer.image.devicePixelRatio(), layer.image);
}

void ScanningFilesHero::paintBeam(QPainter& painter, double position) const {
    const QPoint centre = (QPointF(position * width(), 0.5 * height()) * devicePixelRatioF()).toPoint();
    // The restore matters: cards painted with the additive mode left on would brighten what is
    // under them instead of covering it.
    painter.save();
    // Added light is filled row by row: in bands, on this thread.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    RectClip::drawImageInBands(painter, QPointF(beam_.origin + centre) / beam_.image.devicePixelRatio(), beam_.image);
    painter.restore();
}

// Expects the painter at full opacity, since the shadow is placed without setting it, and leaves
// it so for the next card.
void ScanningFilesHero::paintCard(QPainter& painter, const CardLayers& layers, const Card& card, double reveal) const {
    place(painter, layers.shadow);
    if (reveal > 0) {
        painter.setOpacity(0.35 * reveal);
        place(painter, layers.glow);
    }
    painter.setOpacity(1);
    place(painter, layers.body);
    painter.setOpacity(0.1 + 0.18 * reveal);
    place(painter, layers.border);
    for (int i = 0; i < card.lines; ++i) {
        // The bars' images already carry an opacity of 0.3, which this multiplies: a bar fully
        // shown is still at 0.3.
        painter.setOpacity(barOpacity(reveal, i, card.lines));
        place(painter, layers.bars[std::size_t(i)]);
    }
    painter.setOpacity(1);
}

}  // namespace quarn
