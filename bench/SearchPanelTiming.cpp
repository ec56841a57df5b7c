// timing_SearchPanel: the search panel's figures on the generated index of
// timing_Retriever (10,000 files, 200,000 chunks), with its impact index built
// beside it (as a searched index has it) and the service preloaded:
//   - hot key to panel: toggle() to the panel's first painted frame with the
//     field focused; the first show, which builds the panel, apart;
//   - keystroke to first results painted: the search answer's arrival on the
//     main thread to the paint of the first row, beside keystroke to answer
//     (debounce and search) and the service's search time alone;
//   - ten characters typed 30 ms apart, then 150 ms apart: the searches that
//     reach the engine, the most running or waiting at once, and the answers
//     of older queries painted after a newer one's;
//   - scrolling a list of 500 results one row per frame: frame time (the
//     move, the panel's repaint and the preview's update), and a full
//     repaint of the panel alone (a stress figure: the panel is never given
//     more than 25).
//
// Runs on a display: under xvfb-run (no window manager matters here), or
// offscreen (QT_QPA_PLATFORM=offscreen).
//   xvfb-run -a build/default/bench/timing_SearchPanel [files] [chunks per file]
#include <QApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/Panel/OverlayPanel.hpp"
#include "QuarnApp/Panel/ResultRow.hpp"
#include "QuarnApp/Panel/SearchView.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "bench/EventLoopWait.hpp"
#include "bench/GeneratedIndex.hpp"
#include "bench/Percentiles.hpp"

namespace {

using namespace quarn;
using namespace quarn::bench;

void report(const char* what, const std::vector<double>& samples) {
    if (samples.empty()) return static_cast<void>(std::printf("%-36s no samples\n", what));
    const Percentiles p = percentilesOf(samples);
    std::printf("%-36s n=%-4zu p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, samples.size(), p.p50, p.p95,
                p.longest);
}

// The longest wait for one step. Generous: on a loaded machine a show can
// take seconds, and a step that is only late must still be measured.
constexpr std::chrono::seconds kStepLimit{60};

// Runs the event loop until `done` holds or kStepLimit has passed.
bool pumpUntil(const std::function<bool()>& done) { return runEventLoopUntil(done, kStepLimit); }

// The search service as the model sees it, with the timing of each search:
// when it was asked, when its answer reached the main thread, and how many
// were live in the service at once: the one running (the service runs them
// one at a time, in order) and those waiting whose model has not cancelled
// them (a cancelled one is dropped unrun when its turn comes). With `flood`
// set, every answer holds that many copies of its first result instead.
class TimedBackend final : public SearchBackend {
public:
    TimedBackend(SearchService& service, QString path) : service_(service), path_(std::move(path)) {}

    QFuture<void> loadBestEmbedder() override { return QtFuture::makeReadyFuture(); }
    QFuture<SearchState> open(const QString&) override { return service_.open(path_); }
    QFuture<SearchAnswer> search(const QString& query, int limit, std::stop_token token) override {
        const int index = asked++;
        const auto start = Clock::now();
        ++inService;
        pending_.push_back(token);
        const auto waiting = std::count_if(pending_.begin() + 1, pending_.end(),
                                           [](const std::stop_token& t) { return !t.stop_requested(); });
        maxLive = std::max(maxLive, 1 + static_cast<int>(waiting));
        return service_.search(query, limit, token).then(qApp, [this, index, start](SearchAnswer answer) {
            --inService;
            pending_.pop_front();
            if (!answer.cancelled) ++ran;
            lastArrival = Clock::now();
            lastArrived = index;
            searchMs.push_back(msSince(start));
            if (flood > 0 && !answer.results.empty()) {
                const SearchResult first = answer.results.front();
                answer.results.clear();
                for (int i = 0; i < flood; ++i) {
                    answer.results.push_back(first);
                    answer.results.back().fileID = i + 1;
                }
            }
            return answer;
        });
    }
    QStringList rootFolderNames() const override { return {}; }
    QString databasePath() const override { return path_; }

