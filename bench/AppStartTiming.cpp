// timing_AppStart: how fast quarn-app puts up its tray item, what it costs
// while idle, with no index and with a large one, and how long one settings
// write takes.
//
// Runs inside the desktop runner's session, which gives the X server, the bus,
// the tray host and the fake status-notifier watcher:
//   tests/desktop/desktop-run.sh --timeout 1800 -- build/default/bench/timing_AppStart
//       [--starts N] [--idle S] [--files F] [--chunks C]
// Figures:
//   - start to tray item, N starts (default 20) with a warm page cache, p50 and
//     p95: until the icon window is embedded in trayer (polled with xwininfo,
//     so a few milliseconds coarse), and until the item has registered with
//     the status-notifier watcher (polled in the watcher's log);
//   - with no settings, so with the first-run window up: the resident set
//     after 10 s; CPU time and voluntary context switches of its threads over
//     S seconds (default 120);
//   - onboarding done, with the generated index of the search timings (F
//     files, default 10,000, of C chunks each, default 20): the resident set
//     (VmRSS), its peak (VmHWM) and its anonymous and file-backed parts once
//     the menu shows the index's counts (the search service has opened and
//     warmed the index), at the first open (the vectors read from their rows,
//     their snapshot written) and at the next start (from the snapshot); for
//     that start also after 10 s and S seconds idle, with the idle CPU and
//     switches, and after a few searches typed into the panel (shown with the
//     Toggle call, typed with xdotool, each awaited in the service's
//     QUARN_DEBUG_SEARCH line);
//   - one settings write (temporary file, fsync, rename, folder fsync), ms.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "AppLaunch.hpp"
#include "GeneratedIndex.hpp"
#include "Platform/Defaults/SettingsFile.hpp"
#include "QuarnApp/AppSettings.hpp"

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

// The voluntary context switches of each thread of `pid`, by thread id.
std::map<QString, long> voluntarySwitches(qint64 pid) {
    std::map<QString, long> switches;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        switches[task] = statusField((tasks + '/' + task + "/status").toStdString(), "voluntary_ctxt_switches");
    return switches;
}

// The switches of the threads alive in `after` since `before` (all of them
// for a thread started since). A thread that ended meanwhile is left out, so
// that it cannot take its earlier switches off the sum.
long switchesSince(const std::map<QString, long>& before, const std::map<QString, long>& after) {
    long total = 0;
    for (const auto& [task, count] : after) {
        const auto earlier = before.find(task);
        total += count - (earlier == before.end() ? 0 : earlier->second);
    }
    return total;
}

double megabytes(long kilobytes) { return double(kilobytes) / 1024.0; }

// The resident set of `pid`, its peak and its anonymous and file-backed parts.
void printMemory(qint64 pid, const std::string& when) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    std::printf("%-44s %7.1f MB (peak %.1f MB; anonymous %.1f MB, file %.1f MB)\n", when.c_str(),
                megabytes(statusField(status, "VmRSS")), megabytes(statusField(status, "VmHWM")),
                megabytes(statusField(status, "RssAnon")), megabytes(statusField(status, "RssFile")));
}

// CPU time and voluntary context switches of `pid` over `idleSeconds`.
void idleCost(qint64 pid, int idleSeconds) {
    const double cpuBefore = cpuSeconds(pid);
    const std::map<QString, long> switchesBefore = voluntarySwitches(pid);
    QThread::sleep(unsigned(idleSeconds));
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const long switches = switchesSince(switchesBefore, voluntarySwitches(pid));
    std::printf("%-44s %7.3f %% of one core (%.2f s CPU over %d s)\n", "  idle CPU",
                100.0 * cpu / idleSeconds, cpu, idleSeconds);
    std::printf("%-44s %7ld (%.2f per second)\n", "  idle voluntary context switches", switches,
                double(switches) / idleSeconds);
}

// With no settings the first-run window is up all along.
void idleFigures(int idleSeconds) {
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(appPath(), {});
    waitUntil(appNameOwned);
    QThread::sleep(10);
    std::printf("no settings, so the first-run window is up:\n");
    printMemory(app.processId(), "  resident set after 10 s");
    idleCost(app.processId(), idleSeconds);
    stop(app);
    waitUntil([] { return !appNameOwned(); });
}

