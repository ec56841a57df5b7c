// quarn-app of this build over a damaged index, as a user runs it (its
// default configuration: folder watching and the caption loop on, the
// caption model a partial download), inside the desktop session. Each row is
// a kind of damage and the part of the application that meets it first; each
// must end with the damaged set kept aside, the index rebuilt with its
// folder, a probe file found, one notice, and the application still running.
// The searches and the runs that meet damage are tested in the shell's own
// tests (IndexRepairsTest, SearchServiceDamageTest); here the places where
// the whole application, its helper or its watcher included, is needed.
// Registered as the entry quarn_tests_QuarnApp.Damage.Desktop, run alone.
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <optional>
#include <gtest/gtest.h>

#include "AppHome.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "desktop/DesktopSession.hpp"
#include "support/DamagedIndex.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::Damage;
using test::askFreshProcess;
using test::waitUntil;

// Generous: a loaded two-core machine runs the sanitized application slowly.
constexpr int kLimitMs = 120'000;

int noticesTitled(const test::FakeDesktopService& notifications, const QString& title) {
    int count = 0;
    for (const QJsonObject& call : notifications.entries("Notify")) count += call["summary"].toString() == title;
    return count;
}

enum class Where { opening, captionHelper, watcherBatch };

struct Row {
    const char* name;
    std::optional<Damage> damage;  // done before the start; none: a sound index, damaged while it runs
    Where where;
};

// Once the application has indexed the folder, damages the leaves of the
// files table's path index, which neither its opening nor a search reads but
// which the next new file's row goes into: a bad sector under a running
// application, met first by a watcher batch.
void damageWhileRunning(const fs::path& database) {
    ASSERT_TRUE(waitUntil([&] {
        return askFreshProcess(database, "SELECT COUNT(*) FROM files WHERE name = 'lighthouse.txt';") == "1";
    }, kLimitMs));
    // Every page in the file itself, none in the log, as flipLeafPageTypes wants.
    ASSERT_TRUE(waitUntil([&] { return askFreshProcess(database, "PRAGMA wal_checkpoint(TRUNCATE);") == "0|0|0"; },
                          kLimitMs));
    ASSERT_GT(test::flipLeafPageTypes(database.string(), "sqlite_autoindex_files_1"), 0);
}

TEST(AppDamage, DamageMetAnywhereIsSetAsideRebuiltAndToldOnce) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    const Row rows[] = {
        {"cut to half, met at opening", Damage::truncatedToHalf, Where::opening},
        {"garbage out of sight, met by the caption helper", Damage::garbageOutOfSight, Where::captionHelper},
        {"the path index's leaves while running, met by a watcher batch", std::nullopt, Where::watcherBatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeDesktopService notifications("notifications");
        ASSERT_TRUE(notifications.running());
        const test::TempDir folder;
        folder.write("lighthouse.txt", "The lighthouse keeper logs every passing schooner.");
        if (row.where == Where::captionHelper)
            folder.write("picture.png", test::encodeImage(test::bitmapOfText("Fox", 64, 48, 20), test::ImageFormat::Png));
        test::TempDir seed;
        const fs::path seeded = seed.path() / "seed.sqlite";
        if (row.where == Where::captionHelper) {
            // An image never tried, for the helper to open the index for.
            IndexStore::FileUpsert image;
            image.path = (folder.path() / "picture.png").string();
            image.name = "picture.png";
            IndexStore(seeded.string()).upsertFile(image);
        }
        if (row.damage) {
            test::makeDamagedIndex(seeded.string(), {folder.path().string()}, *row.damage);
        } else {
            // A sound index of the folder, not read yet: the launch's catch-up reads it.
            IndexStore store(seeded.string());
            store.addRoot(folder.path().string());
        }
        const test::AppHome home(seeded);
        // With the copy of its roots kept beside it, as every index has one.
        fs::copy_file(seeded.string() + ".roots", home.database.string() + ".roots");
        home.completeOnboarding();
        QProcessEnvironment environment = home.environmentWithLoops();
        environment.remove("QUARN_NO_MLX");
        const fs::path database = home.database;

        QProcess app;
        app.setProcessEnvironment(environment);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(QStringLiteral(QUARN_BINARY_DIR "/bin/quarn-app"), {});
        ASSERT_TRUE(app.waitForStarted(120'000));
        if (row.where == Where::watcherBatch) damageWhileRunning(database);
        // Written while it starts: the rebuild or the watcher finds it.
        folder.write("probe.txt", "A probe about marmalade.");
        EXPECT_TRUE(waitUntil([&] { return noticesTitled(notifications, "Indexing complete") >= 1; }, kLimitMs))
            << QString::fromUtf8(app.readAllStandardError()).toStdString();
        EXPECT_EQ(noticesTitled(notifications, AppDelegate::kRebuildTitle), 1);
        EXPECT_TRUE(fs::exists(database.string() + ".damaged"));
        EXPECT_TRUE(waitUntil([&] {
            return askFreshProcess(database, "SELECT COUNT(*) FROM chunks WHERE text LIKE '%marmalade%';") == "1";
        }, kLimitMs));
        EXPECT_EQ(askFreshProcess(database, "SELECT path FROM roots;"), folder.path().string());
        EXPECT_EQ(app.state(), QProcess::Running);
        app.terminate();
        if (!app.waitForFinished(60'000)) app.kill(), app.waitForFinished();
    }
}

}  // namespace
}  // namespace quarn
