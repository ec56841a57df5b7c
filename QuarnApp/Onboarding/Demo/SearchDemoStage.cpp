/*
 * Turns the director's state into an animated mock of a search panel on a small desktop. The
 * director's signals retarget animated values and bring the lists of shown rows and previews into
 * step; layout() then works out all positions for one instant, and painting places the parts from
 * that result. A frame has three layers: a cached ground, the scaled and faded column, and a
 * cached outline. While nothing else moves, a separate timer repaints just the caret over a kept
 * picture of the stage, which each signal of the director discards.
 */
#include "QuarnApp/Onboarding/Demo/SearchDemoStage.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMetaMethod>
#include <QPaintEvent>
#include <QPixmapCache>
#include <QTransform>
#include <algorithm>

#include "QuarnApp/AppMark.hpp"
#include "QuarnApp/HotKey/KeycapRow.hpp"
#include "QuarnApp/Onboarding/Demo/DemoDrawing.hpp"
#include "QuarnApp/Onboarding/Demo/DemoPreviewPanel.hpp"
#include "QuarnApp/Onboarding/Demo/DemoResultRow.hpp"
#include "QuarnApp/Style/AnimationTransaction.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"

namespace quarn {

namespace {

using Clock = AnimatedValue::Clock;

// The stage.
constexpr qreal kStageRadius = 18;
constexpr qreal kMenuBarHeight = 22;
constexpr qreal kMenuPadding = 12;
constexpr qreal kMenuSpacing = 12;
constexpr qreal kMenuSymbol = 11;  // a symbol at 9 points
constexpr qreal kMenuGlyph = 11;
constexpr qreal kColumnTop = 26;
constexpr qreal kColumnSpacing = 10;
// The column's scale while hidden; layout() brings it to 1 as the panel shows.
constexpr qreal kHiddenScale = 0.965;
// The panel.
constexpr qreal kPanelWidth = 452;
constexpr qreal kPanelRadius = 22;
constexpr qreal kPreviewGap = 12;
constexpr qreal kFieldHeight = 44;
constexpr qreal kFieldPadding = 16;
constexpr qreal kFieldGlyph = 15;
constexpr qreal kFieldSpacing = 10;
constexpr qreal kCaretWidth = 1.5;
constexpr qreal kCaretHeight = 17;
constexpr qreal kChipRowHeight = 24;
constexpr qreal kChipSpacing = 5;
constexpr qreal kChipPaddingX = 7;
constexpr qreal kChipPaddingY = 2.5;
constexpr qreal kSeamPadding = 12;
constexpr qreal kListPadding = 7;
constexpr qreal kRowSpacing = 2;
// The keys.
constexpr qreal kCapSize = 10;
constexpr qreal kScopeSpacing = 7;
constexpr qreal kScopeTop = 2;
// The reach of the column's ink past its parts: the panel's shadow, the
// widest, blurred over 26 and dropped by 12, with a pixel to spare.
constexpr qreal kInkMargin = 27;
constexpr qreal kInkDrop = 12;
// The caret's blink: one way, in seconds; and the time between its own
// frames (a fading line 1.5 wide shows no steps at 30 a second).
constexpr double kBlinkSeconds = 0.45;
constexpr int kCaretFrameMilliseconds = 33;

// Used for the scope key's two texts alone; the other values go through animate() without a curve
// of their own.
const AnimationCurve kScopeTextCurve = AnimationCurve::easeOut(0.18);

// Each of these fonts serves both for measuring and for drawing. Setting a different font in one
// of the two places would part the caret from the typed text, or a text from its box.
QFont fieldFont() { return panelFont(15); }
QFont chipFont() { return panelFont(9.5, QFont::Medium); }
QFont scopeFont() { return panelFont(10.5, QFont::Medium); }
QFont clockFont() { return panelFont(9, QFont::Medium); }

// Keeps an animated value usable as an opacity or a share of a height should it run outside 0 to
// 1.
qreal unit(qreal value) { return std::clamp<qreal>(value, 0, 1); }

// The column's scale about its centre.
QTransform columnTransform(const SearchDemoStage::Geometry& g) {
    // QTransform applies the last call first: a point is moved so that the centre is the origin,
    // scaled, and moved back.
    const QPointF centre = g.column.center();
    return QTransform::fromTranslate(centre.x(), centre.y())
        .scale(g.columnScale, g.columnScale)
        .translate(-centre.x(), -centre.y());
}

// The plate behind the menu bar's glyph, left of the clock.
QRectF menuGlyphPlate(qreal width) {
    // Measured from the right edge inwards: padding 12, the clock, spacing 12, then a plate of 19
    // × 15 whose top is at 3.5 in the bar of 22. paintMenuBar() starts its symbols from the same
    // plate, so they move along with it.
    const qreal clockWidth = QFontMetricsF(clockFont()).horizontalAdvance(QStringLiteral("9:41"));
    const qreal plateWidth = kMenuGlyph + 8;
    const qreal plateHeight = kMenuGlyph + 4;
    const qreal right = width - kMenuPadding - clockWidth - kMenuSpacing;
    return {right - plateWidth, (kMenuBarHeight - plateHeight) / 2, plateWidth, plateHeight};
}

// Drops the entries of `shown` that have finished going.
template <class Entries>
void dropGone(Entries& shown, Clock::time_point now) {
    // A leaving entry has to stay until its fade is over, or it would vanish at once. Erasing
    // destroys the entry, so a Layout, which points to entries, must be made after this call and
    // not before.
    std::erase_if(shown, [&](const auto& entry) { return entry->leaving && !entry->presence.isAnimating(now); });
}

// The application glyph in `colour`, filling the square `rect`; tinted once
// for each size, pixel ratio and colour.
void paintGlyph(QPainter& painter, const QRectF& rect, const QColor& colour) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize size = rect.size().toSize();
    // The colour with its alpha is part of the key, so a new palette finds or makes its own
    // picture instead of an old tint. A glyph of 11 at a ratio of 2 has a key that starts with
    // quarn.demoGlyph.11x11@2.
    const QString key = QStringLiteral("quarn.demoGlyph.%1x%2@%3.%4")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio)
                            .arg(colour.rgba(), 0, 16);
    QPixmap glyph;
    if (!QPixmapCache::find(key, &glyph)) {
        const QPixmap plain = AppMark::glyph().pixmap(size, ratio);
        // Nothing is cached for a missing picture, so the next paint tries again.
        if (plain.isNull()) return;
        glyph = AppMark::tinted(plain, colour);
        QPixmapCache::insert(key, glyph);
    }
    // The source rectangle counts the picture's own pixels, so the whole picture is fitted into
    // rect at any pixel ratio.
    painter.drawPixmap(rect, glyph, QRectF(QPointF(0, 0), QSizeF(glyph.size())));
}

}  // namespace

