// The desktop integration runner (tests/desktop/desktop-run.sh), run here as
// a child process with small shell programs in its session.
#include <signal.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

const QString runner = QUARN_SOURCE_DIR "/tests/desktop/desktop-run.sh";

// The double dash ends the runner's own options. The script travels as a single argument to sh -c,
// with no shell in between, so it needs no extra quoting.
void startRunner(QProcess& process, const QStringList& runnerArguments, const QString& script) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUARN_DESKTOP_FAKE", QUARN_BINARY_DIR "/tests/quarn_desktop_fake");
    process.setProcessEnvironment(environment);
    process.start(runner, runnerArguments + QStringList{"--", "sh", "-c", script});
}

struct SessionRun {
    // Stays -1 when the runner hangs or dies from a signal, a value no real exit code can have.
    int status = -1;
    QStringList lines;  // the program's standard output
    QString errors;
};

SessionRun runInSession(const QStringList& runnerArguments, const QString& script) {
    QProcess process;
    startRunner(process, runnerArguments, script);
    SessionRun run;
    // Also false when the runner could not be started at all. The second wait, after kill(),
    // collects the ended process before the QProcess is destroyed.
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "the runner did not finish";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Signal 0 delivers nothing and only tests whether the process can be reached. A refusal for lack
// of permission still means that it exists, so only ESRCH counts as gone. The check for a positive
// number matters because kill() takes zero and negative values as process groups, and text that is
// no number converts to zero.
bool processExists(qint64 pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH); }

