/*
 * Turns the model's state into the footer's hints, note and result count, and fits them into one
 * line. texts() derives the strings, show() stores them, and painting places hints from the left,
 * the count at the right edge and the note in the room between. When that room is short, a note
 * marked as kept whole pushes out hints from the end, while the filter examples give way
 * themselves. Measuring and painting use the same fonts, paddings and widths, and must change
 * together or the pieces overlap.
 */
#include "QuarnApp/Panel/SearchFooter.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/Style/Capsule.hpp"

namespace quarn {

namespace {

constexpr qreal kSidePadding = 20;
constexpr qreal kSpacing = 15;
constexpr qreal kHintSpacing = 5;
constexpr qreal kKeyPadX = 5;
constexpr qreal kKeyPadY = 2.5;
constexpr qreal kKeyMinWidth = 15;
constexpr qreal kKeyRadius = 5;
// 24 results are counted exactly; from 25 on the text is "25+ results".
constexpr int kCountLimit = 24;
constexpr std::size_t kKeptHints = 1;  // open: a note kept whole names its own key

QFont keyFont() { return panelFont(10, QFont::DemiBold); }
QFont labelFont() { return panelFont(10.5); }
QFont noteFont() {
    QFont font = panelFont(9.5);
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    return font;
}

// The examples of the filter note are set apart by two spaces.
const QString kExampleGap = QStringLiteral("  ");

// The minimum applies to the text before padding: a glyph 8 wide gives a cap of 15 + 10 = 25, a
// text 30 wide gives 40.
qreal keyWidth(const QFontMetricsF& metrics, const QString& key) {
    return std::max(kKeyMinWidth, metrics.horizontalAdvance(key)) + 2 * kKeyPadX;
}

}  // namespace

SearchFooter::Texts SearchFooter::texts(SearchModel& model) {
    Texts texts;
    // The order of the hints is their rank, since drawnHints() drops them from the end; the Return
    // hint has to stay first to be the one that is kept.
    texts.hints.push_back({QStringLiteral("↩"), model.openPlan().value_or(tr("Open"))});
    if (model.completion()) {
        texts.hints.push_back({QStringLiteral("⇥"), tr("Complete")});
    } else {
        // The label names the scope the key switches to, not the present one.
        texts.hints.push_back({QStringLiteral("Ctrl ⇥"), model.codeScope() ? tr("All files") : tr("Code")});
    }
    texts.hints.push_back({QStringLiteral("Ctrl ↩"), tr("Reveal")});
    texts.hints.push_back({QStringLiteral("↑↓"), tr("Navigate")});

    const QStringList& unmatched = model.unmatchedTerms();
    // Unmatched terms come before hidden code files, but only while there are results to speak of.
    // At most the first two terms are named: of a, b and c the note shows "a, b".
    if (!unmatched.isEmpty() && !model.results().empty()) {
        texts.note = tr("nothing here mentions %1").arg(unmatched.mid(0, 2).join(QStringLiteral(", ")));
        texts.noteStyle = Foreground::tertiary;
        texts.noteKeptWhole = true;
    } else if (model.codeHidden() < 1) {
        // The examples must stay separated by two spaces, in translations too, because drawnNote()
        // cuts the note at those gaps.
        texts.note = tr("type:pdf  type:animation  in:downloads");
        texts.noteStyle = Foreground::quaternary;
    } else {
        texts.note = model.codeHidden() == 1 ? tr("1 code file hidden · press Ctrl+Tab")
                                             : tr("%1 code files hidden · press Ctrl+Tab").arg(model.codeHidden());
        texts.noteStyle = Foreground::tertiary;
        texts.noteKeptWhole = true;
    }
    const auto count = static_cast<int>(model.results().size());
    if (count > kCountLimit) texts.count = tr("25+ results");
    else texts.count = count == 1 ? tr("1 result") : tr("%1 results").arg(count);
    return texts;
}

SearchFooter::SearchFooter(QWidget* parent) : QWidget(parent) { setFixedHeight(rowHeight); }

void SearchFooter::show(Texts texts) {
    // The view shows the footer's texts at every model change, a move of the
    // selection included, which mostly leaves them as they are.
    if (texts == texts_) return;
    texts_ = std::move(texts);
    update();
}

// The x at which the note's room begins after the first `hints` hints, trailing spacing included.
// A key cap of 25 with a label of 30 ends at 20 + 25 + 5 + 30 + 15 = 95. paintEvent() advances its
// x by the same sums.
qreal SearchFooter::hintsEnd(std::size_t hints) const {
    const QFontMetricsF keyMetrics(keyFont());
    const QFontMetricsF labelMetrics(labelFont());
    qreal x = kSidePadding;
    for (std::size_t i = 0; i < std::min(hints, texts_.hints.size()); ++i) {
        const Hint& hint = texts_.hints[i];
        x += keyWidth(keyMetrics, hint.key) + kHintSpacing + labelMetrics.horizontalAdvance(hint.label) + kSpacing;
    }
    return x;
}

// One pixel more than the measured text; noteWidth() and paintEvent() both reserve it.
qreal SearchFooter::countWidth() const { return QFontMetricsF(labelFont()).horizontalAdvance(texts_.count) + 1; }

// With a width of 680, a count of 60 and hints ending at 400, the note gets 680 - 20 - 60 - 15 -
// 400 = 185. A row too narrow for its pieces gives 0, not a negative width.
qreal SearchFooter::noteWidth(std::size_t hints) const {
    return std::max<qreal>(0, width() - kSidePadding - countWidth() - kSpacing - hintsEnd(hints));
}

std::size_t SearchFooter::drawnHints() const {
    std::size_t hints = texts_.hints.size();
    if (!texts_.noteKeptWhole) return hints;
    // Hints are dropped until the note fits or one is left. If the note needs 260 and the room is
    // 185 with four hints but 265 with three, three are drawn. A note still too wide beside the
    // last hint is elided by drawnNote().
    const qreal note = QFontMetricsF(noteFont()).horizontalAdvance(texts_.note);
    while (hints > kKeptHints && noteWidth(hints) < note) --hints;
    return hints;
}

QString SearchFooter::drawnNote() const {
    const QFontMetricsF metrics(noteFont());
    const qreal room = noteWidth(drawnHints());
    QString note = texts_.note;
    // Whole examples go first, from the end: the filter note shrinks to "type:pdf
    // type:animation", then to "type:pdf". A note without a gap skips the loop and is only elided.
    while (metrics.horizontalAdvance(note) > room && note.contains(kExampleGap)) {
        note.truncate(note.lastIndexOf(kExampleGap));
    }
    return metrics.elidedText(note, Qt::ElideRight, room);
}

void SearchFooter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal middle = height() / 2.0;
    const QFontMetricsF keyMetrics(keyFont());
    const QFontMetricsF labelMetrics(labelFont());
    qreal x = kSidePadding;
    // Settled before anything is drawn, as the note's length decides how many hints appear.
    const std::size_t hints = drawnHints();
    for (std::size_t i = 0; i < hints; ++i) {
        const Hint& hint = texts_.hints[i];
        const qreal keyHeight = keyMetrics.height() + 2 * kKeyPadY;
        const QRectF cap(x, middle - keyHeight / 2, keyWidth(keyMetrics, hint.key), keyHeight);
        const QColor primary = foreground(palette(), Foreground::primary);
        paintCapsule(painter, cap, {withOpacity(primary, 0.09), withOpacity(primary, 0.06), std::nullopt, kKeyRadius});
        painter.setFont(keyFont());
        painter.setPen(foreground(palette(), Foreground::secondary));
        painter.drawText(cap, Qt::AlignCenter | Qt::TextSingleLine, hint.key);
        x = cap.right() + kHintSpacing;
        const qreal labelWidth = labelMetrics.horizontalAdvance(hint.label);
        painter.setFont(labelFont());
        painter.setPen(foreground(palette(), Foreground::tertiary));
        // The extra pixel widens only the drawing rectangle; x moves on by the bare label width,
        // in step with hintsEnd().
        painter.drawText(QRectF(x, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         hint.label);
        x += labelWidth + kSpacing;
    }

    // From the trailing edge: the count, then the note before it.
    const qreal right = width() - kSidePadding;
    painter.setFont(labelFont());
    painter.setPen(foreground(palette(), Foreground::tertiary));
    painter.drawText(QRectF(right - countWidth(), 0, countWidth(), height()),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, texts_.count);
    painter.setFont(noteFont());
    painter.setPen(foreground(palette(), texts_.noteStyle));
    // x now equals hintsEnd(hints), so this rectangle ends kSpacing before the count, and the
    // right alignment sets the note against it.
    painter.drawText(QRectF(x, 0, noteWidth(hints), height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     drawnNote());
}

}  // namespace quarn