// The field's caret: solid as it comes on screen, then, unless motion is
// reduced, fading out and in without end (ease-in-out 0.45 s each way).
class SearchDemoStage::Caret {
public:
    // The choice between blinking and standing still is made here, once for each showing, and
    // holds until the next call.
    void comeOnScreen(Clock::time_point now, bool reduceMotion) {
        blinks_ = !reduceMotion;
        since_ = now;
    }
    [[nodiscard]] bool blinks() const { return blinks_; }

    // Worked out from the time alone, so late or lost frames do not make the blink drift. At 0 s t
    // is 0, leg 0 has just begun and the caret is solid; at 0.45 s leg 1 begins and it is clear;
    // at 0.9 s leg 2 begins and it is solid again.
    [[nodiscard]] qreal opacity(Clock::time_point now) const {
        if (!blinks_) return 1;
        const double t = std::chrono::duration<double>(now - since_).count() / kBlinkSeconds;
        const double leg = std::floor(t);
        // The curve is one second long, so the fraction of the leg can be passed as its time.
        const double eased = AnimationCurve::easeInOut(1).progress(t - leg);
        // Even legs fade out, odd legs fade back in.
        return static_cast<long long>(leg) % 2 == 0 ? 1 - eased : eased;
    }

private:
    bool blinks_ = false;
    Clock::time_point since_{};
};

// A row on screen: coming in, standing, or going (fading out).
struct SearchDemoStage::ShownRow {
    // Not owned. A row keeps being drawn while it fades, even after the director has gone on to
    // another scene, so the record must outlive the fade.
    const DemoRow* row;
    // From 0, absent, to 1, standing; it sets the row's opacity, its share of the panel's height
    // and how far it has come down.
    AnimatedValue presence{0};
    AnimatedValue selection{0};
    // Tells going from coming at the same presence: a going row fades in place, a coming one also
    // moves.
    bool leaving = false;
};

// A preview panel on screen, fading in or out.
struct SearchDemoStage::ShownPreview {
    // Not owned, and read until the fade is over, as for a row.
    const DemoPreview* preview;
    AnimatedValue presence{0};
    bool leaving = false;
};

// Where everything is at one moment, with the presentation values then.
struct SearchDemoStage::Layout {
    // The part of the layout that parts() gives out; the remaining fields serve the painting.
    Geometry g;
    Clock::time_point now;
    // Left unclamped, so that the column's scale can follow a value above 1; the opacity is
    // clamped apart from it.
    qreal shown = 0;
    qreal caret = 0;  // the caret's opacity
    qreal chips = 0;
    qreal list = 0;
    struct Row {
        // Points into rows_, so the layout is valid until entries are next dropped.
        const ShownRow* shown;
        QRectF rect;
        qreal opacity;
    };
    std::vector<Row> rows;
    struct Preview {
        const DemoPreview* preview;
        QRectF rect;
        qreal opacity;
    };
    std::vector<Preview> previews;
    // The typed text's box, measured in the field's font; the caret is placed from its width.
    QRectF fieldText;
};

// Starts in the director's present state: the four plain values are set without animation before
// the signals are connected, and the chips and rows are then synced as if a signal had come. The
// director and the shortcuts are held by reference and have to stay alive as long as the stage
// uses them.
SearchDemoStage::SearchDemoStage(const DemoDirector& director, const ShortcutSettings& shortcuts,
                                 const ReduceMotion* reduceMotion, QWidget* parent, Animator::Now now)
    : QWidget(parent),
      director_(director),
      shortcuts_(shortcuts),
      reduceMotion_(reduceMotion),
      animator_(new Animator(this, reduceMotion, std::move(now))),
      caret_(std::make_unique<Caret>()) {
    setFocusPolicy(Qt::NoFocus);
    // The stage is a picture: clicks and moves go to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    caretFrames_.setTimerType(Qt::PreciseTimer);
    caretFrames_.setInterval(kCaretFrameMilliseconds);
    // The caret's own frames, unless the animator's whole-stage frames come
    // anyway; none while the column is hidden, until it shows again.
    connect(&caretFrames_, &QTimer::timeout, this, [this] {
        // Both tests are needed: during the fade out the target is already 0, yet the caret can
        // still be seen. Once stopped here, the timer is started again by panelShownChanged.
        if (shown_.target() <= 0 && !shown_.isAnimating(animator_->now())) {
            caretFrames_.stop();
            return;
        }
        // While the animator delivers frames, the whole stage is repainted anyway and a caret
        // frame would be wasted.
        if (!animator_->deliversFrames()) update(caretBox(layout(animator_->now())));
    });
    shown_.set(director_.panelShown() ? 1 : 0);
    keyPressed_.set(director_.keyPressed() ? 1 : 0);
    tabPressed_.set(director_.tabPressed() ? 1 : 0);
    scopeText_.set(director_.scopeOn() ? 1 : 0);
    connectDirector();
    syncChips();
    syncRows();
    updateAccessibleName();
}

