// quarn-app as a process: its start without a desktop, and, inside the
// desktop runner's session (the Desktop suites), its single instance and its
// tray item under both tray protocols.
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <optional>

#include "QuarnApp/Shell/CommandLine.hpp"
#include "QuarnApp/Shell/SingleInstance.hpp"
#include "desktop/DesktopSession.hpp"
#include "../Onboarding/StageImages.hpp"

namespace quarn {
namespace {

using test::FakeDesktopService;
using test::TrayHost;
using test::waitUntil;

const QString kServiceName = QString::fromLatin1(SingleInstance::kServiceName);

QProcessEnvironment appEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LSAN_OPTIONS", "suppressions=" QUARN_LSAN_SUPPRESSIONS);
    return environment;
}

struct Ending {
    int status = -1;
    QString errors;
};

// Runs quarn-app with `arguments` to its end (at most two minutes).
Ending runApp(const QStringList& arguments, const QProcessEnvironment& environment = appEnvironment()) {
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(QUARN_BINARY_DIR "/bin/quarn-app"), arguments);
    const bool ended = app.waitForFinished(120'000);
    Ending ending{ended && app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1,
                  QString::fromUtf8(app.readAllStandardError())};
    if (!ended) app.kill(), app.waitForFinished();
    return ending;
}

TEST(AppProcess, StartsOnlyWithAGraphicalSessionAndAnswersItsOptionsWithoutOne) {
    QProcessEnvironment bare = appEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) bare.remove(name);
    struct Row {
        QStringList arguments;
        int status;
        QString errors;
    };
    const std::vector<Row> rows{
        {{}, 1, "quarn-app: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
        {{"--toggle"}, 1, "quarn-app: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
        {{"--version"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"--frobnicate"}, 2, QString::fromLatin1(CommandLine::kUsage)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        // It ends by itself, never reaching Qt, which would wait for a display
        // (status -1 here) or abort.
        const Ending ending = runApp(row.arguments, bare);
        EXPECT_EQ(ending.status, row.status);
        EXPECT_EQ(ending.errors, row.errors);
    }
}

// A quarn-app that runs until the test ends it.
class RunningApp {
public:
    explicit RunningApp(const QStringList& arguments = {},
                        const QProcessEnvironment& environment = appEnvironment()) {
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(QUARN_BINARY_DIR "/bin/quarn-app"), arguments);
        EXPECT_TRUE(process_.waitForStarted(120'000));
    }
    ~RunningApp() { kill(); }

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    QString errors() { return errors_ += QString::fromUtf8(process_.readAllStandardError()); }
    QProcess& process() { return process_; }

    // Whether this process owns the instance's bus name.
    bool ownsTheName() const {
        const auto owner = QDBusConnection::sessionBus().interface()->servicePid(kServiceName);
        return owner.isValid() && qint64(owner.value()) == pid();
    }

    // Ends it as a crash would, and waits until the bus (if any) has noticed.
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(pid()), SIGKILL);
        process_.waitForFinished(120'000);
        EXPECT_TRUE(waitUntil([] { return !test::busNameHasOwner(kServiceName); }));
    }

private:
    QProcess process_;
    QString errors_;
};

TEST(AppProcess, WithoutASessionBusALockKeepsASecondInstanceOutUntilTheFirstDies) {
    QProcessEnvironment noBus = appEnvironment();
    noBus.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarn-test-bus");
    noBus.insert("QT_QPA_PLATFORM", "offscreen");
    const auto started = [](RunningApp& app) {
        // It says there is no tray once it has become the instance.
        return waitUntil([&] { return app.errors().contains("no system tray") || !app.running(); }) && app.running();
    };
    RunningApp first({}, noBus);
    ASSERT_TRUE(started(first)) << first.errors().toStdString();
    const Ending second = runApp({}, noBus);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors, "Quarn is already running\n");
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/io.quarn.Quarn.lock"));

    first.kill();
    RunningApp next({}, noBus);
    EXPECT_TRUE(started(next)) << next.errors().toStdString();
}

// The output of `program` with `arguments`, lines split; empty when it fails.
QList<QByteArray> outputLines(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000)) return {};
    QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// The id of quarn-app's icon window embedded in the tray host's window; none
// while it is not embedded.
std::optional<QString> trayIconWindow() {
    for (const QByteArray& window : outputLines("xdotool", {"search", "--class", "trayer"})) {
        for (const QByteArray& line : outputLines("xwininfo", {"-tree", "-id", QString::fromLatin1(window)})) {
            if (!line.contains("(\"quarn-app\" \"Quarn\")")) continue;
            return QString::fromLatin1(line.trimmed().split(' ').first());
        }
    }
    return std::nullopt;
}

bool embeddedInTrayer() { return trayIconWindow().has_value(); }

// The visible windows called "Quarn": the search panel among them once it shows.
QList<QByteArray> visiblePanels() { return outputLines("xdotool", {"search", "--onlyvisible", "--name", "^Quarn$"}); }

TEST(DesktopAppInstance, ALaterStartReachesTheFirstAndACrashedFirstNeverBlocksTheNext) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    QProcess monitor;
    monitor.start("dbus-monitor", {"--session", "type='method_call',interface='io.quarn.Quarn'"});
    ASSERT_TRUE(monitor.waitForStarted(120'000));

    RunningApp first;
    ASSERT_TRUE(waitUntil([&] { return first.ownsTheName(); })) << first.errors().toStdString();
    const Ending second = runApp({});
    EXPECT_EQ(second.status, 0) << second.errors.toStdString();
    const Ending toggle = runApp({"--toggle"});
    EXPECT_EQ(toggle.status, 0) << toggle.errors.toStdString();
    EXPECT_TRUE(first.running());
    QByteArray calls;
    EXPECT_TRUE(waitUntil([&] {
        calls += monitor.readAllStandardOutput();
        return calls.contains("member=Activate") && calls.contains("member=Toggle");
    })) << calls.toStdString();
    EXPECT_LT(calls.indexOf("member=Activate"), calls.indexOf("member=Toggle"));

    // D-Bus checks the signature: no method takes arguments.
    auto withArgument = QDBusMessage::createMethodCall(kServiceName, SingleInstance::kObjectPath,
                                                       SingleInstance::kInterface, "Activate");
    withArgument << QStringLiteral("/etc/passwd");
    const QDBusMessage refused = QDBusConnection::sessionBus().call(withArgument, QDBus::Block, 120'000);
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    EXPECT_TRUE(first.running());

    first.kill();
    RunningApp next;
    EXPECT_TRUE(waitUntil([&] { return next.ownsTheName(); })) << next.errors().toStdString();
    next.kill();
    // --toggle with no instance running starts one.
    RunningApp toggled({"--toggle"});
    EXPECT_TRUE(waitUntil([&] { return toggled.ownsTheName(); })) << toggled.errors().toStdString();
    monitor.kill();
    monitor.waitForFinished();
}

TEST(DesktopAppTray, TheItemIsEmbeddedInTheTrayHost) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    TrayHost host;
    ASSERT_TRUE(host.running());
    RunningApp app;
    EXPECT_TRUE(waitUntil(embeddedInTrayer)) << app.errors().toStdString();
    EXPECT_FALSE(app.errors().contains("no system tray")) << app.errors().toStdString();
}

TEST(DesktopAppTray, TheItemAppearsWhenTheHostStartsAfterTheApplication) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    RunningApp app;
    ASSERT_TRUE(waitUntil([&] { return app.errors().contains("no system tray"); })) << app.errors().toStdString();
    EXPECT_TRUE(app.running());
    TrayHost host;
    ASSERT_TRUE(host.running());
    EXPECT_TRUE(waitUntil(embeddedInTrayer)) << app.errors().toStdString();
    EXPECT_EQ(app.errors().count("no system tray"), 1);
}

// A picture of the window `id` as the X server shows it; null while it
// cannot be taken.
QImage windowPicture(const QString& id) {
    QProcess import;
    import.start("import", {"-window", id, "png:-"});
    if (!import.waitForFinished(30'000) || import.exitCode() != 0) return {};
    return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The colour most of `picture` has: the tray's, around the glyph.
QColor commonestColour(const QImage& picture) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first);
}

// "The tray icon vanishes on a dark tray": on trayer tinted black every
// pixel of the icon was #000000. On a black and on a white tray the glyph
// keeps a contrast of at least 3:1 with the tray over a good part of the icon.
TEST(DesktopAppTray, TheIconStandsOutOnABlackAndOnAWhiteTray) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    struct Row {
        const char* tint;
        QColor colour;
    };
    for (const Row& row : {Row{"0x000000", QColor(Qt::black)}, Row{"0xffffff", QColor(Qt::white)}}) {
        SCOPED_TRACE(row.tint);
        TrayHost host(QString::fromLatin1(row.tint));
        ASSERT_TRUE(host.running());
        RunningApp app;
        std::optional<QString> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIconWindow()).has_value(); })) << app.errors().toStdString();
        QImage picture;
        QColor background;
        double share = 0;
        // Until the icon is drawn: a glyph covers a tenth of its square and
        // more, its ring included.
        const bool seen = waitUntil([&] {
            picture = windowPicture(*icon);
            if (picture.isNull()) return false;
            background = commonestColour(picture);
            share = test::contrastingShare(picture, background.rgb());
            return share >= 0.06;
        });
        test::keepIfFailed(picture, QString::fromLatin1(row.tint));
        EXPECT_TRUE(seen) << "contrasting share " << share << " of " << picture.width() << "x" << picture.height();
        // The picture is of the tray's colour where no glyph is.
        EXPECT_LT(test::contrastRatio(background.rgb(), row.colour.rgb()), 1.2) << background.name().toStdString();
    }
}

