// ResultList: the scrolling list of the model's results, one ResultRow per
// result, at most seven in view. Its content is replaced at every
// resultsVersion; a selection change only re-marks the rows and scrolls the
// selected one into view with the least movement, and a new list whose
// selection is in range scrolls that row to the top.
//
// The pointer entering a row asks the model to hover it; a click selects the
// row, opens it and asks for dismissal. Only rows in view are painted.
//
// Thread safety: main thread only.
#pragma once

#include <QScrollArea>
#include <cstdint>
#include <functional>
#include <vector>

namespace quarn {

class ResultRow;
class SearchModel;

class ResultList : public QScrollArea {
    Q_OBJECT

public:
    ResultList(SearchModel& model, std::function<void()> onDismiss, QWidget* parent = nullptr);

    // Takes the model's results when their version moved, then its selection.
    void refresh();
    [[nodiscard]] const std::vector<ResultRow*>& rows() const noexcept { return rows_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Replaces the content; true when the file ids differ from the last list.
    bool rebuild();
    void markSelection(bool idsChanged);
    // Gives the content and its rows the viewport's width.
    void fitRows(QWidget* content);

    SearchModel& model_;
    std::function<void()> onDismiss_;
    std::vector<ResultRow*> rows_;
    std::vector<std::int64_t> shownIDs_;
    quint64 shownVersion_ = 0;
    int shownSelection_ = -1;
    bool built_ = false;
};

}  // namespace quarn
