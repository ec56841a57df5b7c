/*
 * Carries text both ways between the query field and the search model. A user's edit goes straight
 * into the model's query, while refresh() brings the model's state back to the field and the
 * spinner; the row does not call refresh() itself, so its owner does so after a model change. The
 * ghost and the spinner keep only what their next paint needs and ask for a repaint when that
 * changes.
 */
#include "QuarnApp/Panel/SearchFieldRow.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimerEvent>
#include <cmath>

#include "QuarnApp/AppMark.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

namespace {

constexpr int kRowHeight = 64;
// The glyph's side takes 26 + 26 + 14 = 66 pixels and the spinner's side 26 + 20 + 14 = 60, so a
// row 680 wide leaves the field 554.
constexpr int kSidePadding = 26;
constexpr int kSpacing = 14;
constexpr int kGlyphSize = 25;
constexpr int kGlyphFrame = 26;
constexpr int kActivitySide = 20;
constexpr int kSpinnerTicks = 8;
constexpr int kSpinnerInterval = 80;
constexpr qreal kSpinnerScale = 0.7;
// QLineEdit keeps this many pixels between its frame and its text.
constexpr qreal kLineEditMargin = 2;

}  // namespace

GhostLineEdit::GhostLineEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(panelFont(22));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The ghost is painted before the line edit paints itself, so an opaque base colour would
    // cover it.
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
}

void GhostLineEdit::setGhost(const QString& suffix) {
    if (ghost_ == suffix) return;
    ghost_ = suffix;
    update();
}

qreal GhostLineEdit::textStart() const {
    return contentsRect().left() + textMargins().left() + kLineEditMargin;
}

// Text and ghost are measured as one string against the room inside the margins. A ghost that
// would be cut is left out whole; when both fit, the text alone fits too, so the field has no need
// to scroll and textStart() holds.
bool GhostLineEdit::ghostShown() const {
    if (ghost_.isEmpty()) return false;
    const QFontMetricsF metrics(font());
    const qreal end = textStart() + metrics.horizontalAdvance(text() + ghost_);
    return end <= contentsRect().right() - textMargins().right() - kLineEditMargin;
}

void GhostLineEdit::paintEvent(QPaintEvent* event) {
    // The block ends the ghost's painter before the base class opens its own, as a widget can have
    // only one active painter at a time.
    if (ghostShown()) {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(foreground(palette(), Foreground::tertiary));
        const QFontMetricsF metrics(font());
        const qreal x = textStart() + metrics.horizontalAdvance(text());
        painter.drawText(QRectF(x, contentsRect().top(), width() - x, contentsRect().height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ghost_);
    }
    QLineEdit::paintEvent(event);
}

ActivitySpinner::ActivitySpinner(qreal scale, QWidget* parent) : QWidget(parent), scale_(scale) {}

void ActivitySpinner::setRunning(bool running) {
    // The timer id doubles as the running flag, with 0 for stopped. A repeated call with the same
    // state returns here, so refreshes during one search neither start a second timer nor restart
    // the turn.
    if (running == (timer_ != 0)) return;
    if (running) {
        timer_ = startTimer(kSpinnerInterval);
    } else {
        killTimer(timer_);
        timer_ = 0;
    }
    // Also needed on stopping: the repaint then draws nothing, which clears the last frame.
    update();
}

void ActivitySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return QWidget::timerEvent(event);
    // Eight steps of 80 ms make a full turn in 640 ms.
    step_ = (step_ + 1) % kSpinnerTicks;
    update();
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    if (!running()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale_, scale_);
    const qreal outer = std::min(width(), height()) / 2.0;
    const QColor ink = foreground(palette(), Foreground::secondary);
    for (int tick = 0; tick < kSpinnerTicks; ++tick) {
        // Age counts the steps since the bright head passed this tick. At step 2, tick 2 has age 0
        // and opacity 1, tick 1 has 0.875, and tick 3, next in line, has age 7 and 0.125. Adding
        // kSpinnerTicks first keeps the remainder from going negative.
        const int age = (step_ - tick + kSpinnerTicks) % kSpinnerTicks;
        painter.setPen(QPen(withOpacity(ink, 1.0 - age / static_cast<qreal>(kSpinnerTicks)), outer / 4,
                            Qt::SolidLine, Qt::RoundCap));
        const qreal angle = tick * 2 * M_PI / kSpinnerTicks;
        painter.drawLine(QPointF(std::cos(angle), std::sin(angle)) * outer * 0.45,
                         QPointF(std::cos(angle), std::sin(angle)) * outer * 0.9);
    }
}

SearchFieldRow::SearchFieldRow(SearchModel& model, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), model_(model), onDismiss_(std::move(onDismiss)),
      field_(new GhostLineEdit(this)), spinner_(new ActivitySpinner(kSpinnerScale, this)) {
    setFixedHeight(kRowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    layout->setSpacing(kSpacing);

    auto* glyphFrame = new QWidget(this);
    glyphFrame->setFixedSize(kGlyphFrame, kGlyphFrame);
    auto* glyph = new AppMark::Glyph(kGlyphSize, glyphFrame);
    glyph->move((kGlyphFrame - kGlyphSize) / 2, (kGlyphFrame - kGlyphSize) / 2);
    QPalette secondary = glyph->palette();
    secondary.setColor(QPalette::WindowText, foreground(palette(), Foreground::secondary));
    glyph->setPalette(secondary);
    layout->addWidget(glyphFrame);
    layout->addWidget(field_, 1);
    spinner_->setFixedSize(kActivitySide, kActivitySide);
    layout->addWidget(spinner_);

    // textEdited fires for the user's edits only, so the setText() in refresh() does not write the
    // query back to the model.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Without a current result Return does nothing, and the panel stays open.
        if (!model_.current()) return;
        model_.openSelected();
        if (onDismiss_) onDismiss_();
    });
}

void SearchFieldRow::refresh() {
    // setText() moves the cursor to the end and drops the selection and undo history, so it runs
    // only when the model's query differs from what the field holds.
    if (field_->text() != model_.query()) field_->setText(model_.query());
    field_->setPlaceholderText(model_.codeScope() ? tr("Search your code — what it is, where it lives…")
                                                  : tr("Search your files by what's in them…"));
    // No completion becomes an empty suffix, which ghostShown() treats as no ghost.
    field_->setGhost(model_.completion().value_or(QString()));
    spinner_->setRunning(model_.searching());
}

}  // namespace quarn
