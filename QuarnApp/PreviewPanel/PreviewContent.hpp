// PreviewContent: the inside of the preview window for one search result: on
// the glass at radius 28, the file's thumbnail square (244 at a width of 280,
// inset 18, with a soft shadow), then the name, the title, the caption, a
// divider and the fact rows.
//
// Invariants:
//   1. The name takes at most 2 lines, the title (shown only when it is
//      present, not empty and not the name) at most 2, the caption (shown only
//      when not empty) at most 4, a fact's value at most 2; a longer text is
//      cut with an ellipsis on its last line.
//   2. The fact rows are Kind, Size (only with pixel dimensions), On disk,
//      Modified and Detected (only for a document type other than "other"),
//      each a 60-wide label and its value.
//   3. The content's height (heightForWidth) does not change when the
//      thumbnail arrives: the square has a fixed size. Content taller than
//      the widget is cut at the bottom.
//   4. setResult() reads the file's facts (FileFacts) afresh: that is the
//      rebuild.
//
// Thread safety: main thread only. Requires: the cache outlives the view.
#pragma once

#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

#include "QuarnApp/Thumbnails/FileFacts.hpp"
#include "QuarnKit/Search/SearchResult.hpp"

namespace quarn {

class FileThumbnail;
class ThumbnailCache;

class PreviewContent : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 28;
    static constexpr qreal thumbnailInset = 18;
    static constexpr qreal thumbnailRadius = 12;
    static constexpr qreal labelWidth = 60;

    struct Fact {
        QString label;
        QString value;
        bool operator==(const Fact&) const = default;
    };

    // Where the pieces go; absent pieces are not shown.
    struct Layout {
        QRectF thumbnail;
        QRectF name;
        std::optional<QRectF> title;
        std::optional<QRectF> caption;
        QRectF divider;
        std::vector<QRectF> factRows;  // a row's full width, label column first
        qreal height = 0;              // the fitting height
    };

    // Over ThumbnailCache::shared().
    PreviewContent(const SearchResult& result, qreal width, QWidget* parent = nullptr);
    PreviewContent(const SearchResult& result, qreal width, ThumbnailCache& cache, QWidget* parent = nullptr);

    // Shows `result`, its facts read now (invariant 4).
    void setResult(const SearchResult& result);
    [[nodiscard]] const SearchResult& result() const noexcept { return result_; }
    [[nodiscard]] const FileFacts& fileFacts() const noexcept { return facts_; }
    [[nodiscard]] const FileThumbnail& thumbnail() const noexcept { return *thumbnail_; }

    // The fact rows shown for `result` with `facts` (invariant 2).
    [[nodiscard]] static std::vector<Fact> facts(const SearchResult& result, const FileFacts& facts);
    // The title when it is shown (invariant 1).
    [[nodiscard]] static std::optional<QString> shownTitle(const SearchResult& result);

    [[nodiscard]] const Layout& layout() const noexcept { return layout_; }
    // Whether a compositor blends the window, so that the glass may be translucent.
    void setCompositing(bool compositing);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // The fitting height; the width is always the one given at construction.
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text lines of the stack, kept beside the layout for painting.
    struct Lines {
        std::vector<QString> name;
        std::vector<QString> title;
        std::vector<QString> caption;
        std::vector<std::pair<std::vector<QString>, std::vector<QString>>> facts;  // label, value
    };
    void relayout();

    qreal width_;
    SearchResult result_;
    FileFacts facts_;
    std::vector<Fact> factRows_;
    Layout layout_;
    Lines lines_;
    FileThumbnail* thumbnail_;  // child
    bool compositing_ = false;
};

}  // namespace quarn
