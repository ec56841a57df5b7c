// PrepareRun: one run of the setup helper, `quarn prepare --porcelain`, as a
// child process whose output moves the setup stage.
//
// The helper is started by its absolute path, without a shell, with exactly
// the given arguments, the environment and working folder of this process and
// its standard input; its standard error goes to the null device and its
// standard output is read here. The complete lines of each read are applied
// in order, in one turn of the event loop; of a row of PROGRESS lines in one
// read only the last is applied, which leaves the same stage. Once the helper
// has ended, nothing more of its output is applied, and a last line without a
// line feed never is.
//
// Invariants:
//  1. The outcome future finishes exactly once: nothing when the helper
//     exited with status 0, else why it did not, in words for the user: the
//     launch failure; for a non-zero exit the reason of the helper's last
//     ERROR line; otherwise (no reason given, death by signal, silence)
//     kDownloadFailure. OnceFlag decides who finishes it.
//  2. A helper that writes nothing for `silence` is ended and the run fails.
//  3. A helper still running when the run goes away, or when the application
//     is about to quit, is ended through its own process id: SIGTERM, then
//     SIGKILL after `grace`, then it is reaped. No process outlives the run.
//
// Thread safety: main thread only.
#pragma once

#include <QFuture>
#include <QObject>
#include <QProcess>
#include <QPromise>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "QuarnApp/Onboarding/Setup/DownloadProgress.hpp"
#include "QuarnApp/Onboarding/Setup/LineStream.hpp"

namespace quarn {

class PrepareRun : public QObject {
    Q_OBJECT
public:
    using Outcome = std::optional<QString>;  // nothing on success, else why not (no full stop)

    struct Limits {
        std::chrono::milliseconds silence = std::chrono::minutes(5);
        std::chrono::milliseconds grace = std::chrono::seconds(3);
    };

    static constexpr const char* kLaunchFailure = "Could not start the setup helper: ";
    static constexpr const char* kDownloadFailure = "The model download did not finish";

    // `onStage` receives every stage the output gives, on the main thread.
    PrepareRun(std::filesystem::path tool, QStringList arguments, DownloadProgress progress, Limits limits,
               std::function<void(SetupStage)> onStage, QObject* parent = nullptr);
    // Ends a helper that still runs (invariant 3); waits up to `grace` and then
    // for the kill.
    ~PrepareRun() override;

    // Launches the helper. Call once.
    [[nodiscard]] QFuture<Outcome> start();

    // The helper's process id; 0 before launch and after it has been reaped.
    [[nodiscard]] qint64 processId() const { return process_.processId(); }

private:
    void read();
    void resume(Outcome outcome);
    void endNow();     // SIGTERM, then SIGKILL after the grace, waiting
    void endLater();   // SIGTERM, then SIGKILL after the grace, without waiting

    const std::filesystem::path tool_;
    const QStringList arguments_;
    const Limits limits_;
    const std::function<void(SetupStage)> onStage_;
    DownloadProgress progress_;
    LineStream lines_;
    OnceFlag once_;
    bool started_ = false;
    QPromise<Outcome> outcome_;
    QTimer silence_;
    QProcess process_;
};

}  // namespace quarn