    int asked = 0, ran = 0, inService = 0, maxLive = 0, lastArrived = -1, flood = 0;
    Clock::time_point lastArrival;
    std::vector<double> searchMs;

private:
    SearchService& service_;
    QString path_;
    std::deque<std::stop_token> pending_;  // asked and not yet answered, oldest first
};

// Notes the time of the first paint of a result row, of any paint of the
// search view, and of a field taking the keyboard, after arm().
class PaintWatch : public QObject {
public:
    void arm() { rowPainted = viewPainted = focused = false; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && !focused && qobject_cast<QLineEdit*>(watched)) {
            focused = true;
            focusIn = Clock::now();
        }
        if (event->type() != QEvent::Paint) return false;
        if (!viewPainted && qobject_cast<SearchView*>(watched)) {
            viewPainted = true;
            viewPaint = Clock::now();
        }
        if (auto* row = qobject_cast<ResultRow*>(watched); row && row->index() == 0 && !rowPainted) {
            rowPainted = true;
            rowPaint = Clock::now();
        }
        return false;
    }
    bool rowPainted = false, viewPainted = false, focused = false;
    Clock::time_point rowPaint, viewPaint, focusIn;
};

void timeShows(OverlayController& controller, PaintWatch& paints) {
    std::vector<double> later;
    for (int i = 0; i < 41; ++i) {
        paints.arm();
        const auto start = Clock::now();
        controller.toggle();
        const bool shown = pumpUntil([&] {
            return paints.viewPainted && controller.fieldEditor() && QApplication::focusWidget() == controller.fieldEditor();
        });
        // From the events themselves, not from when the wait noticed them; a
        // field that kept the keyboard had it from the start.
        const auto ready = std::max(paints.viewPaint, paints.focused ? paints.focusIn : start);
        const double ms = std::chrono::duration<double, std::milli>(ready - start).count();
        if (!shown) std::printf("show %d: no paint or focus within %lld s\n", i, static_cast<long long>(kStepLimit.count()));
        if (i == 0) std::printf("%-36s %7.2f ms\n", "hot key -> panel, first show", ms);
        else later.push_back(ms);
        controller.hide();
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
    report("hot key -> panel, later shows", later);
}

void timeKeystrokes(OverlayController& controller, TimedBackend& backend, PaintWatch& paints,
                    const std::vector<std::string>& queries) {
    std::vector<double> answerToPaint, keystrokeToAnswer, keystrokeToPaint;
    backend.searchMs.clear();
    controller.show();
    for (const std::string& query : queries) {
        controller.hide();
        controller.show();
        pumpUntil([&] { return QApplication::focusWidget() == controller.fieldEditor(); });
        QLineEdit* field = controller.fieldEditor();
        field->setText(QString::fromStdString(query).chopped(1));
        paints.arm();
        const int asked = backend.asked;
        const auto keystroke = Clock::now();
        QTest::keyClick(field, query.back());
        if (!pumpUntil([&] { return backend.asked > asked && backend.inService == 0 && paints.rowPainted; })) continue;
        answerToPaint.push_back(std::chrono::duration<double, std::milli>(paints.rowPaint - backend.lastArrival).count());
        keystrokeToAnswer.push_back(std::chrono::duration<double, std::milli>(backend.lastArrival - keystroke).count());
        keystrokeToPaint.push_back(std::chrono::duration<double, std::milli>(paints.rowPaint - keystroke).count());
    }
    report("answer on main thread -> first row", answerToPaint);
    report("keystroke -> answer (120 ms + search)", keystrokeToAnswer);
    report("service search alone", backend.searchMs);
    report("keystroke -> first row painted", keystrokeToPaint);
}

void timeTyping(OverlayController& controller, SearchModel& model, TimedBackend& backend, int gapMs) {
    controller.hide();
    controller.show();
    pumpUntil([&] { return QApplication::focusWidget() == controller.fieldEditor(); });
    const int ran = backend.ran;
    backend.maxLive = 0;
    int newest = -1, stale = 0;
    const QMetaObject::Connection applied = QObject::connect(&model, &SearchModel::resultsChanged, [&] {
        if (backend.lastArrived < 0 || model.results().empty()) return;
        if (backend.lastArrived < newest) ++stale;
        newest = std::max(newest, backend.lastArrived);
    });
    for (const char c : std::string("renovation")) {
        QTest::keyClick(controller.fieldEditor(), c);
        runEventLoopFor(std::chrono::milliseconds(gapMs));
    }
    pumpUntil([&] { return !model.searching() && backend.inService == 0; });
    QObject::disconnect(applied);
    std::printf("10 characters %3d ms apart: %d searches ran in the engine, at most %d live in the service at once "
                "(running + waiting), %d older answers painted after a newer one\n",
                gapMs, backend.ran - ran, backend.maxLive, stale);
}

void timeScrolling(OverlayController& controller, SearchModel& model, TimedBackend& backend, const std::string& query) {
    controller.hide();
    controller.show();
    backend.flood = 500;
    model.setQuery(QString::fromStdString(query));
    pumpUntil([&] { return !model.searching() && model.results().size() == 500; });
    backend.flood = 0;
    // A frame: the move, then one turn of the event loop, which repaints the
    // panel and updates the preview; then, apart, a full repaint of the panel.
    std::vector<double> frames, repaints;
    for (int i = 0; i < 499; ++i) {
        QElapsedTimer frame;
        frame.start();
        model.moveSelection(1);
        QCoreApplication::processEvents();
        frames.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
        frame.restart();
        controller.panel()->repaint();
        repaints.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
    }
    report("scroll 500 results, frame time", frames);
    report("  full repaint of the panel alone", repaints);
}

// A user's index has its impact index in the file beside it once it has been
// searched. Built here before the service opens, so that the keystrokes meet
// the index as searches meet it every day, not while that file is first made.
void buildImpactIndex(const std::string& path) {
    QElapsedTimer clock;
    clock.start();
    IndexStore store(path);
    Retriever retriever(store, nullptr, nullptr);
    retriever.bm25("warm up", SearchModel::resultLimit);  // starts the build
    retriever.waitForImpactIndex();
    std::printf("impact index built in %.1f s\n", static_cast<double>(clock.elapsed()) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int chunksPerFile = argc > 2 ? std::atoi(argv[2]) : 20;
    std::printf("on %s\n", qPrintable(QGuiApplication::platformName()));
    const GeneratedIndex index = generateIndex("quarn-search-panel-timing", files, chunksPerFile);
    const std::vector<std::string>& list = index.queries;
    const std::string& path = index.path;
    std::vector<std::string> typed;
    for (const std::string& q : list)
        if (q.size() > 2 && q.find(':') == std::string::npos) typed.push_back(q);

    buildImpactIndex(path);

    SearchService::Dependencies dependencies;
    dependencies.embedder = std::make_shared<RandomQueryEmbedder>();
    dependencies.path = QString::fromStdString(path);
    SearchService service(std::move(dependencies));
    TimedBackend backend(service, QString::fromStdString(path));
    // Preloaded: the index open and every query searched once.
    QFutureWatcher<SearchState> opened;
    opened.setFuture(service.open(QString::fromStdString(path)));
    pumpUntil([&] { return opened.isFinished(); });
    for (const std::string& q : list) {
        auto answer = service.search(QString::fromStdString(q), SearchModel::resultLimit);
        pumpUntil([&] { return answer.isFinished(); });
    }

    SearchModel model(backend);
    OverlayController::Dependencies panelDependencies;
    panelDependencies.warmEmbedder = [] {};  // no embedder model to warm here
    OverlayController controller(model, std::move(panelDependencies));
    PaintWatch paints;
    application.installEventFilter(&paints);

    timeShows(controller, paints);
    timeKeystrokes(controller, backend, paints, typed);
    timeTyping(controller, model, backend, 30);
    timeTyping(controller, model, backend, 150);
    timeScrolling(controller, model, backend, typed.front());
    controller.hide();
    std::filesystem::remove_all(index.folder);
    return 0;
}
