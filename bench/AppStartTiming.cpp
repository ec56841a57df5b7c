// timing_AppStart: how fast quarn-app puts up its tray item, what it costs
// while idle, and how long one settings write takes.
//
// Runs inside the desktop runner's session, which gives the X server, the bus,
// the tray host and the fake status-notifier watcher:
//   tests/desktop/desktop-run.sh --timeout 900 -- build/default/bench/timing_AppStart [--starts N] [--idle S]
// Figures:
//   - start to tray item, N starts (default 20) with a warm page cache, p50 and
//     p95: until the icon window is embedded in trayer (polled with xwininfo,
//     so a few milliseconds coarse), and until the item has registered with
//     the status-notifier watcher (polled in the watcher's log);
//   - the resident set after 10 s idle; CPU time and voluntary context
//     switches of all threads over S seconds idle (default 120);
//   - one settings write (temporary file, fsync, rename, folder fsync), ms.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "AppLaunch.hpp"
#include "Platform/Defaults/SettingsFile.hpp"

namespace {

using namespace quarn::bench;

QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30'000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

long statusField(const std::string& path, const std::string& field) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// User plus system CPU time of the process, in seconds.
double cpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    std::size_t start = stat.rfind(')') + 2;
    for (std::size_t end; (end = stat.find(' ', start)) != std::string::npos; start = end + 1)
        fields.push_back(stat.substr(start, end - start));
    // After the command: state is field 3, utime 14 and stime 15.
    return double(std::stol(fields[11]) + std::stol(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}

long voluntarySwitches(qint64 pid) {
    long total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        total += statusField((tasks + '/' + task + "/status").toStdString(), "voluntary_ctxt_switches");
    return total;
}

void idleFigures(int idleSeconds) {
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(appPath(), {});
    waitUntil(appNameOwned);
    QThread::sleep(10);
    const qint64 pid = app.processId();
    std::printf("%-44s %7.1f MB\n", "resident set after 10 s idle",
                double(statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS")) / 1024.0);
    const double cpuBefore = cpuSeconds(pid);
    const long switchesBefore = voluntarySwitches(pid);
    QThread::sleep(unsigned(idleSeconds));
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const long switches = voluntarySwitches(pid) - switchesBefore;
    std::printf("%-44s %7.3f %% of one core (%.2f s CPU over %d s)\n", "idle CPU", 100.0 * cpu / idleSeconds, cpu,
                idleSeconds);
    std::printf("%-44s %7ld (%.2f per second)\n", "idle voluntary context switches", switches,
                double(switches) / idleSeconds);
    stop(app);
    waitUntil([] { return !appNameOwned(); });
}

void settingsWrite() {
    QTemporaryDir folder;
    quarn::SettingsFile store(folder.filePath("Quarn/settings.json").toStdString());
    for (const char* key : {"Index.watchFiles", "Setup.describeImages", "Onboarding.completed"}) store.set(key, true);
    store.set("Editor.code", std::string("cursor"));
    const int writes = 200;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < writes; ++i) store.set("Index.watchFiles", i % 2 == 0);
    std::printf("%-44s %7.2f ms per write (%d writes)\n", "settings write (temp file, fsync, rename)",
                double(clock.nsecsElapsed()) / 1e6 / writes, writes);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int starts = 20;
    int idleSeconds = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--starts") starts = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--idle") idleSeconds = std::atoi(argv[i + 1]);
    }
    if (qEnvironmentVariableIsEmpty("QUARN_DESKTOP_RUNNER") || !QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "timing_AppStart: run it inside tests/desktop/desktop-run.sh\n");
        return 2;
    }
    settingsWrite();

    // XEmbed: trayer as the tray host; the icon counts once it sits in trayer's tree.
    {
        QProcess host;
        host.start(qEnvironmentVariable("QUARN_DESKTOP_RUNNER"), {"tray-host"});
        waitUntil([] { return !output("xdotool", {"search", "--class", "trayer"}).isEmpty(); });
        // The tray's windows are looked up on every poll: trayer makes more
        // than one, not all at once.
        const auto embedded = [] {
            const QStringList windows = output("xdotool", {"search", "--class", "trayer"}).split('\n', Qt::SkipEmptyParts);
            return std::any_of(windows.begin(), windows.end(), [](const QString& window) {
                return output("xwininfo", {"-tree", "-id", window}).contains("(\"quarn-app\" \"Quarn\")");
            });
        };
        startTimes(1, embedded);  // warms the page cache
        report("start to icon embedded in trayer", startTimes(starts, embedded));
        idleFigures(idleSeconds);
        stop(host);
    }
    // StatusNotifierItem: the fake watcher logs each registration.
    {
        const QString log = QDir(qEnvironmentVariable("QUARN_DESKTOP_DIR")).filePath("timing-watcher.log");
        QProcess watcher;
        watcher.start(qEnvironmentVariable("QUARN_DESKTOP_FAKE"), {"watcher", "--log", log});
        waitUntil([&] { return watcher.canReadLine(); });
        const auto registrations = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count("RegisterStatusNotifierItem") : 0;
        };
        qsizetype seen = 0;
        const auto registered = [&] {
            if (registrations() <= seen) return false;
            seen = registrations();
            return true;
        };
        report("start to item registered with the watcher", startTimes(starts, registered));
        stop(watcher);
    }
    return 0;
}