TEST(SessionRunner, GivesAPrivateSessionAndRemovesItAfterwards) {
    // Prints seven lines, which are checked by position below. The shell's parent is the time
    // keeper and that one's parent is the runner, hence the step through ps. The unquoted echo
    // joins the runner's child process ids into one line. Exit code 7 shows that the program's own
    // status is passed on.
    const SessionRun run = runInSession({}, R"(
        stat -c %a "$QUARN_DESKTOP_DIR"
        echo "$QUARN_DESKTOP_DIR"
        xdotool getdisplaygeometry
        runner=$(ps -o ppid= -p "$PPID" | tr -d " ")
        echo $(ps -o pid= --ppid "$runner")
        test "$XDG_RUNTIME_DIR" = "$QUARN_DESKTOP_DIR" && echo runtime
        case "$HOME" in "$QUARN_DESKTOP_DIR"/*) echo home ;; esac
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListActivatableNames \
          | grep -c 'string "org\.freedesktop\.Notifications"'
        exit 7)");
    ASSERT_EQ(run.status, 7) << run.errors.toStdString();
    ASSERT_EQ(run.lines.size(), 7) << run.lines.join('|').toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.lines[0], "700");
    EXPECT_FALSE(QFileInfo::exists(run.lines[1])) << "the session folder stays";
    EXPECT_EQ(run.lines[2], "1920 1080");
    // The runner's children: the bus, the X server and the program's time keeper.
    const QStringList started = run.lines[3].split(' ', Qt::SkipEmptyParts);
    EXPECT_EQ(started.size(), 3) << run.lines[3].toStdString();
    // Looked up after the runner has ended, when none of its helpers may be left.
    for (const QString& pid : started) EXPECT_FALSE(processExists(pid.toLongLong())) << pid.toStdString() << " lives on";
    EXPECT_EQ(run.lines[4], "runtime");
    EXPECT_EQ(run.lines[5], "home");
    EXPECT_EQ(run.lines[6], "0") << "the session bus activates the desktop's own services";
}

TEST(SessionRunner, RunsInParallelOnDisplaysAndBusesOfTheirOwn) {
    // Both sessions must be alive at the same time, or the second could simply reuse a display
    // number the first had given up. The file "go" in this folder releases them, and 1200 rounds
    // of 0.1 s let a program give up after about two minutes.
    QTemporaryDir barrier;
    ASSERT_TRUE(barrier.isValid());
    // Each program says where it runs, then waits for the other to have said so.
    const QString script = QString(R"(
        echo "$DISPLAY $DBUS_SESSION_BUS_ADDRESS"
        i=0; while [ ! -e '%1/go' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done)")
                               .arg(barrier.path());
    QProcess first, second;
    startRunner(first, {}, script);
    startRunner(second, {}, script);
    QString firstPlace, secondPlace;
    EXPECT_TRUE(test::waitUntil([&] {
        // canReadLine() holds back until a whole line has arrived, so a partly received address is
        // not taken.
        if (firstPlace.isEmpty() && first.canReadLine()) firstPlace = QString::fromUtf8(first.readLine());
        if (secondPlace.isEmpty() && second.canReadLine()) secondPlace = QString::fromUtf8(second.readLine());
        return !firstPlace.isEmpty() && !secondPlace.isEmpty();
    }));
    // Created even if the wait above failed, so that the programs end soon and do not use up their
    // two minutes.
    QFile(barrier.filePath("go")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(first.waitForFinished(120'000));
    EXPECT_TRUE(second.waitForFinished(120'000));
    const QStringList one = firstPlace.split(' '), other = secondPlace.split(' ');
    // Display and bus address are divided by one space, so two parts mean that both were set and
    // printed.
    ASSERT_EQ(one.size(), 2);
    ASSERT_EQ(other.size(), 2);
    EXPECT_NE(one[0], other[0]) << "one display for both";
    EXPECT_NE(one[1], other[1]) << "one bus for both";
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);
}

TEST(SessionRunner, EndsAProgramThatRunsOutOfTimeWithWhatItStarted) {
    // The shell puts a long sleep in the background, prints its process id and waits, so the limit
    // of 3 s strikes while the program has a child of its own.
    const SessionRun run = runInSession({"--timeout", "3"}, "sleep 600 & echo $!; wait");
    // The same status that the timeout command gives when time runs out.
    EXPECT_EQ(run.status, 124);
    ASSERT_EQ(run.lines.size(), 1);
    const qint64 child = run.lines[0].toLongLong();
    // The child may take a moment longer to disappear than the runner, so it gets up to 30 s.
    EXPECT_TRUE(test::waitUntil([&] { return !processExists(child); }, 30'000)) << "the program's child lives on";
    EXPECT_TRUE(run.errors.contains("did not finish within 3 s")) << run.errors.toStdString();
}

TEST(SessionRunner, StartsTheTrayHostAndTheFakesAskedForBeforeTheProgram) {
    // Each --fake value is one string that holds the service's name and its arguments. The script
    // polls for the tray host only; the fakes are called straight away, as they must be ready
    // before the program starts. The last grep finds the script's own GetCapabilities call in the
    // fake's log.
    const SessionRun run = runInSession(
        {"--tray", "--fake", "notifications --markup", "--fake", "portal --setting org.gnome.desktop.interface "
                                                                 "enable-animations b:false"},
        R"(
        i=0; until xdotool search --class trayer >/dev/null || [ $i -gt 1200 ]; do sleep 0.1; i=$((i+1)); done
        xdotool search --class trayer >/dev/null && echo tray
        dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
          org.freedesktop.Notifications.GetCapabilities | grep -c body-markup
        dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
          org.freedesktop.portal.Settings.ReadOne string:org.gnome.desktop.interface string:enable-animations \
          | grep -c 'boolean false'
        grep -c GetCapabilities "$QUARN_DESKTOP_DIR/notifications.log")");
    // The script ends with grep -c, which succeeds only if it found a match, so status 0 already
    // depends on that log entry.
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(run.lines, (QStringList{"tray", "1", "1", "1"})) << run.errors.toStdString();
}

TEST(SessionRunner, ReportsASessionThatCannotStart) {
    const SessionRun run = runInSession({"--fake", "no-such-service"}, "echo ran");
    // A status apart from the 124 for a timeout. The empty output below shows that the program was
    // not run at all, since it would have printed "ran".
    EXPECT_EQ(run.status, 125);
    EXPECT_TRUE(run.lines.isEmpty());
    EXPECT_TRUE(run.errors.contains("did not start")) << run.errors.toStdString();
}

}  // namespace
}  // namespace quarn
