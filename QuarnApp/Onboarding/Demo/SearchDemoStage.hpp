// SearchDemoStage: the moving picture of the search panel on the learn step.
//
// A mock desktop 330 high (clipped and stroked at radius 18): a diagonal
// backdrop, a menu bar 22 high along the top, and the content column, 26
// from the top and centred vertically: the hot-key caps, the mock panel (452
// wide: the field 44 high, the chip row 24, the seam and rows 44 high, 2
// apart, 7 around the list), in a lesson with previews the preview column
// (190 wide, 12 from the panel), and in the code lesson the scope key. The
// column is drawn at opacity 1 and scale 1 while the director's panelShown
// is true, and at 0 and 0.965 otherwise.
//
// Everything comes from the DemoDirector's state and the current shortcut;
// the stage only reads, and reacts to neither mouse nor keyboard. Changes
// made inside a director's transaction animate with its curve (through an
// Animator, so nothing moves while ReduceMotion is on and frames come only
// while the stage is visible); the stage adds the scope key's ease-out of
// 0.18 s and the caret's blink (ease-in-out 0.45 s, reversing, without end,
// in frames of its own 30 times a second; solid when ReduceMotion is on as
// the stage comes on screen). Typing is
// never animated.
//
// Typing repaints the field alone. While nothing but the caret moves, a
// frame of its blink repaints the caret's box alone, from a picture of the
// stage without the caret; every change of the director, the shortcut or the
// widget, and every other repaint, drops that picture, and it is drawn again
// when the caret next needs it. The backdrop, the menu bar and the outline
// are drawn once for each width, pixel ratio and palette. The column is
// clipped to the stage's outline only while its ink can reach a corner.
//
// For accessibility the stage is one element named "Demonstration of
// searching for <query>", with the lesson's whole query.
//
// Thread safety: main thread only.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/Onboarding/Demo/DemoDirector.hpp"
#include "QuarnApp/Style/AnimatedValue.hpp"
#include "QuarnApp/Style/Animator.hpp"

namespace quarn {

class SearchDemoStage : public QWidget {
    Q_OBJECT

public:
    static constexpr int stageHeight = 330;

    // Requires: `director`, `shortcuts` and `reduceMotion` (which may be
    // null: motion allowed) outlive the stage. `now` is the clock of its
    // animations; default: the monotonic clock.
    SearchDemoStage(const DemoDirector& director, const ShortcutSettings& shortcuts, const ReduceMotion* reduceMotion,
                    QWidget* parent = nullptr, Animator::Now now = &Animator::Clock::now);
    ~SearchDemoStage() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the parts are drawn now, in the stage's coordinates, before the
    // column's scale. Empty rectangles for parts not shown.
    struct Geometry {
        QRectF stage;
        QRectF menuBar;
        QRectF menuGlyph;  // the glyph's highlight plate
        QRectF column;     // the content column, its top padding included
        QRectF hint;       // the hot-key caps
        QRectF panel;
        QRectF field;
        QRectF caret;
        QRectF chips;
        QRectF seam;
        std::vector<QRectF> rows;
        QRectF previewSlot;
        QRectF previewPanel;
        QRectF scopeKey;
        qreal columnOpacity = 0;
        qreal columnScale = 1;
    };
    [[nodiscard]] Geometry parts() const;

    // The caps of the hot key and of the scope key, left to right.
    [[nodiscard]] QStringList hotKeyCaps() const;
    [[nodiscard]] static QStringList scopeKeyCaps();
    // The scope key's text now.
    [[nodiscard]] QString scopeKeyText() const;
    // The caret's opacity now, and whether it blinks (decided each time the
    // stage comes on screen).
    [[nodiscard]] qreal caretOpacity() const;
    [[nodiscard]] bool caretBlinks() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void forgetStillFrame();

private:
    class Caret;
    struct ShownRow;
    struct ShownPreview;
    struct Layout;

    void connectDirector();
    // Starts the caret's frames while the stage is on screen and it blinks.
    void startBlinking();
    void syncRows();
    void syncPreview();
    void syncChips();
    void updateAccessibleName();
    [[nodiscard]] const DemoPreview* wantedPreview() const;
    [[nodiscard]] Layout layout(AnimatedValue::Clock::time_point now) const;
    [[nodiscard]] qreal panelHeight(AnimatedValue::Clock::time_point now) const;
    [[nodiscard]] qreal chipsHeight(AnimatedValue::Clock::time_point now) const;
    void layOutPanel(Layout& l, QPointF topLeft) const;
    void layOutPreviews(Layout& l, QPointF topLeft, qreal height) const;

    // The box a frame of the caret's blink repaints.
    [[nodiscard]] static QRect caretBox(const Layout& l);
    // Draws the caret's box from the kept picture when it holds the stage as
    // it is now, making it first when there is none; false when it cannot.
    bool paintCaretFrame(QPainter& painter, const QRect& box, const Layout& l);
    void paintStage(QPainter& painter, const Layout& l);
    void paintCaret(QPainter& painter, const Layout& l) const;
    // Makes the backdrop and the menu bar but its glyph, clipped to the
    // stage's outline, and the outline's hairline, unless they are made for
    // this width, pixel ratio and palette.
    void makeGround();
    // Whether the column's ink, shadows included, can reach into a corner,
    // where the stage's outline bends.
    [[nodiscard]] static bool reachesCorners(const Geometry& g);
    void paintMenuBar(QPainter& painter, const QRectF& bar) const;
    void paintMenuGlyph(QPainter& painter, const Layout& l) const;
    void paintColumn(QPainter& painter, const Layout& l) const;
    void paintPanel(QPainter& painter, const Layout& l) const;
    void paintField(QPainter& painter, const Layout& l) const;
    void paintChips(QPainter& painter, const Layout& l) const;
    void paintScopeKey(QPainter& painter, const Layout& l) const;

    const DemoDirector& director_;
    const ShortcutSettings& shortcuts_;
    QPointer<const ReduceMotion> reduceMotion_;
    Animator* animator_;

    // Presentation values, following the director through its transactions.
    AnimatedValue shown_;
    AnimatedValue keyPressed_;
    AnimatedValue tabPressed_;
    AnimatedValue chipsPresence_;
    AnimatedValue listPresence_;
    AnimatedValue scopeText_;
    std::vector<std::unique_ptr<ShownRow>> rows_;
    std::vector<std::unique_ptr<ShownPreview>> previews_;

    std::unique_ptr<Caret> caret_;
    QTimer caretFrames_;
    QPixmap ground_;
    QPixmap outline_;
    QPixmap stillFrame_;  // the stage without its caret; null when unknown
};

}  // namespace quarn
