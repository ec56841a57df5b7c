// The self-check mode's run: the delegate's entry points into the groups of
// checks, in the order of the stages.
#include <cstdio>
#include <cstdlib>

#include "QuarnApp/SelfCheck/CompletionChecks.hpp"
#include "QuarnApp/SelfCheck/LottieChecks.hpp"
#include "QuarnApp/SelfCheck/SearchChecks.hpp"
#include "QuarnApp/SelfCheck/ShellChecks.hpp"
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
    SelfCheck::runShellChecks(*statusItem_, menu_.get(), nullptr, check);
    const QString query = SelfCheck::selfTestQuery();
    co_await SelfCheck::runIndexCheck(*service_, SearchService::defaultPath(), recorder);
    co_await SelfCheck::runSearchChecks(*service_, query, recorder);
    auto watching = runWatcherTest(check);
    co_await watching;
    runLottieTest(check);
    runCompletionTest(check);
    // The end: the panel goes, the summary is written, and the process ends
    // with the verdict at once, so that no static destructor of the running
    // application (watcher, caption loop, embedder threads) can change it.
    overlay_->hide();
    recorder.writeSummary();
    std::fflush(stderr);
    std::_Exit(recorder.verdict());
}

}  // namespace quarn
