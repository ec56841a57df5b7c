/*
 * Draws one search result: thumbnail, title and subtitle at the left, a group of capsules at the
 * right. setResult() stores the result and drops the cached layout; paintEvent() gets the layout
 * from layout(), which measures through geometryFor() and fits the texts when there is no cache
 * for the current width. The selection is not part of the cache, since it changes colours and no
 * positions, so setSelected() only asks for a repaint. Tooltips measure afresh through
 * geometryFor() and test the pointer against the same capsules.
 */
#include "QuarnApp/Panel/ResultRow.hpp"

#include <QDir>
#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "QuarnApp/Panel/BadgeStyle.hpp"
#include "QuarnApp/Panel/PanelText.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/Panel/SubtitleFit.hpp"
#include "QuarnApp/Style/Capsule.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Thumbnails/FileThumbnail.hpp"
#include "QuarnKit/Search/Retriever.hpp"

namespace quarn {

namespace {

constexpr qreal kPadding = 12;
constexpr qreal kSpacing = 13;
constexpr qreal kMinSpacer = 8;
constexpr qreal kThumbnailSide = 38;
constexpr qreal kThumbnailRadius = 7;
constexpr qreal kTextSpacing = 2;
constexpr qreal kCapsulePadX = 6.5;
constexpr qreal kCapsulePadY = 2.5;
constexpr qreal kPlateRadius = 14;
constexpr qreal kBadgeTracking = 0.3;
// How far each shadow rim reaches beyond the thumbnail. The corner radius grows by the same
// amount, 7 + 1.5 = 8.5 for the outer one, so the rim is equally wide all round.
constexpr qreal kShadowSpreads[] = {1.5, 0.75};

QFont titleFont() { return panelFont(13.5, QFont::Medium); }
QFont subtitleFont() { return panelFont(11); }
QFont pillFont() { return panelFont(9.5, QFont::Medium); }

QFont badgeFont(ResultBadge::Kind kind) {
    QFont font = panelFont(9.5, QFont::DemiBold);
    // The kinds spaced out here are those that badgeText() puts in capitals.
    if (kind != ResultBadge::Kind::code) font.setLetterSpacing(QFont::AbsoluteSpacing, kBadgeTracking);
    return font;
}

// The font and text must be the ones painted later, or the text will not fit its capsule. An
// advance of 20 gives a width of 20 + 2 * 6.5 = 33.
QSizeF capsuleSize(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text) + 2 * kCapsulePadX, metrics.height() + 2 * kCapsulePadY};
}

// The text before the last slash, a trailing slash ignored first; "/" for a
// file at the root and nothing for a bare name.
QString folderOf(QString path) {
    // The size check keeps the root: "/" is not cut to nothing and gives "/" back, while "/a/b/"
    // gives "/a".
    if (path.size() > 1 && path.endsWith('/')) path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// `folder` with `home` as its leading folder replaced by "~": only the home
// folder itself or a path inside it, never a longer name that begins the same.
QString abbreviateHome(const QString& folder, QString home) {
    // The prefix test below adds its own slash; with a second one "/home/me//" would match no
    // ordinary path.
    if (home.size() > 1 && home.endsWith('/')) home.chop(1);
    // An empty home would match every absolute folder and turn "/usr" into "~/usr"; a home of "/"
    // would turn the root into "~".
    if (home.isEmpty() || home == "/") return folder;
    if (folder == home) return QStringLiteral("~");
    // The slash belongs to the prefix but stays in the result: with home "/home/me",
    // "/home/me/docs" becomes "~/docs" and "/home/me2" is left alone.
    if (folder.startsWith(home + '/')) return '~' + folder.mid(home.size());
    return folder;
}

QString folderText(const SearchResult& result, const QString& home) {
    return abbreviateHome(folderOf(QString::fromStdString(result.path)), home);
}

// The snippet on one line, without spaces and tabs at its ends.
QString snippetText(const SearchResult& result) {
    // Line breaks become spaces first, because the trimming keeps line breaks and would stop at
    // one at either end.
    return trimmedSpacesAndTabs(QString::fromStdString(result.snippet).replace('\n', ' '));
}

}  // namespace