SearchDemoStage::~SearchDemoStage() = default;

QSize SearchDemoStage::sizeHint() const { return {712, stageHeight}; }
QSize SearchDemoStage::minimumSizeHint() const { return {static_cast<int>(kPanelWidth), stageHeight}; }

void SearchDemoStage::connectDirector() {
    const DemoDirector* d = &director_;
    // Makes a slot that animates one member towards 1 or 0. It keeps a reference to the member,
    // which holds because the connections have this object as context and end with it.
    const auto flag = [this](AnimatedValue& value) {
        return [this, &value](bool on) { animator_->animate(value, on ? 1 : 0); };
    };
    connect(d, &DemoDirector::panelShownChanged, this, flag(shown_));
    connect(d, &DemoDirector::panelShownChanged, this, [this](bool shown) {
        if (shown) startBlinking();
    });
    connect(d, &DemoDirector::keyPressedChanged, this, flag(keyPressed_));
    connect(d, &DemoDirector::tabPressedChanged, this, flag(tabPressed_));
    connect(d, &DemoDirector::chipsShownChanged, this, [this] { syncChips(); });
    // The chips and rows are synced too, since the director may offer other ones in the other
    // scope.
    connect(d, &DemoDirector::scopeOnChanged, this, [this](bool on) {
        animator_->animate(scopeText_, on ? 1 : 0, kScopeTextCurve);
        syncChips();
        syncRows();
    });
    connect(d, &DemoDirector::visibleRowsChanged, this, [this] { syncRows(); });
    connect(d, &DemoDirector::selectedChanged, this, [this] { syncRows(); });
    // Typing changes the field alone: its text and its caret.
    connect(d, &DemoDirector::typedChanged, this, [this] {
        // The field's rectangle has a fixed size and does not depend on the typed text, so one
        // rectangle covers the old text and the new. It goes through the column's transform, as
        // the painted field does, with 2 pixels added for soft edges.
        const Geometry g = parts();
        update(columnTransform(g).mapRect(g.field).toAlignedRect().adjusted(-2, -2, 2, 2));
    });
    // Another scene changes the rows, the chips and the query in the accessible name, so all three
    // are brought up to date.
    connect(d, &DemoDirector::indexChanged, this, [this] {
        syncChips();
        syncRows();
        updateAccessibleName();
    });
    // Not a signal of the director, so the loop below does not cover it and the kept picture is
    // dropped by hand.
    connect(&shortcuts_, &ShortcutSettings::shortcutChanged, this, [this] {
        forgetStillFrame();
        update();
    });
    // Whatever the director changes, the picture kept for the caret's frames
    // no longer shows the stage.
    const QMetaObject& meta = DemoDirector::staticMetaObject;
    // Looked up by its text at run time: the function has to remain a slot with exactly this
    // signature, or the connections below fail without a compile error.
    const QMetaMethod forget = metaObject()->method(metaObject()->indexOfSlot("forgetStillFrame()"));
    // Starts at methodOffset() to leave out what is inherited from QObject. A signal added to the
    // director later is covered without a change here.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal) connect(d, meta.method(i), this, forget);
    }
}

// An empty pixmap does not match the stage's size, which makes the next caret frame draw a new
// one.
void SearchDemoStage::forgetStillFrame() { stillFrame_ = QPixmap(); }

// Changes of palette, font and style arrive here. The cached pictures hold colours and text drawn
// with the old ones, and makeGround() compares just size and ratio, so they have to be dropped.
void SearchDemoStage::changeEvent(QEvent* event) {
    forgetStillFrame();
    ground_ = QPixmap();
    outline_ = QPixmap();
    QWidget::changeEvent(event);
}

void SearchDemoStage::updateAccessibleName() {
    setAccessibleName(QStringLiteral("Demonstration of searching for %1").arg(director_.currentScene().query));
}

// A scene without chips keeps the target at 0 even when the director says that chips are shown.
void SearchDemoStage::syncChips() {
    animator_->animate(chipsPresence_, director_.chipsShown() && !director_.chips().isEmpty() ? 1 : 0);
}

