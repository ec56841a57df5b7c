// The settings window, offscreen, over the shell's real actions, on a
// generated index of 100,000 files (two chunks each, with their full-text
// rows) under one root and 10 files under a second. The window is open on the
// Folders tab; "Remove" is pressed on the big root, and until the figures show
// the drop a 5 ms main-thread timer records the longest gap between its
// firings. Prints that gap (target: 50 ms at most), the removal's total time,
// a refresh's worker time on the index (and, for comparison, the full
// statistics it no longer reads), show() to the first painted frame the first
// time and again, and a tab switch's main-thread time (target: one frame,
// 16 ms).
//
//   timing_Settings [files]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <string>

#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/SettingsWindow/SettingsController.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "bench/EventLoopWait.hpp"
#include "desktop/FakeFolderChooser.hpp"
#include "desktop/FakeNotifications.hpp"
#include "desktop/FakeStatusItem.hpp"
#include "desktop/FakeWorkspace.hpp"
#include "support/FakeDefaults.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

using namespace quarn;

namespace {

constexpr int kBatch = 5000;

double milliseconds(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

void addFiles(IndexStore& store, const std::string& root, int count) {
    store.addRoot(root);
    for (int first = 0; first < count; first += kBatch) {
        store.db().transaction([&] {
            for (int i = first; i < std::min(count, first + kBatch); ++i) {
                IndexStore::FileUpsert row;
                row.path = root + "/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt";
                row.name = "file" + std::to_string(i) + ".txt";
                row.uttype = "public.plain-text";
                row.size = 1000;
                row.modifiedAt = 1'700'000'000;
                row.quickHash = "hash" + std::to_string(i);
                row.tier = 1;
                const std::int64_t id = store.upsertFile(row);
                store.insertChunk(id, 0, "body", "the first passage of file " + std::to_string(i), "Latn");
                store.insertChunk(id, 1, "body", "a second passage about quarterly figures", "Latn");
            }
        });
    }
}

// Runs the event loop until `done` holds.
void runUntil(const std::function<bool()>& done) {
    quarn::bench::runEventLoopUntil(done, std::chrono::minutes(30));
}

// Counts the paints of one widget.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
    const test::TempDir home;
    test::ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    environment.set("XDG_DATA_HOME", (home.path() / "data").string());
    environment.set("QUARN_DB", (home.path() / "index" / "m0.sqlite").string());
    environment.set("QUARN_NO_CAPTION", "1");
    QApplication application(argc, argv);

    const std::string path = QFile::encodeName(SearchService::defaultPath()).toStdString();
    QElapsedTimer clock;
    clock.start();
    {
        IndexStore store(path);
        addFiles(store, "/bench/big", files);
        addFiles(store, "/bench/small", 10);
    }
    std::printf("generated %d + 10 files, 2 chunks each: %.0f ms\n", files, milliseconds(clock));

    // A refresh's worker reading, and the full statistics for comparison, each
    // three times after a warming read: the fastest and the slowest.
    const auto time = [&path](const std::function<void(IndexStore&)>& read) {
        double fastest = 1e12;
        double slowest = 0;
        for (int round = 0; round < 4; ++round) {
            QElapsedTimer watch;
            watch.start();
            IndexStore store(path);
            read(store);
            if (round == 0) continue;
            fastest = std::min(fastest, milliseconds(watch));
            slowest = std::max(slowest, milliseconds(watch));
        }
        return std::pair(fastest, slowest);
    };
    const auto reading = time([](IndexStore& store) {
        static_cast<void>(SettingsModel::StoreReads::defaultRoots(store));
        static_cast<void>(SettingsModel::StoreReads::defaultTotals(store));
        static_cast<void>(SettingsModel::StoreReads::defaultCaptionCounts(store));
    });
    const auto totals = time([](IndexStore& store) { static_cast<void>(SettingsModel::StoreReads::defaultTotals(store)); });
    const auto stats = time([](IndexStore& store) { static_cast<void>(store.stats()); });
    std::printf("refresh, worker reading (open, roots, totals, caption counts): %.1f-%.1f ms\n", reading.first,
                reading.second);
    std::printf("  of it the two totals: %.1f-%.1f ms (the thirteen statistics queries instead: %.1f-%.1f ms)\n",
                totals.first, totals.second, stats.first, stats.second);

    test::FakeDefaults settings;
    settings.set(AppSettings::kOnboardingCompleted, true);
    settings.set(AppSettings::kWatchFiles, false);
    AppDelegate::Services services;
    services.statusItem = std::make_unique<test::FakeStatusItem>(true);
    services.notifications = std::make_unique<test::FakeNotifications>();
    services.folderChooser = std::make_unique<test::FakeFolderChooser>();
    services.workspace = std::make_unique<test::FakeWorkspace>();
    services.settings = &settings;
    AppDelegate::Engine engine = AppDelegate::defaultEngine();
    engine.preload = [] {};
    engine.startDeveloperMode = [](AppDelegate::DeveloperMode, QString) {};
    AppDelegate delegate(std::move(services), engine);
    delegate.applicationDidFinishLaunching();

    // show() to the first painted frame, the window built.
    clock.restart();
    delegate.showSettings();
    SettingsController& controller = *delegate.settings();
    PaintWatch paints(*controller.view());
    runUntil([&] { return paints.paints > 0; });
    std::printf("show() to first paint, first time: %.1f ms\n", milliseconds(clock));
    SettingsModel& model = controller.model();
    runUntil([&] { return model.files() == files + 10; });

    // A tab switch: the rebuild and one synchronous paint.
    double longestSwitch = 0;
    double switches = 0;
    int count = 0;
    for (int round = 0; round < 5; ++round) {
        for (SettingsModel::Tab tab : SettingsModel::allTabs()) {
            clock.restart();
            model.setTab(tab);
            controller.view()->repaint();
            const double ms = milliseconds(clock);
            longestSwitch = std::max(longestSwitch, ms);
            switches += ms;
            ++count;
            QCoreApplication::processEvents();
        }
    }
    std::printf("tab switch, main thread: mean %.1f ms, longest %.1f ms (target 16)\n", switches / count,
                longestSwitch);

    // Closed and asked for again.
    controller.window()->close();
    QCoreApplication::processEvents();
    const int before = paints.paints;
    clock.restart();
    delegate.showSettings();
    runUntil([&] { return paints.paints > before; });
    std::printf("show() to first paint, again: %.1f ms\n", milliseconds(clock));

    model.setTab(SettingsModel::Tab::folders);
    QCoreApplication::processEvents();
    QWidget* remove = controller.view()->tabView()->findChild<QWidget*>("remove");  // the first row: /bench/big
    QElapsedTimer gapClock;
    double longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, milliseconds(gapClock));
        gapClock.restart();
    });
    ticker.start();
    gapClock.start();
    QElapsedTimer settle;
    settle.start();
    runUntil([&] { return milliseconds(settle) >= 200; });  // the timer runs steadily first
    longestGap = 0;
    clock.restart();
    QTest::mouseClick(remove, Qt::LeftButton);
    const double press = milliseconds(clock);
    runUntil([&] { return model.roots().size() == 1; });
    QCoreApplication::processEvents();  // the list's rebuild
    const double rowGone = milliseconds(clock);
    runUntil([&] { return model.files() == 10; });
    const double removal = milliseconds(clock);
    ticker.stop();
    std::printf("removal of %d files: %.0f ms until the figures dropped\n", files, removal);
    std::printf("the press itself (the shell's synchronous part and the list's update): %.1f ms; row gone after "
                "%.1f ms\n",
                press, rowGone);
    std::printf("longest main-thread gap during the removal: %.1f ms (target 50, timer 5 ms)\n", longestGap);
    return 0;
}
