// The application's self-check as CI runs it: quarn-app of this build, in the
// self-check mode, inside the desktop session (its own X server, D-Bus session
// with the fake notification server, trayer as the tray host, the pointer away
// from where the panel, the preview and the tray appear), against a fresh copy
// of the fixture index (quarn_selfcheck_index). The driver below reads the
// lines as they arrive, ends a run that stops talking, and judges the output
// (SelfCheckVerdict). Registered as the SelfCheck.* entries, each run alone.
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>

#include "AppHome.hpp"
#include "SelfCheckVerdict.hpp"
#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::SelfCheckExpectation;
using test::SelfCheckOutput;

// Liveness bounds, generous: a loaded two-core machine may take minutes to
// start the sanitized application, and a slow start is not a fault.
constexpr qint64 kFirstLineLimitMs = 300'000;
constexpr qint64 kSilenceLimitMs = 150'000;

using test::AppHome;
using test::kFixtureIndex;

// Whether a run keeps folder watching and the caption loop on, as a user's
// application does, or saves their time.
enum class Loops { on, off };

// The environment of a self-check run, with `query` as its query when given.
QProcessEnvironment selfCheckEnvironment(const AppHome& home, Loops loops, const std::optional<QString>& query) {
    QProcessEnvironment environment = loops == Loops::on ? home.environmentWithLoops() : home.environment();
    environment.insert("QUARN_SELFTEST", "");
    if (query) environment.insert("QUARN_SELFTEST_QUERY", *query);
    return environment;
}

// Collects standard error line by line with each line's arrival time.
class LineReader {
public:
    void take(const QByteArray& bytes, qint64 atMs) {
        pending_ += bytes;
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            output.lines.push_back({atMs, QString::fromUtf8(pending_.left(end))});
            if (test::selfCheckLabel(output.lines.back().text).size() > 0) sawCheck = true;
            lastLineMs = atMs;
            pending_.remove(0, end + 1);
        }
    }
    void finish(qint64 atMs) {
        if (!pending_.isEmpty()) take("\n", atMs);
    }

    SelfCheckOutput output;
    bool sawCheck = false;
    qint64 lastLineMs = 0;

private:
    QByteArray pending_;
};

// Ends the timeout and the application with it: timeout runs in a process
// group of its own, whose id is its process id.
void endGroup(QProcess& process) {
    if (process.processId() > 0) ::kill(-pid_t(process.processId()), SIGKILL);
    process.waitForFinished(30'000);
}

SelfCheckOutput runApplication(const QProcessEnvironment& environment) {
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start("timeout", {"--kill-after=15", "600", QStringLiteral(QUARN_BINARY_DIR "/bin/quarn-app")});
    QElapsedTimer clock;
    clock.start();
    LineReader reader;
    std::optional<SelfCheckOutput::Ending> stopped;
    while (!app.waitForFinished(100)) {
        reader.take(app.readAllStandardError(), clock.elapsed());
        if (!reader.sawCheck && clock.elapsed() > kFirstLineLimitMs) stopped = SelfCheckOutput::Ending::NeverStarted;
        else if (reader.sawCheck && clock.elapsed() - reader.lastLineMs > kSilenceLimitMs)
            stopped = SelfCheckOutput::Ending::Stalled;
        if (stopped) {
            endGroup(app);
            break;
        }
    }
    reader.take(app.readAllStandardError(), clock.elapsed());
    reader.finish(clock.elapsed());
    SelfCheckOutput output = std::move(reader.output);
    if (stopped) output.ending = *stopped;
    else if (app.exitStatus() == QProcess::CrashExit) output.ending = SelfCheckOutput::Ending::Signalled;
    else if (app.exitCode() == 124 || app.exitCode() == 137) output.ending = SelfCheckOutput::Ending::TimedOut;
    output.status = app.exitCode();
    return output;
}

// Runs the self-check once and judges it; the figures always, and on failure
// the FAIL lines first, then the whole of standard error. Standard error is
// also kept as selfcheck/<log>.log in the build folder.
void runAndJudge(SelfCheckExpectation expectation, Loops loops, const std::optional<QString>& query,
                 const char* log) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    ASSERT_TRUE(fs::is_regular_file(kFixtureIndex)) << kFixtureIndex << " is missing: run quarn_selfcheck_index";
    test::FakeDesktopService notifications("notifications");
    ASSERT_TRUE(notifications.running());
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "60", "1000"}), 0);
    const AppHome home;

    const SelfCheckOutput output = runApplication(selfCheckEnvironment(home, loops, query));
    QStringList all;
    for (const auto& line : output.lines) all.append(line.text);
    QFile file(QStringLiteral(QUARN_BINARY_DIR "/selfcheck/%1.log").arg(log));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(all.join('\n').toUtf8() + '\n');

    const QString shownQuery = query.value_or("student feedback");
    std::cout << test::selfCheckFigures(output, shownQuery).toStdString() << std::endl;
    const test::SelfCheckVerdict verdict = test::judgeSelfCheck(output, expectation, shownQuery);
    EXPECT_TRUE(verdict.passed) << verdict.reasons.join('\n').toStdString() << "\n--- FAIL lines\n"
                                << verdict.failLines.join('\n').toStdString() << "\n--- standard error\n"
                                << all.join('\n').toStdString();
}

TEST(SelfCheckRun, PassesEveryCheck) {
    runAndJudge(SelfCheckExpectation::EveryCheckPasses, Loops::on, std::nullopt, "run");
}

// Without the loops: what this run adds is the empty answer, which the loops
// cannot change, and the first run has them on already.
TEST(SelfCheckRun, EndsWithItsSummaryWhenNothingMatches) {
    runAndJudge(SelfCheckExpectation::NoResults, Loops::off, QStringLiteral("zqxjv wplkf"), "no-results");
}

}  // namespace
}  // namespace quarn