// Brings the rows on screen into step with the director's first visibleRows() rows, matched by id
// and not by position. With A and B on screen and B and C wanted, A is marked as leaving and
// fades, B keeps its entry and its motion, and C is appended at presence 0. The preview is synced
// last, from the same state.
void SearchDemoStage::syncRows() {
    const std::vector<DemoRow>& rows = director_.rows();
    // Clamped while still signed: a negative count cast straight to std::size_t would become a
    // huge one.
    const auto visible = static_cast<std::size_t>(std::clamp<qint64>(director_.visibleRows(), 0, static_cast<qint64>(rows.size())));
    animator_->animate(listPresence_, visible > 0 ? 1 : 0);
    // The result is tested for having a value, not for being zero, as 0 is the place of the first
    // row.
    const auto position = [&](const DemoRow* row) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < visible; ++i)
            if (rows[i].id == row->id) return i;
        return std::nullopt;
    };
    for (const auto& shown : rows_) {
        // This runs for each change of selection too; without the test of leaving, a fade already
        // under way would be started again.
        if (!position(shown->row) && !shown->leaving) {
            shown->leaving = true;
            animator_->animate(shown->presence, 0);
        }
    }
    for (std::size_t i = 0; i < visible; ++i) {
        const auto found = std::find_if(rows_.begin(), rows_.end(),
                                        [&](const auto& shown) { return shown->row->id == rows[i].id; });
        ShownRow* shown = found != rows_.end() ? found->get() : nullptr;
        if (!shown) {
            rows_.push_back(std::make_unique<ShownRow>(ShownRow{&rows[i]}));
            shown = rows_.back().get();
            // A new row takes its highlight at once, so that the highlight comes in with the row
            // instead of after it.
            shown->selection.set(static_cast<qint64>(i) == director_.selected() ? 1 : 0);
        }
        // True for a new row, whose target is still 0, and for one that was going and is wanted
        // again; the latter turns back with the entry it has.
        if (shown->leaving || shown->presence.target() < 1) {
            shown->leaving = false;
            animator_->animate(shown->presence, 1);
        }
        const double selected = static_cast<qint64>(i) == director_.selected() ? 1 : 0;
        // Animates only on a change of target, so that repeated syncs leave a running highlight
        // alone.
        if (shown->selection.target() != selected) animator_->animate(shown->selection, selected);
    }
    dropGone(rows_, animator_->now());
    syncPreview();
    update();
}

// Null when nothing is selected, when the selected row is not yet visible, or when that row has no
// preview. The pointer leads into the director's rows.
const DemoPreview* SearchDemoStage::wantedPreview() const {
    const std::vector<DemoRow>& rows = director_.rows();
    const qint64 selected = director_.selected();
    if (selected < 0 || selected >= director_.visibleRows() || selected >= static_cast<qint64>(rows.size())) return nullptr;
    const auto& preview = rows[static_cast<std::size_t>(selected)].preview;
    return preview ? &*preview : nullptr;
}

// Previews are told apart by name, having no id: moving between rows whose previews share a name
// leaves the panel standing with the record first shown. At most one entry is not leaving after
// this call. The test of hasPreviews() is the one layout() uses to make room for the slot, so the
// two must agree.
void SearchDemoStage::syncPreview() {
    const DemoPreview* wanted = director_.currentScene().hasPreviews() ? wantedPreview() : nullptr;
    for (const auto& shown : previews_) {
        const bool keep = wanted && shown->preview->name == wanted->name;
        if (!keep && !shown->leaving) {
            shown->leaving = true;
            animator_->animate(shown->presence, 0);
        }
    }
    if (wanted) {
        const auto found = std::find_if(previews_.begin(), previews_.end(),
                                        [&](const auto& shown) { return shown->preview->name == wanted->name; });
        ShownPreview* shown = found != previews_.end() ? found->get() : nullptr;
        if (!shown) {
            previews_.push_back(std::make_unique<ShownPreview>(ShownPreview{wanted}));
            shown = previews_.back().get();
        }
        if (shown->leaving || shown->presence.target() < 1) {
            shown->leaving = false;
            animator_->animate(shown->presence, 1);
        }
    }
    dropGone(previews_, animator_->now());
}

QStringList SearchDemoStage::hotKeyCaps() const { return shortcuts_.shortcut().keycaps(); }

QStringList SearchDemoStage::scopeKeyCaps() { return {QStringLiteral("Ctrl"), QStringLiteral("⇥")}; }

// Decides the scope key's width in layout(). paintScopeKey() holds the same two texts in its own
// table, so a change of wording has to be made in both.
QString SearchDemoStage::scopeKeyText() const {
    return director_.scopeOn() ? QStringLiteral("all files") : QStringLiteral("search your code");
}

qreal SearchDemoStage::caretOpacity() const { return caret_->opacity(animator_->now()); }

bool SearchDemoStage::caretBlinks() const { return caret_->blinks(); }

void SearchDemoStage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Has to come before startBlinking(), which reads the choice made here. Without a ReduceMotion
    // object the caret blinks.
    caret_->comeOnScreen(animator_->now(), reduceMotion_ && reduceMotion_->isOn());
    startBlinking();
}

// Does nothing for a hidden stage or a caret that stands still. An active timer is left alone, as
// starting it again would put off its next frame.
void SearchDemoStage::startBlinking() {
    if (isVisible() && caret_->blinks() && !caretFrames_.isActive()) caretFrames_.start();
}

void SearchDemoStage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    caretFrames_.stop();
    // The kept picture is as large as the stage, and no caret frame needs it while hidden.
    forgetStillFrame();
}

// Each row counts by its presence, so the panel grows and shrinks smoothly. Two standing rows and
// a third at 0.5 take 2.5 row heights and gaps of 2 and 1; the seam and the list's padding come on
// top by the list's own presence.
qreal SearchDemoStage::panelHeight(Clock::time_point now) const {
    // Rows coming and going take their share of the height.
    qreal rows = 0;
    // Leaving rows count as well, and the first entry has no gap above it. layOutPanel() steps in
    // the same way, and the two must stay alike or the rows would not fit the panel.
    for (std::size_t i = 0; const auto& shown : rows_) {
        rows += (DemoResultRow::height + (i++ > 0 ? kRowSpacing : 0)) * unit(shown->presence.value(now));
    }
    const qreal list = unit(listPresence_.value(now)) * (Metrics::hairline + 2 * kListPadding) + rows;
    return kFieldHeight + chipsHeight(now) + list;
}

