/*
 * Measures and paints the preview of one search result. setResult() reads the file's facts, builds
 * the fact rows and calls relayout(), which breaks the texts into lines and stores them beside the
 * rectangles they belong in. paintEvent() and the size functions only read that stored layout, so
 * text is not wrapped again on a repaint. Whatever changes a text, a font or the spacing has to go
 * through relayout() before it is painted.
 */
#include "QuarnApp/PreviewPanel/PreviewContent.hpp"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "QuarnApp/Panel/GlassBackground.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Thumbnails/FileThumbnail.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"

namespace quarn {

namespace {

constexpr qreal kStackInset = 16;
constexpr qreal kStackBottom = 14;
// Used both between stacked pieces and between a fact's label and its value.
constexpr qreal kSpacing = 8;
constexpr int kNameLines = 2;
constexpr int kTitleLines = 2;
constexpr int kCaptionLines = 4;
constexpr int kFactLines = 2;
// No line shows more than a few dozen characters: laying out more of a
// runaway caption would only cost time.
constexpr qsizetype kMaxLaidOutCharacters = 2000;
constexpr qreal kShadowOpacity = 0.16;
constexpr qreal kShadowRadius = 8;
constexpr qreal kShadowOffset = 3;
constexpr qreal kDividerOpacity = 0.5;

// relayout() measures with these fonts and paintEvent() draws with them. Using a different font in
// one of the two places would make lines overrun their width or blocks overlap.
QFont nameFont() { return panelFont(13, QFont::DemiBold); }
QFont detailFont() { return panelFont(11); }
QFont labelFont() { return panelFont(10.5, QFont::Medium); }
QFont valueFont() { return panelFont(10.5); }

// `text` on lines of at most `width`, at most `maxLines` of them; the last
// line takes the rest of the text, cut with an ellipsis.
std::vector<QString> wrappedLines(QString text, const QFont& font, qreal width, int maxLines) {
    text.truncate(kMaxLaidOutCharacters);
    // Makes the text one paragraph, so that only the width decides where lines break. The
    // replacement is one character for one, so positions in the layout still match positions in
    // text.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::vector<QString> lines;
    // Blank text gives no lines, and blockHeight() then gives 0.
    if (text.trimmed().isEmpty()) return lines;
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // A long file name without spaces is broken inside the word instead of running past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line's length is known only once its width is set, so this must come before
        // textLength() is read.
        line.setLineWidth(width);
        // With maxLines 2, the first pass stores a normal line. On the second, one line is stored,
        // so everything from there on is elided into the last line and the loop ends. elidedText()
        // returns the rest unchanged when it fits.
        if (static_cast<int>(lines.size()) == maxLines - 1) {
            lines.push_back(metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width));
            break;
        }
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

qreal blockHeight(const std::vector<QString>& lines, const QFont& font) {
    return static_cast<qreal>(lines.size()) * QFontMetricsF(font).lineSpacing();
}

// `origin` is the top left of the block, while drawText() wants a baseline, hence the ascent. With
// an ascent of 10 and a line spacing of 14, a block at 100 has baselines at 110 and 124. The step
// is the one blockHeight() counts, so the lines fill exactly the height reserved for them.
void drawLines(QPainter& painter, const std::vector<QString>& lines, const QFont& font, const QColor& colour,
               QPointF origin) {
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(colour);
    for (const QString& line : lines) {
        painter.drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), line);
        origin.ry() += metrics.lineSpacing();
    }
}

}  // namespace

PreviewContent::PreviewContent(const SearchResult& result, qreal width, QWidget* parent)
    : PreviewContent(result, width, ThumbnailCache::shared(), parent) {}

PreviewContent::PreviewContent(const SearchResult& result, qreal width, ThumbnailCache& cache, QWidget* parent)
    : QWidget(parent),
      width_(width),
      thumbnail_(new FileThumbnail({}, width - 2 * thumbnailInset, thumbnailRadius, cache, this)) {
    // Mouse events pass through this widget and its children to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* shadow = new QGraphicsDropShadowEffect(thumbnail_);
    shadow->setColor(withOpacity(Qt::black, kShadowOpacity));
    shadow->setBlurRadius(kShadowRadius);
    shadow->setOffset(0, kShadowOffset);
    // The thumbnail takes ownership of the effect.
    thumbnail_->setGraphicsEffect(shadow);
    setResult(result);
}

std::optional<QString> PreviewContent::shownTitle(const SearchResult& result) {
    // The comparison is exact, so a title that differs from the name only in case is still shown.
    if (!result.title || result.title->empty() || *result.title == result.name) return std::nullopt;
    return QString::fromStdString(*result.title);
}

std::vector<PreviewContent::Fact> PreviewContent::facts(const SearchResult& result, const FileFacts& facts) {
    std::vector<Fact> rows{{tr("Kind"), facts.kind}};
    if (facts.dimensions) rows.push_back({tr("Size"), *facts.dimensions});
    rows.push_back({tr("On disk"), facts.size});
    rows.push_back({tr("Modified"), facts.modified});
    // The type is compared and shown as stored; unlike the labels, it does not go through tr().
    if (result.docType && !result.docType->empty() && *result.docType != "other") {
        rows.push_back({tr("Detected"), QString::fromStdString(*result.docType)});
    }
    return rows;
}

