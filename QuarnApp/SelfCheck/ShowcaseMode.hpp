// ShowcaseMode: the developer mode that shows the search panel with the
// results of a query from the environment, reports on standard error the
// rectangle that frames the panel and its preview, and, when asked, renders
// the panel to a PNG file and quits.
//
//   QUARN_SHOWCASE=<query>    starts the mode (the query may be empty)
//   QUARN_SHOWCASE_CODE       present: search in code scope
//   QUARN_RENDER=<file>       present: render the panel there, then quit
//
// Output, each line in one write: "RECT <x> <y> <w> <h>" once, and with a
// render "RENDERED <path>".
//
// Thread safety: main thread only.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include <qcoro/qcorotask.h>

namespace quarn {

class OverlayController;
class SearchModel;

namespace SelfCheck {

// What the environment asks of the mode.
struct ShowcaseRequest {
    QString query;
    bool codeScope = false;                // QUARN_SHOWCASE_CODE is present
    std::optional<QString> renderPath;     // QUARN_RENDER's value, when present
    bool operator==(const ShowcaseRequest&) const = default;
};

// The request for the showcase query `query` (QUARN_SHOWCASE's value), with
// QUARN_SHOWCASE_CODE and QUARN_RENDER as the environment holds them. The
// mode starts only when QUARN_SHOWCASE is present (AppDelegate's mode switch).
[[nodiscard]] ShowcaseRequest showcaseRequest(QString query);

// The rectangle of the RECT line, in whole units.
struct ShowcaseRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const ShowcaseRect&) const = default;
};

// The margin around the framed panels, on every side.
inline constexpr double kShowcaseMargin = 60;

// The union of the panel's frame and, when there is one, the preview's frame
// (global coordinates, y down), grown by the margin on every side, with y
// measured from `top`; each value truncated toward zero.
[[nodiscard]] ShowcaseRect showcaseRect(const QRectF& panel, const std::optional<QRectF>& preview, double top);

// The top of the first of `screens` that holds `pointer`; else of `primary`;
// else 0.
[[nodiscard]] double screenTop(const QPoint& pointer, const QList<QRect>& screens, const std::optional<QRect>& primary);

// "RECT <x> <y> <w> <h>\n".
[[nodiscard]] QString rectLine(const ShowcaseRect& rect);

// What the mode drives: the panel, its model and the process.
struct ShowcaseStage {
    std::function<void()> show;                         // brings the panel up
    std::function<void(const QString&)> setQuery;       // as typing would
    std::function<void()> enterCodeScope;               // and searches again
    std::function<bool()> searching;
    std::function<bool()> hasResults;
    std::function<QRectF()> panelFrame;                 // empty when there is no panel
    std::function<std::optional<QRectF>()> previewFrame;
    std::function<double()> screenTop;
    std::function<void(const QString& path)> render;    // silent on failure
    std::function<void()> quit;
    std::function<void(std::string_view bytes)> write;  // one write per call
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
};

// The stage of the running application: its panel controller and model, the
// screens under Qt, standard error, the application's quit and the monotonic
// clock. Requires: both outlive the run.
[[nodiscard]] ShowcaseStage applicationStage(OverlayController& overlay, SearchModel& model);

inline constexpr std::chrono::milliseconds kResultPass{100};
inline constexpr std::chrono::milliseconds kResultWaitLimit{6000};
inline constexpr std::chrono::milliseconds kSettleWait{700};

// Waits for the search to settle: while it is searching, or has no results
// for a non-empty query, sleeps a pass, at most until the limit. The
// condition is tested before the first sleep. Gives the passes slept.
[[nodiscard]] QCoro::Task<int> waitForResults(const ShowcaseStage& stage, QString query);

// The mode: show, query, code scope, the wait, 700 ms, the RECT line, and
// with a render path the image, the RENDERED line and the quit.
[[nodiscard]] QCoro::Task<> runShowcase(ShowcaseStage stage, ShowcaseRequest request);

}  // namespace SelfCheck
}  // namespace quarn