// With no chips the row closes at once, whatever its presence is at that moment.
qreal SearchDemoStage::chipsHeight(Clock::time_point now) const {
    return director_.chips().isEmpty() ? 0 : kChipRowHeight * unit(chipsPresence_.value(now));
}

// Stacks the field, the chips, the seam and the rows from topLeft down. Rectangles of absent parts
// are left empty, which the painting takes as a sign to skip them.
void SearchDemoStage::layOutPanel(Layout& l, QPointF topLeft) const {
    Geometry& g = l.g;
    g.panel = QRectF(topLeft, QSizeF(kPanelWidth, panelHeight(l.now)));
    g.field = QRectF(topLeft, QSizeF(kPanelWidth, kFieldHeight));
    // The text starts 16 + 15 + 10 = 41 from the panel's left edge.
    const qreal textLeft = g.field.left() + kFieldPadding + kFieldGlyph + kFieldSpacing;
    const qreal textWidth = QFontMetricsF(fieldFont()).horizontalAdvance(director_.typed());
    l.fieldText = QRectF(textLeft, g.field.top(), textWidth, kFieldHeight);
    // The caret stands 1 past the text, but exactly at the start of an empty field.
    const qreal caretLeft = textLeft + textWidth + (director_.typed().isEmpty() ? 0 : 1);
    g.caret = QRectF(caretLeft, g.field.center().y() - kCaretHeight / 2, kCaretWidth, kCaretHeight);
    const qreal chips = chipsHeight(l.now);
    if (chips > 0) g.chips = QRectF(g.panel.left(), g.field.bottom(), kPanelWidth, chips);
    const qreal seamTop = g.field.bottom() + chips;
    if (l.list > 0) {
        g.seam = QRectF(g.panel.left() + kSeamPadding, seamTop, kPanelWidth - 2 * kSeamPadding, Metrics::hairline);
    }
    // Scaled by the list's presence just as in panelHeight(), which also counts the padding below
    // the rows.
    qreal y = seamTop + l.list * (Metrics::hairline + kListPadding);
    for (std::size_t i = 0; const auto& shown : rows_) {
        const qreal f = unit(shown->presence.value(l.now));
        if (i++ > 0) y += kRowSpacing * f;
        // Coming in, a row moves down from the top edge while it fades in.
        const qreal offset = shown->leaving ? 0 : -(1 - f) * DemoResultRow::height;
        // The rectangle has its full height while y moves on by the share f alone, so rows overlap
        // their neighbours as they come and go. At f = 0.25 a coming row lies three quarters of
        // its height above its place.
        const QRectF rect(g.panel.left() + kListPadding, y + offset, kPanelWidth - 2 * kListPadding,
                          DemoResultRow::height);
        l.rows.push_back({shown.get(), rect, f});
        // The geometry given out lists just the rows that stand in full, whereas l.rows has those
        // on the move too.
        if (!shown->leaving && f >= 1) g.rows.push_back(rect);
        y += DemoResultRow::height * f;
    }
}

// Puts all previews at the same corner, so that one replacing another cross-fades with it in
// place. previewPanel is the one that is not leaving, and stays empty if there is none.
void SearchDemoStage::layOutPreviews(Layout& l, QPointF topLeft, qreal height) const {
    l.g.previewSlot = QRectF(topLeft, QSizeF(DemoPreviewPanel::width, height));
    for (const auto& shown : previews_) {
        const QRectF rect(topLeft, QSizeF(DemoPreviewPanel::width, DemoPreviewPanel::height(*shown->preview)));
        l.previews.push_back({shown->preview, rect, unit(shown->presence.value(l.now))});
        if (!shown->leaving) l.g.previewPanel = rect;
    }
}

// Computes the whole stage for the moment `now` without changing any state. Callers pass one time
// for all parts: separate readings of the clock could set the panel's height and its rows apart
// within a frame.
SearchDemoStage::Layout SearchDemoStage::layout(Clock::time_point now) const {
    Layout l;
    l.now = now;
    Geometry& g = l.g;
    const qreal width = this->width();
    g.stage = QRectF(0, 0, width, stageHeight);
    g.menuBar = QRectF(0, 0, width, kMenuBarHeight);
    g.menuGlyph = menuGlyphPlate(width);
    l.shown = shown_.value(now);
    l.caret = caret_->opacity(now);
    l.list = unit(listPresence_.value(now));
    l.chips = unit(chipsPresence_.value(now));
    g.columnOpacity = unit(l.shown);
    // Runs from 0.965 when hidden to 1 when shown; halfway it is 0.9825.
    g.columnScale = kHiddenScale + (1 - kHiddenScale) * l.shown;

    // The column: caps, then the panel with the preview slot beside it, then
    // the scope key; centred in the stage with its top padding.
    const DemoScene& scene = director_.currentScene();
    const bool withPreviews = scene.hasPreviews();
    const bool withScopeKey = scene.afterScopeSwitch.has_value();
    const QSizeF hint = KeycapRow::rowSize(hotKeyCaps(), kCapSize);
    qreal slotHeight = 0;
    for (const auto& shown : previews_) {
        // The tallest share wins: a preview of 200 at presence 0.25 and one of 160 at 0.75 give
        // max(50, 120) = 120.
        slotHeight = std::max(slotHeight, DemoPreviewPanel::height(*shown->preview) * unit(shown->presence.value(now)));
    }
    const QSizeF scopeCaps = KeycapRow::rowSize(scopeKeyCaps(), kCapSize);
    const qreal scopeHeight = std::max(scopeCaps.height(), QFontMetricsF(scopeFont()).height());
    // The scope key hangs below the taller of the panel and the slot, so neither can cover it.
    const qreal rowHeight = std::max(panelHeight(now), withPreviews ? slotHeight : 0);
    const qreal columnHeight = kColumnTop + hint.height() + kColumnSpacing + rowHeight +
                               (withScopeKey ? kColumnSpacing + kScopeTop + scopeHeight : 0);
    const qreal rowWidth = kPanelWidth + (withPreviews ? kPreviewGap + DemoPreviewPanel::width : 0);
    // The top padding of 26 belongs to the column's height, so the visible parts sit 13 lower than
    // the true middle of the stage.
    const qreal top = (stageHeight - columnHeight) / 2;
    g.column = QRectF((width - rowWidth) / 2, top, rowWidth, columnHeight);
    g.hint = QRectF((width - hint.width()) / 2, top + kColumnTop, hint.width(), hint.height());
    const qreal panelTop = g.hint.bottom() + kColumnSpacing;
    layOutPanel(l, QPointF(g.column.left(), panelTop));
    // Has to follow layOutPanel(), which sets the panel's right edge used here.
    if (withPreviews) layOutPreviews(l, QPointF(g.panel.right() + kPreviewGap, panelTop), slotHeight);
    if (withScopeKey) {
        // The width follows the new text as soon as the scope switches, while the texts themselves
        // are still cross-fading.
        const qreal keyWidth =
            scopeCaps.width() + kScopeSpacing + QFontMetricsF(scopeFont()).horizontalAdvance(scopeKeyText());
        g.scopeKey = QRectF((width - keyWidth) / 2, panelTop + rowHeight + kColumnSpacing + kScopeTop, keyWidth,
                            scopeHeight);
    }
    return l;
}

