// ResultRow: one search result in the panel's list, 60 pixels high: the
// file's picture (a FileThumbnail), the title over the folder and snippet, pills for copies and
// translations, and the badge that says why the file matched. The selected row
// is drawn white on an accent plate.
//
// Every paint records the row's file id under its index in RenderTrace, and
// its index as the rendered selection when it is drawn selected. The row has
// no behaviour of its own beyond tooltips; the list handles the pointer.
//
// Texts from the user's files are drawn on one line each and cut; none
// changes the row's height. The subtitle is cut so that the words that
// matched stay in view. The cut texts and the outlines a paint needs are
// laid out once per result and width (and again after a font change), so
// that scrolling and selection repaints draw without measuring text.
//
// Thread safety: main thread only.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "QuarnKit/Search/SearchResult.hpp"

namespace quarn {

class FileThumbnail;

class ResultRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 60;

    // Where the pieces go in a row of a given width.
    struct Geometry {
        QRectF thumbnail;
        QRectF title;
        QRectF subtitle;
        std::optional<QRectF> copiesPill;
        std::optional<QRectF> languagesPill;
        QRectF badge;
    };

    explicit ResultRow(QWidget* parent = nullptr);

    void setResult(SearchResult result, int index, bool selected);
    void setSelected(bool selected);
    [[nodiscard]] const SearchResult& result() const noexcept { return result_; }
    [[nodiscard]] int index() const noexcept { return index_; }
    [[nodiscard]] bool isSelected() const noexcept { return selected_; }
    // The square that shows the file's picture.
    [[nodiscard]] const FileThumbnail& thumbnail() const noexcept { return *thumbnail_; }

    [[nodiscard]] Geometry geometryFor(qreal width) const;
    // The tooltip of the piece under `point`, if it has one.
    [[nodiscard]] std::optional<QString> toolTipAt(const QPointF& point) const;

    // The title when it exists, is not empty and differs from the name; else the name.
    [[nodiscard]] static QString titleText(const SearchResult& result);
    // The folder, with `home` as its leading folder shown as "~", then the
    // flattened snippet after "  ·  " when it is not empty.
    [[nodiscard]] static QString subtitleText(const SearchResult& result, const QString& home);
    // The subtitle as drawn in `width`: fitted so that the first of the
    // result's matched terms in the snippet stays in view (SubtitleFit).
    [[nodiscard]] static QString fittedSubtitle(const SearchResult& result, const QString& home, qreal width);
    // Upper case for every kind but code.
    [[nodiscard]] static QString badgeText(const ResultBadge& badge);
    [[nodiscard]] static QString copiesText(const SearchResult& result);
    [[nodiscard]] static QString languagesText(const SearchResult& result);
    [[nodiscard]] static QString copiesToolTip(const SearchResult& result);
    [[nodiscard]] static QString languagesToolTip(const SearchResult& result);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // What a paint at one width draws, measured once.
    struct Layout {
        int width = -1;
        Geometry geometry;
        QString title;     // elided to the title's width
        QString subtitle;  // fitted to the subtitle's width
        QPainterPath plate, plateEdge, thumbnailPlate;
        std::vector<QPainterPath> thumbnailShadow;
    };

    const Layout& layout() const;
    void paintThumbnail(QPainter& painter, const Layout& layout) const;
    void paintTexts(QPainter& painter, const Layout& layout) const;
    void paintPill(QPainter& painter, const QRectF& rect, const QString& text) const;
    void paintBadge(QPainter& painter, const QRectF& rect) const;
    void paintSelectionPlate(QPainter& painter, const Layout& layout) const;

    FileThumbnail* thumbnail_;  // child
    SearchResult result_;
    int index_ = 0;
    bool selected_ = false;
    mutable std::optional<Layout> layout_;  // for layout_->width; reset with the result or the font
};

}  // namespace quarn
