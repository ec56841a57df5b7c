/*
 * Brings the panel up with a query, waits for the results, and prints where the panel and its
 * preview lie. runShowcase holds the order of the steps and reaches the application only through
 * ShowcaseStage, which applicationStage fills with lambdas over the controller and the model. The
 * geometry functions work on plain values and touch no window. The frames are read after the last
 * wait, so the printed rectangle describes the settled panel.
 */
#include "QuarnApp/SelfCheck/ShowcaseMode.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SelfCheck/CheckRecorder.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"

namespace quarn::SelfCheck {
namespace {

// Toward zero, not down: -12.7 gives -12, where floor would give -13.
int truncated(double value) { return static_cast<int>(std::trunc(value)); }

// Keeps unset apart from set but empty: an empty QUARN_RENDER still counts as a render path, so
// the run goes on to the render and the quit.
std::optional<QString> environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name);
}

}  // namespace

ShowcaseRequest showcaseRequest(QString query) {
    return ShowcaseRequest{std::move(query), qEnvironmentVariableIsSet("QUARN_SHOWCASE_CODE"),
                           environmentValue("QUARN_RENDER")};
}

ShowcaseStage applicationStage(OverlayController& overlay, SearchModel& model) {
    ShowcaseStage stage;
    stage.show = [&overlay] { overlay.show(); };
    stage.setQuery = [&model](const QString& query) { model.setQuery(query); };
    // This flips the scope instead of setting it, so a second call would leave code scope again;
    // runShowcase calls it at most once.
    stage.enterCodeScope = [&model] { model.toggleCodeScope(); };
    stage.searching = [&model] { return model.searching(); };
    stage.hasResults = [&model] { return !model.results().empty(); };
    stage.panelFrame = [&overlay] { return overlay.panelFrame(); };
    stage.previewFrame = [&overlay] { return overlay.previewFrame(); };
    // Pointer and screens are read at each call, so the answer fits the moment the RECT line is
    // made.
    stage.screenTop = [] {
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->geometry());
        const QScreen* primary = QGuiApplication::primaryScreen();
        return SelfCheck::screenTop(QCursor::pos(), screens,
                                    primary ? std::optional(primary->geometry()) : std::nullopt);
    };
    stage.render = [&overlay](const QString& path) { overlay.renderToPNG(path); };
    stage.quit = [] { QCoreApplication::quit(); };
    stage.write = CheckRecorder::writeToStandardError;
    stage.sleep = pause;
    return stage;
}

// Example: a panel at (100, 200) of 600 by 400, a preview at (710, 200) of 300 by 400 and top 30
// span 100 to 1010 and 200 to 600, which gives x 40, y 110, w 1030, h 520.
ShowcaseRect showcaseRect(const QRectF& panel, const std::optional<QRectF>& preview, double top) {
    double left = panel.left();
    double upper = panel.top();
    double right = panel.right();
    double lower = panel.bottom();
    if (preview) {
        left = std::min(left, preview->left());
        upper = std::min(upper, preview->top());
        right = std::max(right, preview->right());
        lower = std::max(lower, preview->bottom());
    }
    // The size takes the margin twice, since the origin has already moved out by one. Only y is
    // made relative to the screen; x stays global.
    return {truncated(left - kShowcaseMargin), truncated(upper - top - kShowcaseMargin),
            truncated(right - left + 2 * kShowcaseMargin), truncated(lower - upper + 2 * kShowcaseMargin)};
}

double screenTop(const QPoint& pointer, const QList<QRect>& screens, const std::optional<QRect>& primary) {
    for (const QRect& screen : screens) {
        if (screen.contains(pointer)) return screen.top();
    }
    return primary ? primary->top() : 0.0;
}

QString rectLine(const ShowcaseRect& rect) {
    return QString("RECT %1 %2 %3 %4\n").arg(rect.x).arg(rect.y).arg(rect.w).arg(rect.h);
}

// The limit counts requested sleep, not the clock: at most 6000 / 100 = 60 passes. A query that
// finds nothing uses all of them, while an empty one waits only for the search to end. `stage` is
// held by reference and must outlive the task.
QCoro::Task<int> waitForResults(const ShowcaseStage& stage, QString query) {
    const auto unsettled = [&] { return stage.searching() || (!stage.hasResults() && !query.isEmpty()); };
    int passes = 0;
    for (auto waited = std::chrono::milliseconds{0}; unsettled() && waited < kResultWaitLimit; waited += kResultPass) {
        auto pass = stage.sleep(kResultPass);
        co_await pass;
        ++passes;
    }
    co_return passes;
}

QCoro::Task<> runShowcase(ShowcaseStage stage, ShowcaseRequest request) {
    stage.show();
    stage.setQuery(request.query);
    if (request.codeScope) stage.enterCodeScope();
    auto results = waitForResults(stage, request.query);
    co_await results;
    auto settling = stage.sleep(kSettleWait);
    co_await settling;
    const ShowcaseRect rect = showcaseRect(stage.panelFrame(), stage.previewFrame(), stage.screenTop());
    stage.write(rectLine(rect).toStdString());
    // Without a render path the run ends here and the application stays open with the panel.
    if (!request.renderPath) co_return;
    stage.render(*request.renderPath);
    stage.write(("RENDERED " + *request.renderPath + "\n").toStdString());
    stage.quit();
}

}  // namespace quarn::SelfCheck