// "Left click on the tray icon does nothing": a left click is the item's
// main action and opens the search panel, under both tray protocols.
TEST(DesktopAppTray, ALeftClickOnTheEmbeddedIconOpensTheSearchPanel) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    TrayHost host;
    ASSERT_TRUE(host.running());
    RunningApp app;
    std::optional<QString> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconWindow()).has_value(); })) << app.errors().toStdString();
    const auto before = visiblePanels().size();
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--window", *icon, "4", "4", "click", "1"}), 0);
    EXPECT_TRUE(waitUntil([&] { return visiblePanels().size() > before; })) << app.errors().toStdString();
}

TEST(DesktopAppTray, TheHostsActivateOpensTheSearchPanel) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    FakeDesktopService watcher("watcher");
    ASSERT_TRUE(watcher.running());
    RunningApp app;
    ASSERT_FALSE(watcher.waitForEntries("RegisterStatusNotifierItem").isEmpty()) << app.errors().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !watcher.entries("item").isEmpty(); }));
    const auto before = visiblePanels().size();
    QDBusMessage activate = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                           "io.quarn.test.Watcher", "ActivateItem");
    activate << QString();
    QDBusConnection::sessionBus().call(activate);
    EXPECT_TRUE(waitUntil([&] { return visiblePanels().size() > before; })) << app.errors().toStdString();
}