SearchDemoStage::Geometry SearchDemoStage::parts() const { return layout(animator_->now()).g; }

// Reads the clock once, drops finished entries, and only then makes the layout that points to the
// remaining ones. The short way is taken when the area to repaint lies within the caret's box; a
// larger area means that other parts need drawing as well.
void SearchDemoStage::paintEvent(QPaintEvent* event) {
    const Clock::time_point now = animator_->now();
    dropGone(rows_, now);
    dropGone(previews_, now);
    const Layout l = layout(now);
    QPainter painter(this);
    const QRect box = caretBox(l);
    if (box.contains(event->rect()) && paintCaretFrame(painter, box, l)) return;
    // A whole paint may show a new state, so the kept picture is not relied on after it.
    forgetStillFrame();
    paintStage(painter, l);
}

// The caret as scaled on screen, in whole pixels with 2 to spare for soft edges. The timer asks
// for this box and paintEvent() tests against it, so both must use this function.
QRect SearchDemoStage::caretBox(const Layout& l) {
    return columnTransform(l.g).mapRect(l.g.caret).toAlignedRect().adjusted(-2, -2, 2, 2);
}

// Returns false, with nothing drawn, when the caller has to paint the whole stage. Otherwise it
// copies the box from the picture of the stage without a caret and draws the caret on top at its
// present opacity.
bool SearchDemoStage::paintCaretFrame(QPainter& painter, const QRect& box, const Layout& l) {
    // While anything else moves, every frame is drawn whole.
    if (animator_->isRunning()) return false;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // True for an empty picture, after a resize, and after a move to a screen with another pixel
    // ratio.
    if (stillFrame_.size() != pixels || stillFrame_.devicePixelRatio() != ratio) {
        QPixmap still(pixels);
        still.setDevicePixelRatio(ratio);
        still.fill(Qt::transparent);
        Layout withoutCaret = l;
        // At 0 paintCaret() returns early; a caret left in the picture would shine through the
        // fading one.
        withoutCaret.caret = 0;
        QPainter stillPainter(&still);
        paintStage(stillPainter, withoutCaret);
        stillPainter.end();
        stillFrame_ = still;
    }
    // The source is given in the picture's pixels: at a ratio of 2, a box at (100, 60) is read
    // from (200, 120).
    painter.drawPixmap(QRectF(box), stillFrame_, QRectF(QPointF(box.topLeft()) * ratio, QSizeF(box.size()) * ratio));
    painter.setRenderHint(QPainter::Antialiasing);
    // Repeats the opacity and transform that paintColumn() sets, so the caret falls where a whole
    // paint puts it.
    painter.setOpacity(l.g.columnOpacity);
    painter.setTransform(columnTransform(l.g));
    paintCaret(painter, l);
    return true;
}

void SearchDemoStage::paintStage(QPainter& painter, const Layout& l) {
    painter.setRenderHint(QPainter::Antialiasing);
    makeGround();
    painter.drawPixmap(QPointF(0, 0), ground_);
    paintMenuGlyph(painter, l);
    if (l.g.columnOpacity > 0) {
        // Clipped to the stage's outline only where the column can reach
        // past it: any other clip than a rectangle has every picture of the
        // column filled span by span.
        if (reachesCorners(l.g)) painter.setClipPath(roundedPath(l.g.stage, kStageRadius, CornerStyle::continuous));
        else painter.setClipRect(l.g.stage);
        paintColumn(painter, l);
        // The outline must not be cut by the column's clip.
        painter.setClipping(false);
    }
    // Drawn last, so that the edge stays clear above the panel's shadow.
    painter.drawPixmap(QPointF(0, 0), outline_);
}

