/*
 * Keeps the search column in step with the model. Each connected model signal runs refresh(),
 * which fills the pieces the current state area needs and then has place() set their geometry,
 * visibility and the column's height. paintEvent() draws what no child widget draws: glass,
 * dividers and border. Placement and painting both ask SearchLayout::pieces with values read from
 * the model at that moment, so they agree without a stored copy of the layout.
 */
#include "QuarnApp/Panel/SearchView.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "QuarnApp/Panel/FilterChipRow.hpp"
#include "QuarnApp/Panel/GlassBackground.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/Panel/ResultList.hpp"
#include "QuarnApp/Panel/SearchFieldRow.hpp"
#include "QuarnApp/Panel/SearchFooter.hpp"
#include "QuarnApp/Panel/SearchNotice.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

namespace {

constexpr qreal kDividerInset = 14;

}  // namespace

// The callback is moved into onDismiss_ before fieldRow_ and list_ are built, because members are
// initialised in declaration order. The children must therefore be given the member, since the
// parameter is already moved from.
SearchView::SearchView(SearchModel& model, qreal width, std::function<void()> onDismiss,
                       std::function<void(qreal)> onHeightChange, QWidget* parent)
    : QWidget(parent), model_(model), width_(width), onDismiss_(std::move(onDismiss)),
      onHeightChange_(std::move(onHeightChange)), fieldRow_(new SearchFieldRow(model, onDismiss_, this)),
      chips_(new FilterChipRow(model, this)), notice_(new SearchNotice(this)),
      list_(new ResultList(model, onDismiss_, this)), footer_(new SearchFooter(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(static_cast<int>(std::ceil(width_)));
    // The list compiles only while the signals share one pointer-to-member type. A model change
    // that emits several of them runs refresh() once for each.
    for (auto signal : {&SearchModel::queryChanged, &SearchModel::resultsChanged, &SearchModel::selectionChanged,
                        &SearchModel::indexSummaryChanged, &SearchModel::isEmptyIndexChanged,
                        &SearchModel::searchingChanged, &SearchModel::activeFiltersChanged,
                        &SearchModel::codeHiddenChanged, &SearchModel::unmatchedTermsChanged,
                        &SearchModel::codeScopeChanged, &SearchModel::searchErrorChanged,
                        &SearchModel::indexFailureChanged, &SearchModel::preparationChanged}) {
        connect(&model_, signal, this, &SearchView::refresh);
    }
    // Connected after refresh(), so on a query change the pieces are up to date before the field
    // takes the focus.
    connect(&model_, &SearchModel::queryChanged, this, [this] { fieldRow_->field().setFocus(); });
    // The width is fixed above because place() reads width(). This first call also queues the
    // first height report, as reported_ starts at -1.
    refresh();
}

GhostLineEdit& SearchView::field() { return fieldRow_->field(); }

SearchLayout::StateArea SearchView::stateArea() const {
    return SearchLayout::stateArea({model_.preparation(), model_.isEmptyIndex(),
                                    static_cast<int>(model_.results().size()), model_.query(), model_.searching()});
}

void SearchView::setCompositing(bool compositing) {
    compositing_ = compositing;
    update();
}

// Content goes into the pieces before place() makes them visible, so a piece does not appear with
// the previous state's text. Pieces outside the current area are not refreshed and keep their old
// content while hidden.
void SearchView::refresh() {
    ++RenderTrace::shared().bodyEvaluations;
    const SearchLayout::StateArea area = stateArea();
    fieldRow_->refresh();
    chips_->update();
    if (area == SearchLayout::StateArea::results) {
        list_->refresh();
        footer_->show(SearchFooter::texts(model_));
    } else if (area != SearchLayout::StateArea::nothing) {
        notice_->show(SearchNotice::texts(area, model_));
    }
    place();
    // Repainting the whole column repaints every row with it. Only a change of
    // what the column itself draws needs that; the pieces repaint themselves.
    const Painted painted{area, !model_.activeFilters().isEmpty(), static_cast<int>(model_.results().size())};
    // painted_ is empty before the first refresh and so compares unequal, which forces one full
    // repaint. After that, a new query that again gives five results under the same filters leaves
    // the column itself alone.
    if (painted_ != painted) update();
    painted_ = painted;
}

void SearchView::place() {
    using SearchLayout::Piece;
    const SearchLayout::StateArea area = stateArea();
    const int count = static_cast<int>(model_.results().size());
    const bool chips = !model_.activeFilters().isEmpty();
    const int w = width();
    // Each piece's visibility is set once: hiding a piece and showing it
    // again repaints all of it.
    bool notice = false;
    bool list = false;
    bool footer = false;
    for (const SearchLayout::Placed& placed : SearchLayout::pieces(chips, area, count)) {
        // Widgets sit on whole pixels, so the layout's fractions are rounded here, while
        // paintEvent() draws the dividers at the unrounded positions.
        const int top = static_cast<int>(std::round(placed.top));
        const int h = static_cast<int>(std::round(placed.height));
        switch (placed.piece) {
            case Piece::field: fieldRow_->setGeometry(0, top, w, h); break;
            case Piece::chips: chips_->setGeometry(0, top, w, h); break;
            case Piece::notice: notice_->setGeometry(0, top, w, h); notice = true; break;
            case Piece::list: list_->setGeometry(0, top, w, h); list = true; break;
            case Piece::footer: footer_->setGeometry(0, top, w, h); footer = true; break;
            case Piece::divider: break;
        }
    }
    chips_->setVisible(chips);
    notice_->setVisible(notice);
    list_->setVisible(list);
    footer_->setVisible(footer);
    height_ = SearchLayout::height(chips, area, count);
    // Rounded up so that a fraction at the bottom is not cut off: 412.3 gives a widget 413 high.
    // The comparison below uses the unrounded height, so a change from 412.3 to 412.6 is still
    // reported.
    setFixedHeight(static_cast<int>(std::ceil(height_)));
    if (height_ != reported_) reportHeight();
}

void SearchView::reportHeight() {
    // Recorded before the timer fires, so a second place() at the same height queues nothing more.
    // The lambda carries its own copy of the height, and with this as the timer's context the call
    // is dropped if the view is destroyed first.
    reported_ = height_;
    QTimer::singleShot(0, this, [this, reported = height_] {
        if (onHeightChange_) onHeightChange_(reported);
    });
}

void SearchView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fieldRow_->field().setFocus();
}

