/*
 * Chooses the words and picture of the notice from the model, then lays them out afresh at every
 * paint. texts() builds a plain value without touching a widget; show() stores such a value,
 * switches the spinner and asks for a repaint. Painting wraps the detail, sums the heights of the
 * picture and lines, and draws the stack from the top that centres it. The spinner is a child
 * widget that painting only positions, while the other pictures are drawn as symbols.
 */
#include "QuarnApp/Panel/SearchNotice.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <vector>

#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/Panel/SearchFieldRow.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"

namespace quarn {

namespace {

constexpr qreal kSpacing = 7;
constexpr qreal kPictureSide = 22;
// Taken off both sides: a notice 680 wide leaves 632 for text.
constexpr qreal kDetailPadding = 24;
constexpr qreal kSpinnerScale = 0.8;

// The same fonts serve for measuring and for drawing; a different font in one of the two would
// break the wrapping and the centring.
QFont headlineFont() { return panelFont(13.5, QFont::Medium); }
QFont detailFont() { return panelFont(11); }
QFont hintFont() { return panelFont(10.5); }

// `text` broken into at most `maxLines` lines of `width`, the last one cut.
QStringList wrapped(const QString& text, const QFont& font, qreal width, int maxLines) {
    QString flat = text;
    // One character for one, so the layout's offsets stay valid in `flat`.
    flat.replace('\n', ' ');
    QTextLayout layout(flat, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before textLength() is read, as it decides how much text the
        // line takes.
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just its own share, so that the
        // ellipsis appears exactly when something is left out. With maxLines 2, the first line is
        // wrapped and the second is the elided rest.
        if (lines.size() == maxLines - 1) {
            lines << QFontMetricsF(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

}  // namespace

SearchNotice::Texts SearchNotice::texts(SearchLayout::StateArea area, const SearchModel& model) {
    using SearchLayout::StateArea;
    Texts texts;
    if (area == StateArea::preparing) {
        texts.picture = Picture::spinner;
        texts.headline = model.preparationHeadline();
        texts.detail = model.preparationSummary();
        // Without a query no search is waiting, so the hint stays unset and takes no room in the
        // stack.
        if (!model.query().isEmpty()) texts.hint = tr("Your search will run as soon as this finishes");
    } else if (area == StateArea::emptyIndex) {
        // A failure tells an index that could not be opened from one that is merely empty. For the
        // detail, the model's own advice comes first, then the full disk, then the index that
        // cannot be written, and re-indexing is the fallback.
        const std::optional<QString>& failure = model.indexFailure();
        texts.picture = failure ? Picture::warning : Picture::tray;
        texts.headline = failure ? tr("The index could not be opened") : tr("Nothing indexed yet");
        // The reason is the database's own words, for standard error only; a
        // re-index is advised only where one can work (not on a full disk, not
        // where the index may not be written).
        texts.detail = !failure                        ? QStringLiteral("Tray icon → Index a Folder…")
                       : model.indexAdvice()           ? *model.indexAdvice()
                       : model.indexFailedForFullDisk() ? tr("Free some space on the disk holding the index.")
                       : model.indexFailedForWriting()  ? ErrorTexts::forPerson(ErrorTexts::Problem::readOnly)
                                                        : tr("Re-index a folder from the tray icon to rebuild it.");
    } else {
        const std::optional<QString>& error = model.searchError();
        // An error outranks hidden code files: the count is then taken as 0, so headline and
        // detail both speak of the error.
        const int code = error ? 0 : model.codeHidden();
        texts.picture = error ? Picture::warning : Picture::magnifier;
        texts.headline = error ? tr("Search failed")
                         : code > 0 ? tr("No matches outside your code")
                                    : tr("No matches in your index");
        // The model's advice replaces the error's own text where there is any. With no error, 1
        // and larger counts have separate sentences, and 0 falls back to the index summary.
        texts.detail = error ? model.indexAdvice().value_or(*error)
                       : code == 1 ? tr("1 code file matches · press Ctrl+Tab")
                       : code > 1 ? tr("%1 code files match · press Ctrl+Tab").arg(code)
                                  : model.indexSummary();
        texts.detailLines = 3;
        texts.hint = tr("If the file lives elsewhere, add that folder from the tray icon");
    }
    return texts;
}

SearchNotice::SearchNotice(QWidget* parent) : QWidget(parent), spinner_(new ActivitySpinner(kSpinnerScale, this)) {
    setFixedHeight(static_cast<int>(SearchLayout::noticeHeight));
    spinner_->resize(static_cast<int>(kPictureSide), static_cast<int>(kPictureSide));
}

// This name hides QWidget::show() for callers holding a SearchNotice: it changes the content, not
// the visibility of the notice. The spinner is stopped as well as hidden for other pictures.
void SearchNotice::show(const Texts& texts) {
    texts_ = texts;
    spinner_->setRunning(texts.picture == Picture::spinner);
    spinner_->setVisible(texts.picture == Picture::spinner);
    update();
}

void SearchNotice::resizeEvent(QResizeEvent*) { update(); }

void SearchNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal detailWidth = width() - 2 * kDetailPadding;
    const QStringList detail =
        texts_.detail ? wrapped(*texts_.detail, detailFont(), detailWidth, texts_.detailLines) : QStringList();

    // The stack's lines and their heights, centred in the notice.
    struct Line {
        QString text;
        QFont font;
        QColor colour;
    };
    std::vector<Line> lines{{texts_.headline, headlineFont(), foreground(palette(), Foreground::primary)}};
    for (const QString& text : detail) lines.push_back({text, detailFont(), foreground(palette(), Foreground::secondary)});
    if (texts_.hint) lines.push_back({*texts_.hint, hintFont(), foreground(palette(), Foreground::tertiary)});
    // Each line brings its spacing above it. With line heights of 16, 14 and 13 the total is 22 +
    // 3 × 7 + 43 = 86, and in a height of 118 the stack starts at 16.
    qreal total = kPictureSide;
    for (const Line& line : lines) total += kSpacing + QFontMetricsF(line.font).height();
    qreal y = (height() - total) / 2;

    const QRectF picture((width() - kPictureSide) / 2, y, kPictureSide, kPictureSide);
    // The spinner's place depends on the number of lines, known only here; it is rounded to whole
    // pixels because widgets sit on them.
    spinner_->move(picture.topLeft().toPoint());
    paintPicture(painter, picture);
    y += kPictureSide;
    for (const Line& line : lines) {
        // These steps must add up as `total` did, spacing then line height, or the stack is no
        // longer centred.
        y += kSpacing;
        const qreal lineHeight = QFontMetricsF(line.font).height();
        painter.setFont(line.font);
        painter.setPen(line.colour);
        const QRectF box(kDetailPadding, y, detailWidth, lineHeight);
        // The headline and the hint are never wrapped, so this is where they are cut if too wide.
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(line.font).elidedText(line.text, Qt::ElideRight, detailWidth));
        y += lineHeight;
    }
}

void SearchNotice::paintPicture(QPainter& painter, const QRectF& rect) const {
    // The spinner draws itself as a child widget.
    if (texts_.picture == Picture::spinner) return;
    const bool warning = texts_.picture == Picture::warning;
    const char* symbol = warning ? "exclamationmark.triangle"
                         : texts_.picture == Picture::tray ? "tray"
                                                           : "magnifyingglass";
    Symbols::paint(painter, rect.adjusted(2, 2, -2, -2), symbol,
                   warning ? warningOrange() : foreground(palette(), Foreground::tertiary));
}

}  // namespace quarn
