// ScanningFilesHero: the welcome page's picture of files being read. Five
// file cards lie across the band; a soft beam of the highlight colour sweeps
// from left to right and each card fills in (its text bars appear, its
// border firms up, it glows) as the beam passes; the cards hold, fade back
// together, and the cycle of 5.4 s starts again.
//
// One frame is a pure function of the time within the cycle (frameAt), with
// smoothstep(u) = u²(3 − 2u) and clamp to 0…1:
//   beam b  = smoothstep(clamp((t − 0.5) / 2.6)) · 1.35 − 0.18   (a fraction of the width)
//   fade f  = 1 − smoothstep(clamp((t − 4.7) / (5.3 − 4.7)))
//   sweep s = smoothstep(clamp((b − (x − 0.05)) / ((x + 0.06) − (x − 0.05)))) for a card at x
//   reveal  = f · s; the beam is drawn only while 0.35 < t < 3.4.
//
// Frames come about 30 times a second (the beam is a wide blurred glow with
// no edge to step, the cards fade; each frame repaints a band as tall as the
// hero) while the hero is visible, and none while it is not. The desktop's reduce-motion setting is read at every frame
// and followed at every change: while it is on the picture is still, every
// card filled and no beam. The hero is hidden from assistive technologies.
//
// The cards' layers (shadow, glow, ground with symbol, border, each text bar)
// and the blurred beam are drawn and turned to their angles once per size,
// pixel ratio and palette; a frame only places those images, unturned, at the
// opacities of the moment, and adds the beam's light (CompositionMode_Plus).
// Turning them at every frame cost the GUI thread pool most of a core. A
// frame repaints only what changed since the last one painted: the beam's
// area where it was and where it is, and the cards whose reveal moved;
// while the cards hold and no beam shows, nothing is repainted.
//
// Thread safety: main thread only; frameAt() is pure.
#pragma once

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QTransform>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "QuarnApp/Style/SoftShadow.hpp"

namespace quarn {

class ReduceMotion;

class ScanningFilesHero : public QWidget {
    Q_OBJECT
public:
    // Where a card lies and how it looks.
    struct Card {
        double x;         // centre, as fractions of the width and height
        double y;
        double rotation;  // degrees, clockwise
        std::string_view symbol;
        QRgb tint;
        int lines;        // text bars
    };
    static constexpr double kCycle = 5.4;
    static constexpr QSizeF kCardSize{92, 112};
    static constexpr int kCardCount = 5;
    [[nodiscard]] static const std::array<Card, kCardCount>& cards();

    struct Frame {
        std::optional<double> beam;  // the beam's centre as a fraction of the width
        std::array<double, kCardCount> reveals{};
    };
    // The frame `t` seconds after the start (any t ≥ 0; reduced by the cycle).
    [[nodiscard]] static Frame frameAt(double t);
    // The still frame while motion is reduced: every card filled, no beam.
    [[nodiscard]] static Frame stillFrame();

    // The width of text bar `index` of `lines`, and its opacity at `reveal`.
    [[nodiscard]] static qreal barWidth(int index, int lines);
    [[nodiscard]] static double barOpacity(double reveal, int index, int lines);

    using Clock = std::chrono::steady_clock;
    // `reduceMotion` may be null (motion allowed) and must outlive the hero.
    explicit ScanningFilesHero(const ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);

    // The frame drawn now.
    [[nodiscard]] Frame currentFrame() const;
    [[nodiscard]] bool runsFrames() const { return frames_.isActive(); }
    // The centre of card `index` in the widget.
    [[nodiscard]] QPointF cardCentre(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // An image already turned to its angle, drawn unturned at `origin` (in
    // device pixels: of the widget for a card's layers, of the beam's centre
    // for the beam).
    struct Turned {
        QImage image;
        QPoint origin;
    };
    // A card's layers in the order they are drawn; those whose strength
    // follows the reveal are drawn at that opacity.
    struct CardLayers {
        Turned shadow;
        Turned glow;
        Turned body;    // the ground and the symbol
        Turned border;
        std::vector<Turned> bars;
    };
    // What the images were made for.
    struct ImagesKey {
        QSize size;
        qreal ratio = 0;
        qint64 palette = 0;
        bool operator==(const ImagesKey&) const = default;
    };

    // Paints `draw`, given in coordinates that `place` maps to the widget's
    // logical pixels, into an image just large enough for `bounds`: turned
    // and smoothed once.
    [[nodiscard]] static Turned turn(const QTransform& place, const QRectF& bounds, qreal ratio,
                                     const std::function<void(QPainter&)>& draw);
    // Draws `layer` unturned at its origin moved by `shift` device pixels.
    static void place(QPainter& painter, const Turned& layer, QPoint shift = {});

    void maybeRunFrames();
    // Asks for a repaint of what differs between the frame painted last and now.
    void repaintChanges();
    // Where the beam at `position`, and card `index` with its shadow and
    // glow, are drawn, in the widget's logical pixels.
    [[nodiscard]] QRect beamArea(double position) const;
    [[nodiscard]] QRect cardArea(int index) const;
    [[nodiscard]] QImage beamImage() const;
    void paintBeam(QPainter& painter, double position) const;
    void paintCard(QPainter& painter, const CardLayers& layers, const Card& card, double reveal) const;
    void makeImages();
    [[nodiscard]] ImagesKey imagesKey() const;

    const ReduceMotion* reduceMotion_;
    const Clock::time_point start_;
    QTimer frames_;
    // Rendered and turned once per size, pixel ratio and palette, so that a
    // frame only places images.
    std::optional<ImagesKey> imagesFor_;
    Turned beam_;
    std::array<CardLayers, kCardCount> cardLayers_;
    std::optional<Frame> painted_;  // the frame the last paint drew
};

}  // namespace quarn