// Clicks a menu entry through the fake watcher, as the tray host would.
void clickMenuItem(const QJsonObject& entry) {
    QDBusMessage click = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                        "io.quarn.test.Watcher", "ClickMenuItem");
    click << QString() << entry["id"].toInt();
    QDBusConnection::sessionBus().call(click);
}

// Chooses the entry `label` of the newest menu the fake watcher read, as a
// user would in the tray, until `done` holds. The application rebuilds its
// menu on every change of state, and a rebuilt menu's entries have new ids:
// a click on an entry of a menu replaced meanwhile does nothing, so the same
// entry of the newer menu is chosen then. `done` must follow from the click
// before any menu the click brings about, as the menu is read first.
bool chooseUntil(const FakeDesktopService& watcher, const QString& label, const std::function<bool()>& done) {
    int clicked = -1;
    return waitUntil([&] {
        const auto menus = watcher.entries("menu");
        if (done()) return true;
        if (menus.isEmpty()) return false;
        const QJsonObject entry = test::findMenuEntry(menus.last()["layout"].toObject(), label);
        if (entry.isEmpty() || entry["id"].toInt() == clicked) return false;
        clicked = entry["id"].toInt();
        clickMenuItem(entry);
        return false;
    });
}

// Chooses "Quit Quarn"; the application then ends with status 0.
void expectQuitEndsIt(const FakeDesktopService& watcher, RunningApp& app) {
    ASSERT_TRUE(chooseUntil(watcher, "Quit Quarn", [&] { return !app.running(); }))
        << "still running after " << watcher.entries("ClickMenuItem").size() << " clicks on \"Quit Quarn\"\n"
        << app.errors().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
}

TEST(DesktopAppTray, TheItemRegistersWithTheStatusNotifierWatcherAndItsMenuQuits) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    FakeDesktopService watcher("watcher");
    ASSERT_TRUE(watcher.running());
    RunningApp app;
    ASSERT_FALSE(watcher.waitForEntries("RegisterStatusNotifierItem").isEmpty()) << app.errors().toStdString();
    QJsonObject properties;
    EXPECT_TRUE(waitUntil([&] {
        const auto items = watcher.entries("item");
        if (!items.isEmpty()) properties = items.last()["properties"].toObject();
        return properties["ToolTip"].toArray().size() >= 3;
    }));
    EXPECT_EQ(properties["ToolTip"].toArray()[2].toString(), "Quarn");

    QJsonObject quit;
    ASSERT_TRUE(waitUntil([&] {
        const auto menus = watcher.entries("menu");
        if (!menus.isEmpty()) quit = test::findMenuEntry(menus.last()["layout"].toObject(), "Quit Quarn");
        return !quit.isEmpty();
    })) << "no menu with \"Quit Quarn\" was read";
    // The host draws the menu itself, so no key pressed there reaches the
    // application: the entry offers none.
    EXPECT_FALSE(quit["properties"].toObject().contains("shortcut"));

    expectQuitEndsIt(watcher, app);
}