void SearchView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF column(0, 0, width_, height_);
    GlassBackground(SearchLayout::cornerRadius).paint(painter, column, palette(), compositing_);

    const SearchLayout::StateArea area = stateArea();
    const QColor primary = foreground(palette(), Foreground::primary);
    for (const SearchLayout::Placed& placed :
         SearchLayout::pieces(!model_.activeFilters().isEmpty(), area, static_cast<int>(model_.results().size()))) {
        if (placed.piece != SearchLayout::Piece::divider) continue;
        // At a width of 680 the line runs from 14 to 666. It fades in over the first 30 percent,
        // is at full strength from about 210 to 470, and fades out again.
        const QRectF line(kDividerInset, placed.top, width_ - 2 * kDividerInset, placed.height);
        QLinearGradient gradient(line.topLeft(), line.topRight());
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(0.3, withOpacity(primary, 0.13));
        gradient.setColorAt(0.7, withOpacity(primary, 0.13));
        gradient.setColorAt(1, Qt::transparent);
        painter.fillRect(line, gradient);
    }

    QLinearGradient border(column.topLeft(), column.bottomLeft());
    border.setColorAt(0, withOpacity(Qt::white, 0.28));
    border.setColorAt(1, withOpacity(Qt::white, 0.05));
    painter.setPen(QPen(QBrush(border), Metrics::hairline));
    // drawPath() also fills with the current brush, so without this the border could paint over
    // the glass and dividers beneath it.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(hairlineRect(column), SearchLayout::cornerRadius, Metrics::cornerStyle));
}

}  // namespace quarn