// Takes a square around each bend of the outline: 1.53 × 18 = 27.54, rounded up to 28, and 1 more
// gives 29. Testing squares errs towards the path clip, which costs time but leaves nothing
// outside the outline.
bool SearchDemoStage::reachesCorners(const Geometry& g) {
    // The column's ink: its parts and the widest shadow about them, moved
    // down by its drop; a continuous corner bends within about 1.53 radii.
    const QRectF ink = columnTransform(g).mapRect(g.column.adjusted(-kInkMargin, -kInkMargin, kInkMargin, kInkMargin + kInkDrop));
    const qreal bend = std::ceil(1.53 * kStageRadius) + 1;
    const QSizeF corner(bend, bend);
    const QRectF corners[] = {QRectF(g.stage.topLeft(), corner),
                              QRectF(g.stage.topRight() - QPointF(bend, 0), corner),
                              QRectF(g.stage.bottomLeft() - QPointF(0, bend), corner),
                              QRectF(g.stage.bottomRight() - QPointF(bend, bend), corner)};
    return std::any_of(std::begin(corners), std::end(corners), [&](const QRectF& c) { return c.intersects(ink); });
}

// Builds the ground and the outline together, and tests the ground alone, so whoever drops one has
// to drop both.
void SearchDemoStage::makeGround() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(width(), stageHeight) * ratio).toSize();
    if (ground_.size() == pixels && ground_.devicePixelRatio() == ratio) return;
    const QRectF stage(0, 0, width(), stageHeight);
    const auto picture = [&](const auto& draw) {
        QPixmap pixmap(pixels);
        // With the ratio set on the pixmap, the drawing inside can use the stage's own
        // coordinates.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
        return pixmap;
    };
    ground_ = picture([&](QPainter& painter) {
        painter.setClipPath(roundedPath(stage, kStageRadius, CornerStyle::continuous));
        QLinearGradient backdrop(stage.topLeft(), stage.bottomRight());
        backdrop.setColorAt(0, underPageBackground(palette()));
        backdrop.setColorAt(1.0 / 3, withOpacity(accent(palette()), 0.14));
        backdrop.setColorAt(2.0 / 3, withOpacity(demoTintColour(DemoTint::purple), 0.1));
        backdrop.setColorAt(1, controlBackground(palette()));
        painter.fillRect(stage, backdrop);
        paintMenuBar(painter, QRectF(0, 0, width(), kMenuBarHeight));
    });
    outline_ = picture([&](QPainter& painter) {
        painter.setPen(QPen(withOpacity(foreground(palette(), Foreground::primary), 0.09), Metrics::hairline));
        painter.setBrush(Qt::NoBrush);
        // The path is the middle of the stroke, so its radius is half a hairline smaller than that
        // of the stage.
        painter.drawPath(roundedPath(hairlineRect(stage), kStageRadius - Metrics::hairline / 2, CornerStyle::continuous));
    });
}

// Drawn for each whole frame and not kept in the ground, because the plate lights up with the
// column: its opacity is 0.2 times the column's, while the glyph keeps its full colour.
void SearchDemoStage::paintMenuGlyph(QPainter& painter, const Layout& l) const {
    const QRectF& plate = l.g.menuGlyph;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent(palette()), 0.2 * l.g.columnOpacity));
    painter.drawPath(roundedPath(plate, 4, CornerStyle::continuous));
    const QRectF glyph(plate.center().x() - kMenuGlyph / 2, plate.center().y() - kMenuGlyph / 2, kMenuGlyph, kMenuGlyph);
    paintGlyph(painter, glyph, accent(palette()));
}

// Drawn into the cached ground, so what it shows can depend on size and palette but not on the
// animation.
void SearchDemoStage::paintMenuBar(QPainter& painter, const QRectF& bar) const {
    // A translucent fill stands for the desktop's thin material.
    painter.fillRect(bar, withOpacity(palette().color(QPalette::Window), 0.55));
    const QColor ink = foreground(palette(), Foreground::secondary);
    const qreal right = bar.right() - kMenuPadding;
    painter.setFont(clockFont());
    painter.setPen(ink);
    const qreal clockWidth = QFontMetricsF(clockFont()).horizontalAdvance(QStringLiteral("9:41"));
    painter.drawText(QRectF(right - clockWidth, bar.top(), clockWidth, bar.height()), Qt::AlignCenter,
                     QStringLiteral("9:41"));
    // Goes from right to left in steps of 12 + 11 = 23, which puts the battery next to the glyph's
    // plate.
    qreal x = menuGlyphPlate(bar.width()).left() - kMenuSpacing - kMenuSymbol;
    for (const char* symbol : {"battery.75", "wifi"}) {
        Symbols::paint(painter, QRectF(x, bar.center().y() - kMenuSymbol / 2, kMenuSymbol, kMenuSymbol), symbol, ink);
        x -= kMenuSpacing + kMenuSymbol;
    }
}

// Sets the opacity and scale that all parts of the column share. As setOpacity() replaces the
// value instead of multiplying, the parts below multiply their own into the painter's present one.
void SearchDemoStage::paintColumn(QPainter& painter, const Layout& l) const {
    if (l.g.columnOpacity <= 0) return;
    painter.save();
    painter.setOpacity(l.g.columnOpacity);
    // Combined with the transform already on the painter and not put in its place.
    painter.setTransform(columnTransform(l.g), true);
    DemoDrawing::paintCaps(painter, hotKeyCaps(), keyPressed_.value(l.now), kCapSize, l.g.hint.center(), palette());
    paintPanel(painter, l);
    for (const Layout::Preview& preview : l.previews) {
        painter.save();
        painter.setOpacity(painter.opacity() * preview.opacity);
        DemoPreviewPanel::paint(painter, preview.rect, *preview.preview, palette());
        painter.restore();
    }
    if (!l.g.scopeKey.isEmpty()) paintScopeKey(painter, l);
    painter.restore();
}

