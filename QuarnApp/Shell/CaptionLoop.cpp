// The delegate's caption loop: the helper tool captions the index's images in
// child processes, one slice at a time, and the shell reloads after each.
#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/WorkerAttempt.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnApp/Tasks/Sleep.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnML/MLXMemory.hpp"

namespace quarn {
namespace {

using Result = AppDelegate::CaptionSliceResult;

// The helper of the process: one at a time, whichever loop started it.
struct HelperSlot {
    QPointer<QProcess> process;
    QFuture<Result> ended;  // finished once the helper has ended
};

HelperSlot& helperSlot() {
    static HelperSlot slot;
    return slot;
}

// Resolves once no helper runs in the process. The slot is read again after
// each wait: another loop waiting for the same helper may have started one.
QCoro::Task<> helperIdle() {
    for (QFuture<Result> running = helperSlot().ended; running.isValid() && !running.isFinished();
         running = helperSlot().ended) {
        auto waiting = Tasks::resultOf(running);
        co_await waiting;
    }
}

// The images and image-only pages never tried for a caption; none when the
// index cannot be read, 0 when there is no index. On a worker.
QFuture<Shell::Attempt<std::int64_t>> countLeftToTry(bool releaseCache) {
    return Tasks::detached(Tasks::Priority::Background, [releaseCache] {
        if (releaseCache) MLXMemory::releaseCache();
        return Shell::attempt([] {
            if (!Shell::indexExists()) return std::int64_t(0);
            IndexStore store(Shell::databasePath());
            return store.captionsToTry();
        });
    });
}

}  // namespace

std::optional<QString> AppDelegate::helperURL(const QString& folder) {
    const QString directory = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    if (directory.isEmpty()) return std::nullopt;
    const QString helper = QDir(directory).absoluteFilePath(QStringLiteral("quarn"));
    const QByteArray native = QFile::encodeName(helper);
    std::error_code error;
    if (!std::filesystem::is_regular_file(native.toStdString(), error)) return std::nullopt;
    if (::access(native.constData(), X_OK) != 0) return std::nullopt;
    return helper;
}

QCoro::Task<AppDelegate::CaptionSliceResult> AppDelegate::runCaptionSlice(QString helper, int count) {
    // A helper of a cancelled loop may still run: two would load the vision
    // model twice and caption the same images.
    auto idle = helperIdle();
    co_await idle;
    auto* process = new QProcess;
    process->setProgram(helper);
    process->setArguments({QStringLiteral("caption"), QStringLiteral("--limit"), QString::number(count),
                           QStringLiteral("--db"), SearchService::defaultPath()});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    auto settle = [promise, process](Result result) {
        if (promise->future().isFinished()) return;
        promise->addResult(result);
        promise->finish();
        process->deleteLater();
    };
    connect(process, &QProcess::finished, process, [settle](int code, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit) settle(Result::crashed);
        else settle(code == kHelperDamagedStatus ? Result::damaged : Result::completed);
    });
    connect(process, &QProcess::errorOccurred, process, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) settle(Result::crashed);
    });
    helperSlot() = {process, promise->future()};
    process->start();
    auto ending = Tasks::resultOf(promise->future());
    const std::optional<Result> result = co_await ending;
    co_return result.value_or(Result::crashed);
}

void AppDelegate::startCaptioning() {
    if (std::getenv("QUARN_NO_CAPTION")) return;
    if (!AppSettings::describeImages(appSettings())) return;
    // The helper never downloads the model: without it in the local cache a
    // slice could only open the index and fail, at every trigger.
    if (!(engine_.captionerCached && engine_.captionerCached())) return;
    if (captionTask_ && !captionTask_->stop_requested()) return;
    const std::optional<QString> helper = helperURL(engine_.helperFolder);
    if (!helper) return;
    const std::int64_t run = ++captionRun_;
    captionTask_.emplace();
    Tasks::start(this, [helper = *helper, run, stop = captionTask_->get_token()](QPointer<AppDelegate> self) {
        return captionLoop(self, helper, run, stop);
    });
}

void AppDelegate::stopCaptioning() {
    if (captionTask_) captionTask_->request_stop();
    captionTask_.reset();
}

void AppDelegate::endCaptioning() {
    stopCaptioning();
    QProcess* helper = helperSlot().process;
    if (!helper || helper->state() == QProcess::NotRunning) return;
    helper->terminate();
    if (helper->waitForFinished(int(kHelperGrace.count()))) return;
    helper->kill();
    helper->waitForFinished(int(kHelperGrace.count()));
}

QCoro::Task<> AppDelegate::captionLoop(QPointer<AppDelegate> self, QString helper, std::int64_t run,
                                       std::stop_token stop) {
    auto slices = captionSlices(self, std::move(helper), stop);
    const bool damaged = co_await slices;
    if (!self) co_return;
    // A newer loop's task is left alone.
    if (self->captionRun_ == run) self->captionTask_.reset();
    // Ended first, so that the repair does not start it again over an index
    // it finds sound: the rebuild's run starts the next loop.
    if (damaged) self->repairIndex();
}

QCoro::Task<bool> AppDelegate::captionSlices(QPointer<AppDelegate> self, QString helper, std::stop_token stop) {
    const std::chrono::milliseconds pause = self->engine_.captionPause;
    int crashes = 0;
    while (!stop.stop_requested()) {
        // A helper of a cancelled loop may still run; this loop counts after
        // it, and ends without a child of its own when it was cancelled
        // meanwhile.
        auto idle = helperIdle();
        co_await idle;
        if (!self || stop.stop_requested()) co_return false;
        auto counting = countLeftToTry(false);
        const auto before = co_await counting;
        if (!self || !before.value || *before.value == 0) co_return before.damaged;
        auto slicing = runCaptionSlice(helper, kCaptionSlice);
        const Result result = co_await slicing;
        if (!self || stop.stop_requested()) co_return false;
        if (result == Result::damaged) co_return true;
        if (result == Result::completed) {
            auto recounting = countLeftToTry(true);
            const auto after = co_await recounting;
            if (!self || !after.value) co_return after.damaged;
            // A slice that tried nothing (no model, a helper that does
            // nothing) would do the same again: the loop ends, and changed
            // nothing worth a reload.
            if (*after.value >= *before.value) co_return false;
            Tasks::start(self.data(), [](QPointer<AppDelegate> owner) -> QCoro::Task<> {
                auto reloading = owner->reloadIndex(owner);
                co_await reloading;
                if (owner) AppEvents::shared().postIndexChanged();
            });
            crashes = 0;
        } else if (++crashes >= 3) {
            co_return false;
        }
        co_await Tasks::sleep(pause, stop);
        if (!self) co_return false;
    }
    co_return false;
}

}  // namespace quarn