// The order matters: the rows are built from the fresh facts, and relayout() reads the stored
// result and rows. updateGeometry() comes after it so that a parent layout asking again gets the
// new height.
void PreviewContent::setResult(const SearchResult& result) {
    result_ = result;
    facts_ = FileFacts(std::filesystem::path(result_.path));
    factRows_ = facts(result_, facts_);
    thumbnail_->setPath(std::filesystem::path(result_.path));
    relayout();
    updateGeometry();
    update();
}

void PreviewContent::setCompositing(bool compositing) {
    compositing_ = compositing;
    update();
}

// Fills fresh Lines and Layout objects and moves them into the members at the end, so a title or
// caption of the previous result cannot linger. At a width of 280 the thumbnail spans 18 to 262
// and the text stack starts at 280, 248 wide.
void PreviewContent::relayout() {
    Lines lines;
    Layout layout;
    const qreal side = width_ - 2 * thumbnailInset;
    layout.thumbnail = QRectF((width_ - side) / 2, thumbnailInset, side, side);
    thumbnail_->move(layout.thumbnail.topLeft().toPoint());

    const qreal left = kStackInset;
    const qreal stackWidth = width_ - 2 * kStackInset;
    qreal y = layout.thumbnail.bottom() + thumbnailInset;
    // Hands out the next rectangle down the stack and moves y past it and one gap: a name 32 high
    // at 280 puts the next piece at 320. The order of the calls is therefore the order on screen.
    auto place = [&](qreal height) {
        const QRectF rect(left, y, stackWidth, height);
        y += height + kSpacing;
        return rect;
    };

    lines.name = wrappedLines(QString::fromStdString(result_.name), nameFont(), stackWidth, kNameLines);
    layout.name = place(blockHeight(lines.name, nameFont()));
    if (const auto title = shownTitle(result_)) {
        lines.title = wrappedLines(*title, detailFont(), stackWidth, kTitleLines);
        layout.title = place(blockHeight(lines.title, detailFont()));
    }
    if (!result_.caption.empty()) {
        lines.caption = wrappedLines(QString::fromStdString(result_.caption), detailFont(), stackWidth, kCaptionLines);
        layout.caption = place(blockHeight(lines.caption, detailFont()));
    }
    layout.divider = place(Metrics::hairline);
    const qreal valueWidth = stackWidth - labelWidth - kSpacing;
    for (const Fact& fact : factRows_) {
        auto label = wrappedLines(fact.label, labelFont(), labelWidth, kFactLines);
        auto value = wrappedLines(fact.value, valueFont(), valueWidth, kFactLines);
        // The taller of label and value sets the row's height. Each pass adds one entry to both
        // factRows and lines.facts, which paintEvent() relies on when it reads them by the same
        // index.
        layout.factRows.push_back(place(std::max(blockHeight(label, labelFont()), blockHeight(value, valueFont()))));
        lines.facts.emplace_back(std::move(label), std::move(value));
    }
    // y already includes a gap after the last row, which is taken off before the bottom margin is
    // added: a last row ending at 400 leaves y at 408 and gives a height of 414.
    layout.height = y - kSpacing + kStackBottom;
    layout_ = std::move(layout);
    lines_ = std::move(lines);
}

// The argument is ignored because the lines were broken for width_, which is why sizeHint() can
// pass 0.
int PreviewContent::heightForWidth(int) const { return static_cast<int>(std::ceil(layout_.height)); }

QSize PreviewContent::sizeHint() const { return {static_cast<int>(width_), heightForWidth(0)}; }

void PreviewContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF frame = rect();
    const QPainterPath outline = roundedPath(frame, cornerRadius, Metrics::cornerStyle);
    // Keeps the glass and any text that reaches the edge inside the rounded outline. The frame is
    // the widget's actual size, which may be smaller than the layout's height.
    painter.setClipPath(outline);
    GlassBackground(cornerRadius).paint(painter, frame, palette(), compositing_);

    const QColor secondary = foreground(palette(), Foreground::secondary);
    drawLines(painter, lines_.name, nameFont(), foreground(palette(), Foreground::primary), layout_.name.topLeft());
    if (layout_.title) drawLines(painter, lines_.title, detailFont(), secondary, layout_.title->topLeft());
    if (layout_.caption) drawLines(painter, lines_.caption, detailFont(), secondary, layout_.caption->topLeft());
    painter.fillRect(layout_.divider, withOpacity(foreground(palette(), Foreground::quaternary), kDividerOpacity));
    const QColor tertiary = foreground(palette(), Foreground::tertiary);
    for (std::size_t i = 0; i < layout_.factRows.size(); ++i) {
        const QRectF& row = layout_.factRows[i];
        drawLines(painter, lines_.facts[i].first, labelFont(), tertiary, row.topLeft());
        // Values start in a column of their own, at 16 + 60 + 8 = 84 from the left edge, whatever
        // the label's length.
        drawLines(painter, lines_.facts[i].second, valueFont(), secondary,
                  QPointF(row.left() + labelWidth + kSpacing, row.top()));
    }

    QLinearGradient border(frame.topLeft(), frame.bottomLeft());
    border.setColorAt(0, withOpacity(Qt::white, 0.26));
    border.setColorAt(1, withOpacity(Qt::white, 0.05));
    painter.setPen(QPen(QBrush(border), Metrics::hairline));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(hairlineRect(frame), cornerRadius, Metrics::cornerStyle));
}

}  // namespace quarn
