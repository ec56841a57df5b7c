/*
 * Runs the helper as a child process and turns its output into stages and one final outcome.
 * start() arms the silence timer and launches; each batch of output then goes through read(),
 * where lines_ cuts it into lines and progress_ turns these into stages for onStage_. Launch
 * failure, exit, silence and destruction all meet in resume(), where once_ lets the first one
 * settle the future.
 */
#include "QuarnApp/Onboarding/Setup/PrepareRun.hpp"

#include <QCoreApplication>
#include <QFile>

namespace quarn {

PrepareRun::PrepareRun(std::filesystem::path tool, QStringList arguments, DownloadProgress progress, Limits limits,
                       std::function<void(SetupStage)> onStage, QObject* parent)
    : QObject(parent),
      tool_(std::move(tool)),
      arguments_(std::move(arguments)),
      limits_(limits),
      onStage_(std::move(onStage)),
      progress_(std::move(progress)) {
    silence_.setSingleShot(true);
    silence_.setInterval(limits_.silence);
    // endLater() is used here because this runs in the event loop, which must not block for the
    // grace time. The exit that follows calls resume() again, and once_ refuses it.
    connect(&silence_, &QTimer::timeout, this, [this] {
        endLater();
        resume(QString::fromLatin1(kDownloadFailure));
    });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &PrepareRun::read);
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors pass without an outcome: a crash, for one, is also reported through
        // finished, which settles it below. A failed launch gives no finished signal, so it must
        // be settled here.
        if (error != QProcess::FailedToStart) return;
        resume(QString::fromLatin1(kLaunchFailure) + process_.errorString());
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Output still unread is not applied once the helper has ended.
        disconnect(&process_, &QProcess::readyReadStandardOutput, this, &PrepareRun::read);
        if (status == QProcess::NormalExit && code == 0) {
            resume(Outcome());
            return;
        }
        const bool told = status == QProcess::NormalExit && progress_.reason();
        resume(told ? *progress_.reason() : QString::fromLatin1(kDownloadFailure));
    });
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &PrepareRun::endNow);
}

PrepareRun::~PrepareRun() {
    // Whoever owns the run may be half gone: no more stages reach it.
    disconnect(&process_, nullptr, this, nullptr);
    endNow();
    if (started_) resume(QString::fromLatin1(kDownloadFailure));
}

QFuture<PrepareRun::Outcome> PrepareRun::start() {
    started_ = true;
    outcome_.start();
    process_.setProgram(QFile::decodeName(QByteArray::fromStdString(tool_.native())));
    process_.setArguments(arguments_);
    process_.setInputChannelMode(QProcess::ForwardedInputChannel);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setReadChannel(QProcess::StandardOutput);
    // The timer and the promise are started before the process, so that a launch failure reported
    // from within process_.start() can stop the one and finish the other.
    silence_.start();
    process_.start(QIODevice::ReadOnly);
    return outcome_.future();
}

void PrepareRun::read() {
    const QByteArray bytes = process_.readAllStandardOutput();
    if (bytes.isEmpty()) return;
    // Any bytes count as a sign of life, even when they complete no line.
    silence_.start();
    const QStringList lines = lines_.feed(bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // For progress, progress, other, progress in one read, only the first line is skipped: the
        // second is followed by a different kind, and the last has no successor.
        const bool replaced =
            i + 1 < lines.size() && DownloadProgress::isProgress(lines[i]) && DownloadProgress::isProgress(lines[i + 1]);
        if (replaced) continue;
        if (auto stage = progress_.apply(lines[i])) onStage_(std::move(*stage));
    }
}

void PrepareRun::resume(Outcome outcome) {
    if (!once_.claim()) return;
    silence_.stop();
    outcome_.addResult(std::move(outcome));
    outcome_.finish();
}

void PrepareRun::endNow() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (process_.waitForFinished(int(limits_.grace.count()))) return;
    process_.kill();
    process_.waitForFinished(-1);
}

void PrepareRun::endLater() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // With process_ as the context object, the callback is dropped if the process object is
    // destroyed first, so the captured pointer cannot dangle.
    QTimer::singleShot(limits_.grace, &process_, [process = &process_] {
        if (process->state() != QProcess::NotRunning) process->kill();
    });
}

}  // namespace quarn
