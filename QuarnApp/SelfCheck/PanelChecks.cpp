/*
 * Drives the live panel step by step and records a check after each wait. The steps share one
 * model and depend on their order: the geometry step shows the panel and sets the query whose
 * results the thumbnail, selection, hover and highlight steps use, and the drawn-rows step
 * replaces that query last. What the list really drew is read from the shared render trace, which
 * is compared with the model. The fixed pauses give searches, layout and drawing time to follow
 * before anything is measured.
 */
#include "QuarnApp/SelfCheck/PanelChecks.hpp"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnApp/SelfCheck/KeyPoster.hpp"
#include "QuarnApp/SelfCheck/PanelState.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"

namespace quarn::SelfCheck {
namespace {

using std::chrono::milliseconds;

const QString kMissJoin = QStringLiteral(" | ");

// Steps 1 to 6: the panel's place, its collapsed height and its growth.
// Gives the grown frame.
QCoro::Task<QRectF> checkGeometry(SearchModel& model, OverlayController& overlay, QString query,
                            CheckRecorder::Check check) {
    overlay.show();
    co_await pause(milliseconds(400));
    // Measured before a query is set: this collapsed frame is the baseline for the growth, top
    // edge and width checks below.
    const QRectF p0 = overlay.panelFrame();
    const QRectF v = referenceArea();
    const double offCentre = std::abs(p0.center().x() - v.center().x());
    check(offCentre < 2, QStringLiteral("panel horizontally centred"),
          QStringLiteral("off by %1pt on %2pt screen").arg(points(offCentre)).arg(points(v.width())));
    check(p0.height() < 100, QStringLiteral("collapsed height with no query"),
          QStringLiteral("%1pt").arg(points(p0.height())));
    const double top0 = p0.top();
    model.setQuery(query);
    co_await pause(milliseconds(1200));
    const QRectF p1 = overlay.panelFrame();
    // Growth has to exceed 100: from a height of 60, a grown height of 160 fails and 161 passes.
    check(p0.height() + 100 < p1.height(), QStringLiteral("panel grew to show results"),
          QStringLiteral("%1 \u2192 %2pt").arg(points(p0.height())).arg(points(p1.height())));
    const double moved = std::abs(p1.top() - top0);
    check(moved < 2, QStringLiteral("top edge stayed fixed while growing"), QStringLiteral("moved %1pt").arg(points(moved)));
    check(std::abs(p1.width() - p0.width()) < 0.5, QStringLiteral("width stable"),
          QStringLiteral("%1pt").arg(points(p1.width())));
    check(!model.results().empty(), QStringLiteral("results populated in UI model"),
          QString::number(model.results().size()));
    co_return p1;
}

// Step 7: the first result's thumbnail, when there is a first result.
QCoro::Task<> checkThumbnail(const SearchModel& model, CheckRecorder::Check check) {
    // Without results no thumbnail check is recorded at all; runPanelChecks() reports the empty
    // list later.
    if (model.results().empty()) co_return;
    // Copied, not referenced, because the model may replace its results while the coroutine is
    // suspended on the thumbnail.
    const SearchResult first = model.results().front();
    const std::filesystem::path path(first.path);
    const std::optional<QImage> image = co_await ThumbnailCache::shared().thumbnail(path, 68);
    std::error_code error;
    // A missing image is accepted when the file itself is gone, as an index can outlive its files.
    // The error_code overload does not throw, and an error while asking reads as "does not exist".
    check(image.has_value() || !std::filesystem::exists(path, error), QStringLiteral("file thumbnail"),
          image ? QStringLiteral("%1\u00d7%2 for %3").arg(image->width()).arg(image->height()).arg(fromCore(first.name))
                : QStringLiteral("none"));
}

// Steps 8 to 12: the preview beside the panel and the selection under arrows.
QCoro::Task<> checkSelection(SearchModel& model, OverlayController& overlay, QRectF p1, QString query,
                             CheckRecorder::Check check) {
    model.setSelection(0);
    co_await pause(milliseconds(350));
    const std::optional<QRectF> preview = overlay.previewFrame();
    // Only the visibility is judged; the positions go into the detail and decide nothing.
    check(overlay.previewVisible(), QStringLiteral("preview panel shown for selection"),
          preview ? QStringLiteral("at x=%1 beside panel maxX=%2").arg(points(preview->x())).arg(points(p1.x() + p1.width()))
                  : QStringLiteral("hidden"));
    // Starts again from row 0 so that the two steps must end at exactly 2.
    model.setSelection(0);
    model.moveSelection(1);
    model.moveSelection(1);
    check(model.selection() == 2, QStringLiteral("arrow keys move selection"), QStringLiteral("at %1").arg(model.selection()));
    co_await pause(milliseconds(300));
    check(samePreview(model, overlay), QStringLiteral("preview matches selection after arrows"),
          samePreviewDetail(model, overlay));
    // The trailing space changes the query's text without changing its words, so a new search
    // starts over the same subject.
    model.setQuery(query + u' ');
    co_await pause(milliseconds(60));  // shorter than the model's pause: the search is still pending
    model.moveSelection(1);
    // Noted before the results land, since the check asks that landing them leaves this row alone,
    // whichever row it is.
    const int pressed = model.selection();
    co_await pause(milliseconds(1400));
    check(model.selection() == pressed, QStringLiteral("arrow press during in-flight search survives"),
          QStringLiteral("pressed\u2192%1, after results\u2192%2").arg(pressed).arg(model.selection()));
    // The preview gets further time of its own after the selection has been judged.
    co_await pause(milliseconds(250));
    check(samePreview(model, overlay), QStringLiteral("preview still matches selection after results land"), {});
}

// Steps 14 to 16: a still pointer over the first row never takes the
// selection; a deliberate move does.
QCoro::Task<> checkHover(SearchModel& model, OverlayController& overlay, CheckRecorder::Check check) {
    // front() needs at least one result, and the loop counts from row 0; runPanelChecks() sees to
    // both before calling.
    const std::int64_t first = model.results().front().fileID;
    for (int i = 1; i <= 4; ++i) {
        model.moveSelection(1);
        // Reports the same row every time, as a pointer at rest would while the keyboard moves on.
        // If this hover took the selection, it would fall back to 0 and the check for step i would
        // fail.
        model.hover(first);
        check(model.selection() == i, QStringLiteral("arrow %1 survives hover from a still pointer").arg(i),
              QStringLiteral("expected %1, got %2").arg(i).arg(model.selection()));
    }
    co_await pause(milliseconds(300));
    check(samePreview(model, overlay), QStringLiteral("preview follows keyboard, not the pointer"),
          samePreviewDetail(model, overlay));
    // Aims at row 6, or at the last row of a shorter list: 20 results give 6, 3 results give
    // min(6, 2) = 2, and one result gives 0.
    const int row = std::min(6, std::max(0, int(model.results().size()) - 1));
    const std::int64_t target = model.results()[std::size_t(row)].fileID;
    model.forceHoverForTesting(target);
    const std::optional<SearchResult> current = model.current();
    check(current && current->fileID == target, QStringLiteral("deliberate mouse move still selects"),
          QStringLiteral("selected %1").arg(current ? fromCore(current->name) : QStringLiteral("nil")));
}

QString drawnSelection() {
    const std::optional<int> drawn = RenderTrace::shared().renderedSelection;
    return drawn ? QString::number(*drawn) : QStringLiteral("nil");
}

// A trace with no drawn selection counts as not drawn, even when the model has one.
bool drewSelection(const SearchModel& model) {
    const std::optional<int> drawn = RenderTrace::shared().renderedSelection;
    return drawn && *drawn == model.selection();
}

// Steps 17 and 18: every move, by the model and by a real Down key, redraws
// the highlight.
QCoro::Task<> checkHighlight(SearchModel& model, const KeyPoster& keys, CheckRecorder::Check check) {
    RenderTrace& trace = RenderTrace::shared();
    model.setSelection(0);
    co_await pause(milliseconds(250));
    QStringList misses;
    for (int d = 1; d <= 6; ++d) {
        // Taken before the step, so that a higher count afterwards shows the list was evaluated
        // again. The drawn row alone would not tell a fresh drawing from an old value that happens
        // to match.
        const std::int64_t before = trace.bodyEvaluations;
        model.moveSelection(1);
        co_await pause(milliseconds(180));
        const bool bodyRan = trace.bodyEvaluations > before;
        if (drewSelection(model) && bodyRan) continue;
        misses.append(QStringLiteral("step %1: model=%2 drawn=%3 bodyRan=%4 results=%5 rowsDrawn=%6 searching=%7 query=%8")
                          .arg(d)
                          .arg(model.selection())
                          .arg(drawnSelection(), bodyRan ? "true" : "false")
                          .arg(model.results().size())
                          .arg(trace.renderedRows.size())
                          .arg(model.searching() ? "true" : "false", quoted(model.query())));
    }
    check(misses.isEmpty(), QStringLiteral("list re-renders the highlight on every arrow press"),
          misses.isEmpty() ? QStringLiteral("6/6 arrow presses drew the right row") : misses.join(kMissJoin));
    // Back to row 0, so that press i has to land on row i.
    model.setSelection(0);
    co_await pause(milliseconds(250));
    misses.clear();
    for (int i = 1; i <= 6; ++i) {
        // The press is only queued here; the pause that follows returns to the event loop, which
        // delivers it. Reading the selection straight away would see the old row.
        keys.pressArrow(true);
        co_await pause(milliseconds(200));
        if (model.selection() == i && drewSelection(model)) continue;
        misses.append(QStringLiteral("press %1: model=%2 drawn=%3").arg(i).arg(model.selection()).arg(drawnSelection()));
    }
    check(misses.isEmpty(), QStringLiteral("real \u2193 keypresses move and redraw the selection"),
          misses.isEmpty() ? QStringLiteral("6/6") : misses.join(kMissJoin));
}

// Step 19: after each query the drawn rows are the model's.
QCoro::Task<> checkDrawnRows(SearchModel& model, CheckRecorder::Check check) {
    RenderTrace& trace = RenderTrace::shared();
    QStringList mismatches;
    // "max ba" comes twice, the second time after an unrelated query, so returning to an earlier
    // query is tested as well.
    for (const char* text : {"max beg", "max ba", "income tax", "french revolution", "max ba"}) {
        const QString q = QString::fromUtf8(text);
        // Reset before the query is set, because the poll below takes drawn rows as the sign that
        // the list has drawn for this query.
        trace.reset();
        model.setQuery(q);
        // Both conditions matter: a finished search may not be drawn yet, and rows may be drawn
        // while the search still runs.
        auto waiting = pollUntil([&] { return !model.searching() && !trace.renderedRows.empty(); }, milliseconds(4000), milliseconds(50));
        co_await waiting;
        co_await pause(milliseconds(400));
        const auto& results = model.results();
        for (const auto& [row, drawn] : trace.renderedRows) {
            // A row beyond the model's results is reported here, whereas the random rounds of the
            // interaction stage skip it. Testing the range first also keeps the index below valid.
            if (row < 0 || std::size_t(row) >= results.size())
                mismatches.append(QStringLiteral("%1 drew row %2 but model has %3").arg(quoted(q)).arg(row).arg(results.size()));
            else if (drawn != results[std::size_t(row)].fileID)
                mismatches.append(QStringLiteral("%1 row %2: drew %3, model %4")
                                      .arg(quoted(q))
                                      .arg(row)
                                      .arg(drawn)
                                      .arg(results[std::size_t(row)].fileID));
        }
    }
    // Names at most three mismatches, to keep the detail short.
    check(mismatches.isEmpty(), QStringLiteral("rendered rows match the model after each query"),
          mismatches.isEmpty() ? QStringLiteral("all rows matched across 5 queries")
                               : mismatches.mid(0, 3).join(kMissJoin));
}

}  // namespace

QCoro::Task<bool> runPanelChecks(SearchModel& model, OverlayController& overlay, const KeyPoster& keys, QString query,
                                 CheckRecorder::Check check) {
    // The grown frame is handed on because the preview's position is described against the panel's
    // right edge.
    const QRectF grown = co_await checkGeometry(model, overlay, query, check);
    co_await checkThumbnail(model, check);
    co_await checkSelection(model, overlay, grown, query, check);
    model.setSelection(0);
    // The hover step takes the first result without testing, so an empty list has to end the stage
    // here. This early end also skips the final hide and show.
    if (model.results().empty()) {
        check(false, QStringLiteral("hover tests need results"), QStringLiteral("results empty"));
        co_return false;
    }
    co_await checkHover(model, overlay, check);
    co_await checkHighlight(model, keys, check);
    co_await checkDrawnRows(model, check);
    overlay.hide();
    overlay.show();
    co_await pause(milliseconds(400));
    co_return true;
}

}  // namespace quarn::SelfCheck
