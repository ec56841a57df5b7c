// quarn-app of this build as a user runs it: its default configuration, with
// folder watching and the caption loop on, inside the desktop session. The
// caption model is a partial download, so the helper `quarn caption` starts
// after every batch that indexed files, opens the index and fails; meanwhile
// files in the watched folder are created, edited, renamed and deleted. Each
// change must reach the index as another process reads it, and at the end the
// application must still hold its lock on the index and no deleted log.
// Registered as the entry quarn_tests_QuarnApp.InUse.Desktop, run alone.
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

#include "AppHome.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "desktop/DesktopSession.hpp"
#include "support/ImageFixtures.hpp"
#include "support/ProcessFiles.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::askFreshProcess;
using test::waitUntil;

// Generous: a loaded two-core machine runs the sanitized application and its
// helper slowly, and a slow change is not a fault.
constexpr int kChangeLimitMs = 240'000;

std::string quotedSQL(const std::string& text) { return "'" + text + "'"; }

std::string filesAt(const fs::path& database, const fs::path& file) {
    return askFreshProcess(database, "SELECT COUNT(*) FROM files WHERE path = " + quotedSQL(file.string()) + ";");
}

// The chunks table: sqlite3 has not the full-text tables' own tokenizer.
std::string chunksWith(const fs::path& database, const std::string& word) {
    return askFreshProcess(database, "SELECT COUNT(*) FROM chunks WHERE text LIKE " + quotedSQL("%" + word + "%") + ";");
}

// Collects, on a thread of its own, the process ids of the caption helpers
// that run on `database`, from their command lines in /proc.
class HelperSightings {
public:
    explicit HelperSightings(const fs::path& database)
        : needle_(commandLine(database)), thread_([this](std::stop_token stop) { watch(stop); }) {}

    std::size_t count() {
        std::lock_guard guard(mutex_);
        return seen_.size();
    }

private:
    // The helper's arguments as /proc/<pid>/cmdline holds them.
    static std::string commandLine(const fs::path& database) {
        std::string line;
        for (const std::string& argument : {std::string("caption"), std::string("--limit"), std::string("25"),
                                            std::string("--db"), database.string()})
            line += argument + '\0';
        return line;
    }

    // Empty for a process that has ended meanwhile (reading its file fails).
    static std::string readCommandLine(const fs::path& process) {
        try {
            std::ifstream cmdline(process / "cmdline", std::ios::binary);
            return {std::istreambuf_iterator<char>(cmdline), {}};
        } catch (const std::exception&) {
            return {};
        }
    }

    void watch(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            std::error_code error;
            for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
                const std::string name = entry->path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                if (readCommandLine(entry->path()).find(needle_) == std::string::npos) continue;
                std::lock_guard guard(mutex_);
                seen_.insert(name);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const std::string needle_;
    std::mutex mutex_;
    std::set<std::string> seen_;  // guarded by mutex_
    std::jthread thread_;
};

// Starts the application of this build in `home` with `environment`, its
// errors to a file in the home.
void launch(QProcess& app, const test::AppHome& home, const QProcessEnvironment& environment) {
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QString::fromStdString((home.dir.path() / "app-errors.txt").string()));
    app.start(QStringLiteral(QUARN_BINARY_DIR "/bin/quarn-app"), {});
}

