/*
 * Keeps a column of row widgets in step with the model's results. refresh() is the way in: it
 * rebuilds the content if the version moved, then tells markSelection() whether the file ids
 * changed, which decides how the selected row is scrolled. Pointer events on the rows come back
 * through eventFilter() and go to the model; a selection moved there shows at the next refresh().
 */
#include "QuarnApp/Panel/ResultList.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "QuarnApp/Panel/ResultRow.hpp"
#include "QuarnApp/Panel/SearchLayout.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/Widgets/ScrollIndicator.hpp"

namespace quarn {

namespace {

constexpr int kSidePadding = 10;

}  // namespace

ResultList::ResultList(SearchModel& model, std::function<void()> onDismiss, QWidget* parent)
    : QScrollArea(parent), model_(model), onDismiss_(std::move(onDismiss)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollIndicator::attach(*this);
    // rebuild() and fitRows() set the content's size, so the scroll area must not.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void ResultList::refresh() {
    // built_ forces the first build even when the model's version equals the initial 0.
    const bool idsChanged = (!built_ || model_.resultsVersion() != shownVersion_) && rebuild();
    markSelection(idsChanged);
}

bool ResultList::rebuild() {
    built_ = true;
    shownVersion_ = model_.resultsVersion();
    std::vector<std::int64_t> ids;
    for (const SearchResult& result : model_.results()) ids.push_back(result.fileID);
    // Compared before the old list is overwritten. Order counts: the same files in another order
    // are a change.
    const bool idsChanged = ids != shownIDs_;
    shownIDs_ = std::move(ids);

    // A fresh content for every version: it starts at the top.
    auto* content = new QWidget;
    rows_.clear();
    const auto step = static_cast<int>(SearchLayout::rowHeight + SearchLayout::rowSpacing);
    int index = 0;
    for (const SearchResult& result : model_.results()) {
        auto* row = new ResultRow(content);
        row->setResult(result, index, index == model_.selection());
        row->move(kSidePadding, static_cast<int>(SearchLayout::listPadding) + step * index);
        row->installEventFilter(this);
        rows_.push_back(row);
        ++index;
    }
    // N rows have N - 1 gaps between them, so one spacing comes off again.
    const int contentHeight = index == 0 ? 0 : step * index - static_cast<int>(SearchLayout::rowSpacing) +
                                                   2 * static_cast<int>(SearchLayout::listPadding);
    content->resize(viewport()->width(), contentHeight);
    // The content is passed in because widget() still returns the old one here.
    fitRows(content);
    // The old content may hold the row whose click led here: delete it later.
    if (QWidget* old = takeWidget()) old->deleteLater();
    // setWidget() deletes at once a content it still holds, hence takeWidget() before it.
    setWidget(content);
    content->setAutoFillBackground(false);  // setWidget() turns it on; the glass shows through
    return idsChanged;
}

void ResultList::markSelection(bool idsChanged) {
    const int selection = model_.selection();
    for (ResultRow* row : rows_) row->setSelected(row->index() == selection);
    // Guards the indexing below against a selection of -1 or an empty list.
    const bool inRange = selection >= 0 && selection < static_cast<int>(rows_.size());
    if (inRange && idsChanged) {
        // The row's top at the top of the view, the list's padding kept above it.
        const int padding = static_cast<int>(SearchLayout::listPadding);
        verticalScrollBar()->setValue(rows_[static_cast<std::size_t>(selection)]->y() - padding);
    } else if (inRange && selection != shownSelection_) {
        ensureWidgetVisible(rows_[static_cast<std::size_t>(selection)], 0, 0);
    }
    shownSelection_ = selection;
}

void ResultList::fitRows(QWidget* content) {
    content->resize(viewport()->width(), content->height());
    for (ResultRow* row : rows_) row->resize(viewport()->width() - 2 * kSidePadding, ResultRow::rowHeight);
}

void ResultList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // There is no content until the first rebuild().
    if (widget()) fitRows(widget());
}

bool ResultList::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<ResultRow*>(watched);
    // QScrollArea filters its content widget's events itself, so whatever is not a row's goes on
    // to it.
    if (!row) return QScrollArea::eventFilter(watched, event);
    if (event->type() == QEvent::Enter) {
        model_.hover(row->result().fileID);
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The model takes a step, not an index: clicking row 5 while row 2 is selected passes 3.
        model_.moveSelection(row->index() - model_.selection());
        model_.openSelected();
        if (onDismiss_) onDismiss_();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace quarn