ResultRow::ResultRow(QWidget* parent)
    : QWidget(parent), thumbnail_(new FileThumbnail({}, kThumbnailSide, kThumbnailRadius, this)) {
    setFixedHeight(rowHeight);
    setAttribute(Qt::WA_Hover);
    // Set once, as the thumbnail's place depends on neither the row's width nor its result.
    thumbnail_->move(geometryFor(width()).thumbnail.topLeft().toPoint());
}

void ResultRow::setResult(SearchResult result, int index, bool selected) {
    result_ = std::move(result);
    // The cached texts and capsule places come from the previous result.
    layout_.reset();
    // Read from result_, because the parameter has been moved from.
    thumbnail_->setPath(std::filesystem::path(result_.path));
    index_ = index;
    selected_ = selected;
    update();
}

void ResultRow::setSelected(bool selected) {
    // ResultList calls this on every row at each refresh; the early return limits the repaint to
    // rows whose state changes.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize ResultRow::sizeHint() const { return {660, rowHeight}; }

QString ResultRow::titleText(const SearchResult& result) {
    // A missing or empty title, or one that merely repeats the name, falls back to the name.
    if (result.title && !result.title->empty() && *result.title != result.name)
        return QString::fromStdString(*result.title);
    return QString::fromStdString(result.name);
}

QString ResultRow::subtitleText(const SearchResult& result, const QString& home) {
    const QString snippet = snippetText(result);
    return snippet.isEmpty() ? folderText(result, home) : folderText(result, home) + SubtitleFit::kSeparator + snippet;
}

// Locates the first matched term in the snippet and leaves it to SubtitleFit to fit folder and
// snippet into `width`. The font measured must be the one paintTexts() draws with.
QString ResultRow::fittedSubtitle(const SearchResult& result, const QString& home, qreal width) {
    const QString snippet = snippetText(result);
    // The match is found in the very text shown, so its place is in its units.
    const std::string shown = snippet.toStdString();
    std::optional<SubtitleFit::Match> match;
    if (const auto bytes = Retriever::firstMatch(shown, result.matchedTerms)) {
        // Match positions count UTF-8 bytes, QString counts UTF-16 units. Decoding the text up to
        // a position and taking its size converts it: in "é cat" the match at bytes 3 to 6 becomes
        // units 2 to 5.
        auto units = [&](std::size_t end) { return QString::fromStdString(shown.substr(0, end)).size(); };
        match = SubtitleFit::Match{units(bytes->first), units(bytes->second)};
    }
    return SubtitleFit::fitted(folderText(result, home), snippet, match, QFontMetricsF(subtitleFont()), width);
}

QString ResultRow::badgeText(const ResultBadge& badge) {
    const QString text = QString::fromStdString(badge.text);
    return badge.kind == ResultBadge::Kind::code ? text : text.toUpper();
}

QString ResultRow::copiesText(const SearchResult& result) {
    return QStringLiteral("+%1").arg(result.duplicatePaths.size());
}

QString ResultRow::languagesText(const SearchResult& result) {
    return QStringLiteral("+%1 languages").arg(result.otherLocales.size());
}

QString ResultRow::copiesToolTip(const SearchResult& result) {
    return tr("%1 more copies elsewhere").arg(result.duplicatePaths.size());
}

QString ResultRow::languagesToolTip(const SearchResult& result) {
    // A copy is sorted, so the names come in a steady order and the result keeps its own.
    std::vector<std::string> locales = result.otherLocales;
    std::sort(locales.begin(), locales.end());
    QStringList names;
    for (const std::string& locale : locales) names << QString::fromStdString(locale);
    return QStringLiteral("also translated into ") + names.join(QStringLiteral(", "));
}

// Works inwards from both edges: the thumbnail sits at the left, the capsules stack up from the
// right, and the texts get the width between. Painting and tooltips both rely on it, so the areas
// that answer the pointer match what is drawn.
ResultRow::Geometry ResultRow::geometryFor(qreal width) const {
    Geometry geometry;
    const qreal middle = rowHeight / 2.0;
    geometry.thumbnail = QRectF(kPadding, middle - kThumbnailSide / 2, kThumbnailSide, kThumbnailSide);

    // The trailing group, laid out from the right edge.
    qreal right = width - kPadding;
    // Sets a capsule against `right` and moves that edge past it, so the calls run from right to
    // left: badge, languages, copies. In a row 660 wide the edge starts at 648; a badge 40 wide
    // spans 608 to 648 and leaves it at 595.
    auto placeCapsule = [&](QSizeF size) {
        const QRectF rect(right - size.width(), middle - size.height() / 2, size.width(), size.height());
        right = rect.left() - kSpacing;
        return rect;
    };
    geometry.badge = placeCapsule(capsuleSize(badgeFont(result_.badge.kind), badgeText(result_.badge)));
    // A pill with nothing to count stays unset and takes no room.
    if (!result_.otherLocales.empty()) geometry.languagesPill = placeCapsule(capsuleSize(pillFont(), languagesText(result_)));
    if (!result_.duplicatePaths.empty()) geometry.copiesPill = placeCapsule(capsuleSize(pillFont(), copiesText(result_)));

    const qreal textLeft = geometry.thumbnail.right() + kSpacing;
    // The texts start at 12 + 38 + 13 = 63, so an edge at 595 leaves 595 - 8 - 13 - 63 = 511. When
    // the capsules leave no room the width is 0, never negative.
    const qreal textWidth = std::max<qreal>(0, right - kMinSpacer - kSpacing - textLeft);
    const qreal titleHeight = QFontMetricsF(titleFont()).height();
    const qreal subtitleHeight = QFontMetricsF(subtitleFont()).height();
    // The two lines and the gap between them are centred as one block.
    const qreal top = middle - (titleHeight + kTextSpacing + subtitleHeight) / 2;
    geometry.title = QRectF(textLeft, top, textWidth, titleHeight);
    geometry.subtitle = QRectF(textLeft, top + titleHeight + kTextSpacing, textWidth, subtitleHeight);
    return geometry;
}

std::optional<QString> ResultRow::toolTipAt(const QPointF& point) const {
    const Geometry geometry = geometryFor(width());
    // The optional is checked first, since a row without copies has no such pill.
    if (geometry.copiesPill && geometry.copiesPill->contains(point)) return copiesToolTip(result_);
    if (geometry.languagesPill && geometry.languagesPill->contains(point)) return languagesToolTip(result_);
    if (geometry.badge.contains(point)) return QString::fromStdString(result_.badge.explanation());
    return std::nullopt;
}

bool ResultRow::event(QEvent* event) {
    // Cached positions and shortened texts were measured with the old font. The event still goes
    // on to QWidget below.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) layout_.reset();
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    if (const std::optional<QString> tip = toolTipAt(help->pos())) {
        QToolTip::showText(help->globalPos(), *tip, this);
    } else {
        QToolTip::hideText();
        // An ignored tooltip event is offered to the parent widget next.
        event->ignore();
    }
    return true;
}

// Returns the cached layout while the width is unchanged. The row's height is fixed, and
// setResult() and font changes clear the cache, so width is all that has to be compared. The
// reference holds until the cache is next cleared or refilled.
const ResultRow::Layout& ResultRow::layout() const {
    if (layout_ && layout_->width == width()) return *layout_;
    Layout& made = layout_.emplace();
    made.width = width();
    made.geometry = geometryFor(width());
    const Geometry& geometry = made.geometry;
    // Shortened here so that a repaint, for a new selection say, does not measure the text again.
    made.title = QFontMetricsF(titleFont()).elidedText(titleText(result_), Qt::ElideRight, geometry.title.width(),
                                                       Qt::TextSingleLine);
    made.subtitle = fittedSubtitle(result_, QDir::homePath(), geometry.subtitle.width());
    const QRectF frame = rect();
    made.plate = roundedPath(frame, kPlateRadius, CornerStyle::continuous);
    made.plateEdge = roundedPath(hairlineRect(frame), kPlateRadius, CornerStyle::continuous);
    // The thumbnail's shadow: a soft dark rim one pixel below the square.
    for (const qreal spread : kShadowSpreads)
        made.thumbnailShadow.push_back(roundedPath(geometry.thumbnail.translated(0, 1).adjusted(-spread, -spread, spread, spread),
                                                   kThumbnailRadius + spread, CornerStyle::continuous));
    made.thumbnailPlate = roundedPath(geometry.thumbnail, kThumbnailRadius, CornerStyle::continuous);
    return made;
}

void ResultRow::paintEvent(QPaintEvent*) {
    RenderTrace& trace = RenderTrace::shared();
    // Recorded while painting and not in setResult(), so a row that was never drawn leaves no
    // entry.
    trace.renderedRows[index_] = result_.fileID;
    if (selected_) trace.renderedSelection = index_;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Layout& laid = layout();
    // Drawn from back to front: the selection plate has to lie under everything else.
    paintSelectionPlate(painter, laid);
    paintThumbnail(painter, laid);
    paintTexts(painter, laid);
    const Geometry& geometry = laid.geometry;
    if (geometry.copiesPill) paintPill(painter, *geometry.copiesPill, copiesText(result_));
    if (geometry.languagesPill) paintPill(painter, *geometry.languagesPill, languagesText(result_));
    paintBadge(painter, geometry.badge);
}

void ResultRow::paintSelectionPlate(QPainter& painter, const Layout& layout) const {
    if (!selected_) return;
    const QColor tone = accent(palette());
    const QRectF frame = rect();
    QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
    gradient.setColorAt(0, withOpacity(tone, 0.95));
    gradient.setColorAt(1, withOpacity(tone, 0.78));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(layout.plate);
    // With the gradient brush still set, drawing the edge would fill its shape a second time.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(Qt::white, 0.25), Metrics::hairline));
    painter.drawPath(layout.plateEdge);
}

void ResultRow::paintThumbnail(QPainter& painter, const Layout& layout) const {
    const qreal shadowOpacity = selected_ ? 0.18 : 0.1;
    painter.setPen(Qt::NoPen);
    for (const QPainterPath& rim : layout.thumbnailShadow) {
        // Two rims overlap, so each takes half: 0.05 over 0.05 darkens by about 0.0975, close to
        // the 0.1 intended for an unselected row.
        painter.setBrush(withOpacity(Qt::black, shadowOpacity / 2));
        painter.drawPath(rim);
    }
    // The plate under the picture; the FileThumbnail child draws over it.
    painter.fillPath(layout.thumbnailPlate, palette().color(QPalette::Base));
}

void ResultRow::paintTexts(QPainter& painter, const Layout& layout) const {
    const QColor title = selected_ ? QColor(Qt::white) : foreground(palette(), Foreground::primary);
    const QColor subtitle =
        selected_ ? withOpacity(Qt::white, 0.78) : foreground(palette(), Foreground::secondary);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

    // The painter carries font and pen over from one drawing to the next, so both are set before
    // each text.
    painter.setFont(titleFont());
    painter.setPen(title);
    painter.drawText(layout.geometry.title, flags, layout.title);

    painter.setFont(subtitleFont());
    painter.setPen(subtitle);
    painter.drawText(layout.geometry.subtitle, flags, layout.subtitle);
}

void ResultRow::paintPill(QPainter& painter, const QRectF& rect, const QString& text) const {
    // Unselected, the fill is a faint tint of the palette's own text colour and follows a light or
    // dark palette; on the accent plate it is white instead.
    const QColor fill = selected_ ? withOpacity(Qt::white, 0.18)
                                  : withOpacity(foreground(palette(), Foreground::primary), 0.07);
    const QColor ink = selected_ ? withOpacity(Qt::white, 0.85) : foreground(palette(), Foreground::secondary);
    paintCapsule(painter, rect, CapsuleLook(fill));
    painter.setFont(pillFont());
    painter.setPen(ink);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void ResultRow::paintBadge(QPainter& painter, const QRectF& rect) const {
    // The kind's colour tints fill, border and text of an unselected badge; a selected one is
    // white throughout, and its kind then shows only in its text.
    const QColor colour = BadgeStyle::color(result_.badge.kind, palette());
    paintCapsule(painter, rect,
                 {selected_ ? withOpacity(Qt::white, 0.22) : withOpacity(colour, 0.14),
                  selected_ ? withOpacity(Qt::white, 0.35) : withOpacity(colour, 0.32)});
    painter.setFont(badgeFont(result_.badge.kind));
    painter.setPen(selected_ ? QColor(Qt::white) : colour);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, badgeText(result_.badge));
}

}  // namespace quarn