// The labels of a menu layout's rows, a separator as "-", a disabled row
// in brackets.
QStringList menuRows(const QJsonObject& layout) {
    QStringList rows;
    for (const QJsonValue& child : layout["children"].toArray()) {
        const QJsonObject properties = child.toObject()["properties"].toObject();
        if (properties["type"].toString() == "separator") rows << "-";
        else if (properties.contains("enabled") && !properties["enabled"].toBool())
            rows << "[" + properties["label"].toString() + "]";
        else rows << properties["label"].toString();
    }
    return rows;
}

// Every file below `folder` with its bytes, and every folder, by relative path.
std::map<QString, QByteArray> snapshot(const QString& folder) {
    std::map<QString, QByteArray> contents;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QFile file(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        if (walk.fileInfo().isDir()) contents[relative + "/"] = {};
        else if (file.open(QIODevice::ReadOnly)) contents[relative] = file.readAll();
    }
    return contents;
}

// The rows of the newest menu the fake watcher read, once `done` holds for them.
bool menuReaches(const FakeDesktopService& watcher, const std::function<bool(const QStringList&)>& done,
                 QStringList& rows, QJsonObject& layout) {
    return waitUntil([&] {
        const auto menus = watcher.entries("menu");
        if (menus.isEmpty()) return false;
        layout = menus.last()["layout"].toObject();
        rows = menuRows(layout);
        return done(rows);
    });
}

TEST(DesktopAppTray, ANewUserIndexesAFolderFromTheMenuAndQuitEndsWithStatusZero) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    const QString folder = QDir::homePath() + "/Notes";
    ASSERT_TRUE(QDir().mkpath(folder + "/ideas"));
    const std::map<QString, QByteArray> written{
        {"plan.md", "# Plan\n\nPaint the shed before the autumn rains come.\n"},
        {"ideas/garden.txt", "Plant tulips along the north fence in October.\n"},
        {"ideas/tool.py", "def measure(board):\n    return board.length * 2\n"},
    };
    for (const auto& [relative, bytes] : written) {
        QFile file(folder + "/" + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto before = snapshot(folder);

    FakeDesktopService watcher("watcher");
    FakeDesktopService portal("portal", {"--file-chooser", "--choose", QUrl::fromLocalFile(folder).toString()});
    FakeDesktopService notifications("notifications");
    ASSERT_TRUE(watcher.running() && portal.running() && notifications.running());
    RunningApp app;

    // The menu of an empty index.
    const QStringList empty{"Search…", "-", "[No index yet]", "Index a Folder…", "[Not watching any folder]",
                            "-", "Settings…", "Setup Assistant…", "-", "Quit Quarn"};
    QStringList rows;
    QJsonObject layout;
    EXPECT_TRUE(menuReaches(watcher, [&](const QStringList& seen) { return seen == empty; }, rows, layout))
        << rows.join(" | ").toStdString() << "\n" << app.errors().toStdString();

    // "Index a Folder…" asks the desktop's chooser, which answers with the folder.
    ASSERT_TRUE(chooseUntil(watcher, "Index a Folder…", [&] { return !portal.entries("OpenFile").isEmpty(); }))
        << app.errors().toStdString();
    EXPECT_EQ(portal.entries("OpenFile").size(), 1);

    // The run ends with its notification, and the summary row follows it.
    QJsonObject complete;
    ASSERT_TRUE(waitUntil([&] {
        for (const QJsonObject& call : notifications.entries("Notify"))
            if (call["summary"].toString() == "Indexing complete") complete = call;
        return !complete.isEmpty();
    })) << app.errors().toStdString();
    const QRegularExpressionMatch counts =
        QRegularExpression(QString::fromUtf8("^(\\d+) files · (\\d+) chunks in \\d+s$"))
            .match(complete["body"].toString());
    ASSERT_TRUE(counts.hasMatch()) << complete["body"].toString().toStdString();
    EXPECT_EQ(counts.captured(1), "3");
    const QString summary = QString::fromUtf8("[%1 files · %2 chunks]").arg(counts.captured(1), counts.captured(2));
    EXPECT_TRUE(menuReaches(watcher, [&](const QStringList& seen) { return seen.contains(summary); }, rows, layout))
        << rows.join(" | ").toStdString();

    expectQuitEndsIt(watcher, app);
    // Nothing the application did wrote to the user's files.
    EXPECT_EQ(snapshot(folder), before);
}

}  // namespace
}  // namespace quarn
