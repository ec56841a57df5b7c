// The self-check mode's run: the delegate's entry points into the groups of
// checks, in the order of the stages.
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "QuarnApp/Panel/OverlayPanel.hpp"
#include "QuarnApp/SelfCheck/CompletionChecks.hpp"
#include "QuarnApp/SelfCheck/FilterChecks.hpp"
#include "QuarnApp/SelfCheck/InteractionChecks.hpp"
#include "QuarnApp/SelfCheck/KeyPoster.hpp"
#include "QuarnApp/SelfCheck/LottieChecks.hpp"
#include "QuarnApp/SelfCheck/PanelChecks.hpp"
#include "QuarnApp/SelfCheck/QueryChoice.hpp"
#include "QuarnApp/SelfCheck/SearchChecks.hpp"
#include "QuarnApp/SelfCheck/ShellChecks.hpp"
#include "QuarnApp/SelfCheck/TypingChecks.hpp"
#include "QuarnApp/SelfCheck/WatcherCheck.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"

namespace quarn {

QCoro::Task<> AppDelegate::runWatcherTest(CheckRecorder::Check check) {
    auto run = SelfCheck::runWatcherCheck(std::move(check), {});
    co_await run;
}

void AppDelegate::runLottieTest(const CheckRecorder::Check& check) { SelfCheck::runLottieChecks(check); }

void AppDelegate::runCompletionTest(const CheckRecorder::Check& check) { SelfCheck::runCompletionChecks(check); }

QCoro::Task<> AppDelegate::runSelfTest() {
    CheckRecorder recorder;
    const CheckRecorder::Check check = recorder.checker();
    // Keys go to the panel's window, else to whatever window has the focus.
    const KeyPoster keys([this]() -> QWindow* {
        QWidget* panel = overlay_->panel();
        return panel && panel->windowHandle() ? panel->windowHandle() : QGuiApplication::focusWindow();
    });
    SelfCheck::runShellChecks(*statusItem_, menu_.get(), hotKey_.get(), shortcuts().shortcut(), check);
    auto opening = SelfCheck::runIndexCheck(*service_, SearchService::defaultPath(), recorder);
    co_await opening;
    auto choosing = SelfCheck::answerableQuery(*service_, SearchService::defaultPath(), recorder);
    const QString query = co_await choosing;
    auto searching = SelfCheck::runSearchChecks(*service_, query, recorder);
    co_await searching;
    // Without results the hover checks cannot run: the run ends at once, with
    // its summary, rather than leaving whatever started it waiting.
    auto panel = SelfCheck::runPanelChecks(*model_, *overlay_, keys, query, check);
    if (co_await panel) {
        auto typing = SelfCheck::runTypingChecks(*model_, *overlay_, keys, check);
        co_await typing;
        auto interacting = SelfCheck::runInteractionChecks(*model_, *overlay_, query, check);
        co_await interacting;
        auto watching = runWatcherTest(check);
        co_await watching;
        runLottieTest(check);
        runCompletionTest(check);
        auto filtering = SelfCheck::runFilterChecks(*model_, *overlay_, keys, check);
        co_await filtering;
    }
    // The end: the panel goes, the summary is written, and the process ends
    // with the verdict at once, so that no static destructor of the running
    // application (watcher, caption loop, embedder threads) can change it.
    overlay_->hide();
    recorder.writeSummary();
    std::fflush(stderr);
    std::_Exit(recorder.verdict());
}

}  // namespace quarn