// A user who has been through onboarding, with `index` moved in as the
// index database.
QProcessEnvironment indexedHome(const QTemporaryDir& home, const GeneratedIndex& index) {
    QProcessEnvironment environment = freshHome(home);
    quarn::SettingsFile(home.filePath(".config/Quarn/settings.json").toStdString())
        .set(quarn::AppSettings::kOnboardingCompleted, true);
    const std::filesystem::path database = home.filePath(".local/share/Quarn/m0.sqlite").toStdString();
    std::filesystem::create_directories(database.parent_path());
    std::filesystem::rename(index.path, database);
    environment.insert("QUARN_DEBUG_SEARCH", "1");
    return environment;
}

// Starts quarn-app in `environment` and waits until the menu shows the
// index's counts: the search service has then opened and warmed the index.
// `menuLog` is the fake watcher's log, which holds every menu layout.
bool startUntilOpened(QProcess& app, const QProcessEnvironment& environment, const QString& menuLog) {
    QFile log(menuLog);
    const qint64 logged = log.open(QIODevice::ReadOnly) ? log.size() : 0;
    app.setProcessEnvironment(environment);
    app.start(appPath(), {});
    const bool opened = waitUntil([&] {
        log.seek(logged);
        return log.readAll().contains(" chunks");
    });
    if (!opened) std::fprintf(stderr, "the menu did not show the index's counts within two minutes\n");
    return opened;
}

void stopAndWait(QProcess& app) {
    stop(app);
    waitUntil([] { return !appNameOwned(); });
}

bool xdotool(const QStringList& arguments) { return QProcess::execute("xdotool", arguments) == 0; }

// Shows the panel and types each query into it, waiting for the service's
// line of each before clearing the field; gives the queries answered.
int typeSearches(QProcess& app, const std::vector<std::string>& queries) {
    QDBusInterface instance(QString::fromLatin1(quarn::SingleInstance::kServiceName),
                            QString::fromLatin1(quarn::SingleInstance::kObjectPath),
                            QString::fromLatin1(quarn::SingleInstance::kInterface));
    instance.call("Toggle");
    // The panel has the keyboard once its window (the only one named
    // "Quarn") is mapped and focused.
    if (!waitUntil([] { return output("xdotool", {"getwindowfocus", "getwindowname"}).trimmed() == "Quarn"; }, 30'000))
        return 0;
    QByteArray errors;
    int answered = 0;
    for (const std::string& query : queries) {
        const QByteArray line = "SEARCH \"" + QByteArray::fromStdString(query) + "\" -> ";
        if (!xdotool({"type", "--delay", "40", QString::fromStdString(query)})) break;
        if (!waitUntil([&] { return (errors += app.readAllStandardError()).contains(line); })) break;
        ++answered;
        xdotool({"key", "--delay", "40", "ctrl+a", "BackSpace"});
    }
    return answered;
}

// The resident set with the generated index of `files` files of `chunks`
// chunks each: at the first open, which reads the vector rows and writes the
// snapshot, and at a start with the snapshot: after start, after 10 s and
// `idleSeconds` idle, and after a few searches.
void indexedFigures(int files, int chunks, int idleSeconds, const QString& menuLog) {
    const GeneratedIndex index = generateIndex("quarn-app-start-timing", files, chunks);
    const QTemporaryDir home;
    const QProcessEnvironment environment = indexedHome(home, index);
    std::filesystem::remove_all(index.folder);
    std::printf("onboarding done, with that index (resident set):\n");
    {
        QProcess app;
        if (startUntilOpened(app, environment, menuLog))
            printMemory(app.processId(), "  first open, after start");
        stopAndWait(app);
    }
    QProcess app;
    if (!startUntilOpened(app, environment, menuLog)) return stopAndWait(app);
    const qint64 pid = app.processId();
    printMemory(pid, "  next start, after start");
    QThread::sleep(10);
    idleCost(pid, idleSeconds);
    printMemory(pid, "  after 10 s and the idle time");
    std::vector<std::string> typed;
    for (const std::string& query : index.queries)
        if (query.find(':') == std::string::npos && typed.size() < 8) typed.push_back(query);
    const int answered = typeSearches(app, typed);
    printMemory(pid, "  after " + std::to_string(answered) + " searches in the panel");
    stopAndWait(app);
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
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, in a long run
    int starts = 20;
    int idleSeconds = 120;
    int files = 10'000;
    int chunks = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--starts") starts = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--idle") idleSeconds = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--files") files = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--chunks") chunks = std::atoi(argv[i + 1]);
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
        indexedFigures(files, chunks, idleSeconds, log);
        stop(watcher);
    }
    return 0;
}