void quit(QProcess& app) {
    app.terminate();
    if (!app.waitForFinished(60'000)) app.kill(), app.waitForFinished();
}

TEST(AppInUse, FollowsEveryChangeWhileTheCaptionHelperRunsAndKeepsItsHoldOnTheIndex) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    test::FakeDesktopService notifications("notifications");
    ASSERT_TRUE(notifications.running());
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());

    // The watched folder, recorded as the index's one root and never caught
    // up with: the watcher's first start reads it whole.
    test::TempDir seed;
    const test::TempDir folder;
    const fs::path kept = folder.write("kept.txt", "A note about the aardvark in the garden.");
    const fs::path renamed = folder.write("before.txt", "A note about the walrus on the beach.");
    const fs::path deleted = folder.write("doomed.txt", "A note about the narwhal in the sea.");
    folder.write("picture.png", test::encodeImage(test::bitmapOfText("Fox", 64, 48, 20), test::ImageFormat::Png));
    IndexStore(seed.path() / "seed.sqlite").addRoot(folder.path().string());

    const test::AppHome home(seed.path() / "seed.sqlite");
    home.completeOnboarding();
    QProcessEnvironment environment = home.environmentWithLoops();
    environment.remove("QUARN_NO_MLX");
    const fs::path database = home.database;
    HelperSightings helpers(database);

    QProcess app;
    launch(app, home, environment);
    ASSERT_TRUE(app.waitForStarted(120'000));
    const pid_t pid = pid_t(app.processId());

    // Each batch below that indexes a file starts the helper again.
    EXPECT_TRUE(waitUntil([&] { return chunksWith(database, "aardvark") == "1"; }, kChangeLimitMs));

    const fs::path created = folder.write("created.txt", "A note about the quokka on the island.");
    EXPECT_TRUE(waitUntil([&] { return chunksWith(database, "quokka") == "1"; }, kChangeLimitMs)) << "created";

    std::ofstream(kept) << "A note about the pangolin in the garden.";
    EXPECT_TRUE(waitUntil([&] { return chunksWith(database, "pangolin") == "1"; }, kChangeLimitMs)) << "edited";
    EXPECT_EQ(chunksWith(database, "aardvark"), "0");

    const fs::path after = folder.path() / "after.txt";
    fs::rename(renamed, after);
    EXPECT_TRUE(waitUntil([&] { return filesAt(database, after) == "1" && filesAt(database, renamed) == "0"; },
                          kChangeLimitMs))
        << "renamed";

    fs::remove(deleted);
    EXPECT_TRUE(waitUntil([&] { return filesAt(database, deleted) == "0"; }, kChangeLimitMs)) << "deleted";
    EXPECT_EQ(chunksWith(database, "narwhal"), "0");
    EXPECT_EQ(filesAt(database, created), "1");

    EXPECT_GE(helpers.count(), 1u);
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(test::holdsPosixLock(pid, database));
    EXPECT_EQ(test::deletedFilesOpen(pid, database.string()), std::vector<std::string>{});
    EXPECT_EQ(askFreshProcess(database, "PRAGMA integrity_check;"), "ok");
    quit(app);
    std::ifstream errors(home.dir.path() / "app-errors.txt");
    const std::string said{std::istreambuf_iterator<char>(errors), {}};
    EXPECT_EQ(said.find("disk I/O error"), std::string::npos) << said;
}

// Whether the newest menu the fake tray watcher read has every one of `rows`.
bool menuHas(const test::FakeDesktopService& watcher, const QStringList& rows) {
    const auto menus = watcher.entries("menu");
    if (menus.isEmpty()) return false;
    const QJsonObject layout = menus.last()["layout"].toObject();
    return std::all_of(rows.begin(), rows.end(),
                       [&](const QString& row) { return !test::findMenuEntry(layout, row).isEmpty(); });
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The menu's line for a watched folder of the home that is missing, and for
// one that is watched.
QString missingLine(const fs::path& folder) {
    return QString::fromUtf8("   \u26A0 ~/%1  \u2014 missing").arg(folder.filename().c_str());
}

QString watchedLine(const fs::path& folder) { return QString::fromUtf8("   ~/%1").arg(folder.filename().c_str()); }

// The application as a user runs it (watcher and caption loop on, onboarding
// done, inside the desktop session, the tray menu read through the fake
// StatusNotifier watcher), over ~/Downloads and ~/Music as its watched
// folders, in an index that starts empty; the folders are left to the test.
// Made inside the desktop session; quits the application when it goes.
struct AppOverTwoFolders {
    AppOverTwoFolders() {
        IndexStore store(home.database);
        store.addRoot(downloads.string());
        store.addRoot(music.string());
        home.completeOnboarding();
    }

    ~AppOverTwoFolders() {
        if (app.state() != QProcess::NotRunning) quit(app);
    }

    bool servicesRunning() const { return watcher.running() && notifications.running(); }

    // Starts the application; false when it did not start.
    bool launchApp() {
        launch(app, home, home.environmentWithLoops());
        return app.waitForStarted(120'000);
    }

    bool menuSays(const QStringList& rows) const { return menuHas(watcher, rows); }

    static fs::path emptySeed(const test::TempDir& seed) {
        const fs::path path = seed.path() / "seed.sqlite";
        IndexStore{path.string()};
        return path;
    }

    test::FakeDesktopService watcher{"watcher"};
    test::FakeDesktopService notifications{"notifications"};
    test::TempDir seed;
    const test::AppHome home{emptySeed(seed)};
    const fs::path database = home.database;
    const fs::path music = home.dir.path() / "home" / "Music";
    const fs::path downloads = home.dir.path() / "home" / "Downloads";
    QProcess app;
};

// "A watched top folder that is deleted, or moved away and back, is no longer
// watched, and the tray still says it is": its files left the index and never
// returned, and the menu still counted and listed it. Each way, while the
// application runs with its watcher and caption loop on: the menu says the
// folder is missing, and once it is back its files are found again and it is
// followed again.
TEST(AppInUse, AWatchedFolderThatGoesIsMissingInTheMenuAndFoundAgainWhenItIsBack) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    AppOverTwoFolders quarn;
    ASSERT_TRUE(quarn.servicesRunning());
    const fs::path& music = quarn.music;
    const fs::path& downloads = quarn.downloads;
    const fs::path& database = quarn.database;
    writeFile(music / "lyrics.txt", "A song about the lighthouse keeper.");
    writeFile(downloads / "receipt.txt", "A receipt for a walrus figurine.");
    ASSERT_TRUE(quarn.launchApp());
    ASSERT_TRUE(waitUntil([&] { return chunksWith(database, "lighthouse") == "1" && chunksWith(database, "walrus") == "1"; },
                          kChangeLimitMs));

    struct Row {
        const char* name;
        fs::path folder;
        const char* word;
        std::function<void()> takeAway;
        std::function<void()> bringBack;
    };
    const fs::path aside = quarn.home.dir.path() / "home" / "Downloads-old";
    const Row rows[] = {
        {"deleted and made again", music, "lighthouse", [&] { fs::remove_all(music); },
         [&] { writeFile(music / "lyrics.txt", "A song about the lighthouse keeper."); }},
        {"moved away and back", downloads, "walrus", [&] { fs::rename(downloads, aside); },
         [&] { fs::rename(aside, downloads); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.takeAway();
        EXPECT_TRUE(waitUntil([&] { return quarn.menuSays({QString::fromUtf8("Watching 1 folder · 1 missing"), missingLine(row.folder)}); },
                              kChangeLimitMs))
            << "the menu does not say it is missing";
        EXPECT_TRUE(waitUntil([&] { return chunksWith(database, row.word) == "0"; }, kChangeLimitMs));

        row.bringBack();
        const auto back = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitUntil([&] { return chunksWith(database, row.word) == "1"; }, kChangeLimitMs))
            << "its files were not found again";
        const auto found = std::chrono::steady_clock::now();
        std::printf("[ measured ] %s: found again %.1f s after its return\n", row.name,
                    std::chrono::duration<double>(found - back).count());
        EXPECT_TRUE(waitUntil([&] { return quarn.menuSays({watchedLine(row.folder)}); }, kChangeLimitMs));
        writeFile(row.folder / "later.txt", std::string("A later note about the quokka of ") + row.name + ".");
        EXPECT_TRUE(waitUntil([&] { return filesAt(database, row.folder / "later.txt") == "1"; }, kChangeLimitMs))
            << "not followed again";
    }
    EXPECT_EQ(quarn.app.state(), QProcess::Running);
}

// A watched folder missing when the application starts (a disk or share not
// mounted yet) was neither shown as missing nor watched once it was there:
// its files stayed unfound until the next launch. ~/Music is not there at
// the launch: the menu says it is missing, and once it is made with a file,
// the file is found and the menu lists the folder as watched.
TEST(AppInUse, AWatchedFolderMissingAtTheLaunchIsMissingInTheMenuAndFoundOnceItIsThere) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    AppOverTwoFolders quarn;
    ASSERT_TRUE(quarn.servicesRunning());
    writeFile(quarn.downloads / "receipt.txt", "A receipt for a walrus figurine.");
    ASSERT_TRUE(quarn.launchApp());
    EXPECT_TRUE(waitUntil([&] { return chunksWith(quarn.database, "walrus") == "1"; }, kChangeLimitMs));
    EXPECT_TRUE(waitUntil([&] { return quarn.menuSays({QString::fromUtf8("Watching 1 folder · 1 missing"), missingLine(quarn.music)}); },
                          kChangeLimitMs))
        << "the menu does not say it is missing";

    writeFile(quarn.music / "lyrics.txt", "A song about the lighthouse keeper.");
    const auto made = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return chunksWith(quarn.database, "lighthouse") == "1"; }, kChangeLimitMs))
        << "its file was not found";
    std::printf("[ measured ] found %.1f s after the folder was made\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
    EXPECT_TRUE(waitUntil([&] { return quarn.menuSays({watchedLine(quarn.music)}) && !quarn.menuSays({missingLine(quarn.music)}); },
                          kChangeLimitMs));
    EXPECT_EQ(quarn.app.state(), QProcess::Running);
}

}  // namespace
}  // namespace quarn