void SearchDemoStage::paintPanel(QPainter& painter, const Layout& l) const {
    const QRectF& panel = l.g.panel;
    // The blur of 26 and the drop of 12 are what kInkMargin and kInkDrop allow for; a wider shadow
    // needs larger values there, or reachesCorners() would miss it.
    DemoDrawing::paintShadow(painter, panel, kPanelRadius, withOpacity(Qt::black, 0.28), 26, 12);
    DemoDrawing::paintPlate(painter, panel, kPanelRadius, withOpacity(palette().color(QPalette::Window), 0.94), 0.3, 0.05);
    paintField(painter, l);
    paintChips(painter, l);
    if (!l.g.seam.isEmpty()) {
        QLinearGradient seam(l.g.seam.topLeft(), l.g.seam.topRight());
        const QColor line = withOpacity(foreground(palette(), Foreground::primary), 0.12);
        // The line fades to nothing at both ends and has its full strength in the middle third.
        seam.setColorAt(0, withOpacity(line, 0));
        seam.setColorAt(1.0 / 3, line);
        seam.setColorAt(2.0 / 3, line);
        seam.setColorAt(1, withOpacity(line, 0));
        painter.save();
        painter.setOpacity(painter.opacity() * l.list);
        painter.fillRect(l.g.seam, seam);
        painter.restore();
    }
    painter.save();
    // Cuts off a fading row, which keeps its full height while the panel already closes.
    // IntersectClip keeps the stage's clip in force.
    painter.setClipRect(panel, Qt::IntersectClip);
    for (const Layout::Row& row : l.rows) {
        painter.save();
        painter.setOpacity(painter.opacity() * row.opacity);
        DemoResultRow::paint(painter, row.rect, *row.shown->row, unit(row.shown->selection.value(l.now)), palette());
        painter.restore();
    }
    painter.restore();
}

void SearchDemoStage::paintField(QPainter& painter, const Layout& l) const {
    const QRectF& field = l.g.field;
    const QRectF glyph(field.left() + kFieldPadding, field.center().y() - kFieldGlyph / 2, kFieldGlyph, kFieldGlyph);
    const QColor secondary = foreground(palette(), Foreground::secondary);
    paintGlyph(painter, glyph, secondary);
    if (!director_.typed().isEmpty()) {
        painter.setFont(fieldFont());
        painter.setPen(foreground(palette(), Foreground::primary));
        // Drawn unclipped, as the box is exactly as wide as the measured advance and a glyph may
        // reach past that.
        painter.drawText(l.fieldText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, director_.typed());
    }
    paintCaret(painter, l);
}

// Shared by the whole paint and the caret's own frame; both set the column's transform and opacity
// first.
void SearchDemoStage::paintCaret(QPainter& painter, const Layout& l) const {
    if (l.caret <= 0) return;
    painter.save();
    painter.setOpacity(painter.opacity() * l.caret);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent(palette()));
    painter.drawPath(capsulePath(l.g.caret));
    painter.restore();
}

// The chips have their full size from the start and follow the middle of the opening row: at a row
// height of 12 their centre lies 6 below the field, at 24 it lies 12 below.
void SearchDemoStage::paintChips(QPainter& painter, const Layout& l) const {
    if (l.g.chips.isEmpty()) return;
    painter.save();
    painter.setOpacity(painter.opacity() * l.chips);
    painter.setFont(chipFont());
    const QFontMetricsF metrics(chipFont());
    qreal x = l.g.chips.left() + kFieldPadding;
    for (const QString& chip : director_.chips()) {
        const QSizeF size(metrics.horizontalAdvance(chip) + 2 * kChipPaddingX, metrics.height() + 2 * kChipPaddingY);
        const QRectF rect(x, l.g.chips.center().y() - size.height() / 2, size.width(), size.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent(palette()), 0.16));
        painter.drawPath(capsulePath(rect));
        painter.setPen(accent(palette()));
        painter.drawText(rect, Qt::AlignCenter, chip);
        x += size.width() + kChipSpacing;
    }
    painter.restore();
}

// Splits the key's rectangle into the caps on the left and the text after them, from the same
// measures that layout() used for its width.
void SearchDemoStage::paintScopeKey(QPainter& painter, const Layout& l) const {
    const QRectF& key = l.g.scopeKey;
    const qreal pressed = tabPressed_.value(l.now);
    const QSizeF caps = KeycapRow::rowSize(scopeKeyCaps(), kCapSize);
    DemoDrawing::paintCaps(painter, scopeKeyCaps(), pressed, kCapSize,
                           QPointF(key.left() + caps.width() / 2, key.center().y()), palette());
    const QRectF text(key.left() + caps.width() + kScopeSpacing, key.top(), key.width() - caps.width() - kScopeSpacing,
                      key.height());
    painter.setFont(scopeFont());
    // The colour does not blend; it changes over at half of the press.
    painter.setPen(pressed >= 0.5 ? accent(palette()) : foreground(palette(), Foreground::secondary));
    // The two texts cross-fade as the scope switches.
    const qreal on = unit(scopeText_.value(l.now));
    // Both texts start at the same left edge, with opacities that add up to 1: at 0.25 the first
    // has 0.75 and the second 0.25.
    const std::pair<QString, qreal> texts[] = {{QStringLiteral("search your code"), 1 - on}, {QStringLiteral("all files"), on}};
    for (const auto& [words, opacity] : texts) {
        if (opacity <= 0) continue;
        painter.save();
        painter.setOpacity(painter.opacity() * opacity);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, words);
        painter.restore();
    }
}

}  // namespace quarn
