// SearchView: the whole content of the search panel, a column 680 wide: the
// field row, the filter chips, and one state area below them (a notice, or
// the result list with its footer), on the glass background with a gradient
// border.
//
// It keeps no search state: at every model change it re-derives itself from
// the model (one body evaluation in RenderTrace), places its pieces from
// SearchLayout, and reports the column's height through onHeightChange on a
// later turn of the event loop, never during layout. The field takes the
// keyboard when the view appears and at every query change.
//
// Thread safety: main thread only. Requires: the model outlives the view.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "QuarnApp/Panel/SearchLayout.hpp"

namespace quarn {

class FilterChipRow;
class GhostLineEdit;
class ResultList;
class SearchFieldRow;
class SearchFooter;
class SearchModel;
class SearchNotice;

class SearchView : public QWidget {
    Q_OBJECT

public:
    SearchView(SearchModel& model, qreal width, std::function<void()> onDismiss,
               std::function<void(qreal)> onHeightChange, QWidget* parent = nullptr);

    [[nodiscard]] SearchLayout::StateArea stateArea() const;
    // The column's height as the layout gives it, fractions kept.
    [[nodiscard]] qreal contentHeight() const noexcept { return height_; }
    // Whether a compositor blends the window, so that the glass may be translucent.
    void setCompositing(bool compositing);

    [[nodiscard]] GhostLineEdit& field();
    [[nodiscard]] FilterChipRow& chipRow() noexcept { return *chips_; }
    [[nodiscard]] SearchNotice& notice() noexcept { return *notice_; }
    [[nodiscard]] ResultList& resultList() noexcept { return *list_; }
    [[nodiscard]] SearchFooter& footer() noexcept { return *footer_; }

public slots:
    // Re-derives the view from the model.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void place();
    void reportHeight();

    SearchModel& model_;
    qreal width_;
    std::function<void()> onDismiss_;
    std::function<void(qreal)> onHeightChange_;
    SearchFieldRow* fieldRow_;
    FilterChipRow* chips_;
    SearchNotice* notice_;
    ResultList* list_;
    SearchFooter* footer_;
    qreal height_ = SearchLayout::fieldHeight;
    qreal reported_ = -1;
    bool compositing_ = false;
    // What the view's own painting (glass, dividers, border) depends on, as
    // last painted: a refresh that leaves it unchanged repaints only the
    // pieces that changed, never the rows under a pending search.
    struct Painted {
        SearchLayout::StateArea area;
        bool chips;
        int count;
        bool operator==(const Painted&) const = default;
    };
    std::optional<Painted> painted_;
};

}  // namespace quarn
