// The shell's caption loop, over helpers written by the tests as small
// scripts (the database changes through the sqlite3 tool), and once over the
// real `quarn caption` without a vision model.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "ShellFixture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::runUntil;
using test::ShellFixture;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The index with `images` images never tried for a caption, and `captioned`
// more that have one.
void makeIndex(int images, int captioned = 0) {
    const fs::path database = SearchService::defaultPath().toStdString();
    fs::create_directories(database.parent_path());
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
    IndexStore store(database.string());
    for (int i = 0; i < images + captioned; ++i) {
        IndexStore::FileUpsert file;
        file.path = "/pictures/" + std::to_string(i) + ".png";
        file.name = std::to_string(i) + ".png";
        file.size = 100 + i;
        const std::int64_t id = store.upsertFile(file);
        if (i >= images) store.saveCaption(id, "a cat", 5, std::nullopt, "", "Latn");
    }
}

// A folder holding a helper "quarn": a script that notes each start (its
// process id, one line each) in "starts" beside it, then runs `body`, in
// which $db is the database it was given.
class Helper {
public:
    explicit Helper(const std::string& body, fs::perms permissions = fs::perms(0755)) {
        const fs::path script = folder_.path() / "quarn";
        std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << starts().string() << "'\ndb=\"$5\"\n" << body << "\n";
        fs::permissions(script, permissions);
    }
    QString folder() const { return QString::fromStdString(folder_.path().string()); }
    fs::path file(const char* name) const { return folder_.path() / name; }
    fs::path starts() const { return folder_.path() / "starts"; }
    int startCount() const {
        const std::string text = readText(starts());
        return int(std::count(text.begin(), text.end(), '\n'));
    }

private:
    test::TempDir folder_;
};

// SQL that the helpers run, waiting while the shell's own connections hold
// the database, as the real tool does.
constexpr const char* kCaptionOne =
    "sqlite3 -cmd \".timeout 60000\" \"$db\" \"UPDATE files SET caption = 'a dog', caption_ms = 7 WHERE id = "
    "(SELECT id FROM files WHERE caption = '' AND caption_ms = 0 LIMIT 1);\"";
constexpr const char* kMarkSliceTried =
    "sqlite3 -cmd \".timeout 60000\" \"$db\" \"UPDATE files SET caption_ms = -1 WHERE id IN "
    "(SELECT id FROM files WHERE caption = '' AND caption_ms = 0 LIMIT 25);\"";
// A helper that runs until the test creates "go" beside it.
constexpr const char* kWaitForGo = "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done";

class CaptionLoop : public testing::Test {
protected:
    CaptionLoop() {
        environment.unset("QUARN_NO_CAPTION");
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        shell.engine.captionPause = std::chrono::milliseconds(50);
        shell.engine.captionerCached = [] { return true; };
    }

    // Launches the shell over `helper`; the launch task starts the loop.
    AppDelegate& launch(const Helper& helper) {
        shell.engine.helperFolder = helper.folder();
        AppDelegate& delegate = shell.launch();
        EXPECT_TRUE(runUntil([&] { return delegate.idleReleaseTimer() != nullptr; }));
        return delegate;
    }

    // Launches over `helper` and returns once its first run has begun.
    AppDelegate& launchUntilStarted(const Helper& helper) {
        AppDelegate& delegate = launch(helper);
        EXPECT_TRUE(runUntil([&] { return helper.startCount() == 1; }));
        return delegate;
    }

    bool endsByItself(AppDelegate& delegate) {
        return runUntil([&] { return !delegate.captioning(); });
    }

    test::ScopedEnvironment environment;
    ShellFixture shell;
};

TEST_F(CaptionLoop, StartsOnlyWhenAllowedAndAHelperIsThere) {
    struct Row {
        const char* name;
        bool noCaption = false;
        bool describeImages = true;
        bool completed = true;
        bool cached = true;
        fs::perms permissions = fs::perms(0755);
        bool removeHelper = false;
        bool starts = true;
    };
    const Row rows[] = {
        {"allowed after onboarding with the model cached"},
        {"QUARN_NO_CAPTION set", true, true, true, true, fs::perms(0755), false, false},
        {"image descriptions off", false, false, true, true, fs::perms(0755), false, false},
        {"before onboarding without the model", false, true, false, false, fs::perms(0755), false, false},
        {"after onboarding without the model", false, true, true, false, fs::perms(0755), false, false},
        {"before onboarding with the model cached", false, true, false, true},
        {"a helper that is not executable", false, true, true, true, fs::perms(0644), false, false},
        {"no helper", false, true, true, true, fs::perms(0755), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment variables;
        if (row.noCaption) variables.set("QUARN_NO_CAPTION", "");
        ShellFixture local;
        local.settings.set(AppSettings::kOnboardingCompleted, row.completed);
        local.settings.set(AppSettings::kDescribeImages, row.describeImages);
        local.engine.captionPause = std::chrono::milliseconds(50);
        local.engine.captionerCached = [cached = row.cached] { return cached; };
        makeIndex(1);
        const Helper helper(kCaptionOne, row.permissions);
        if (row.removeHelper) fs::remove(helper.file("quarn"));
        local.engine.helperFolder = helper.folder();
        AppDelegate& delegate = local.launch();
        ASSERT_TRUE(runUntil([&] { return delegate.idleReleaseTimer() != nullptr; }));
        EXPECT_EQ(delegate.captioning(), row.starts);
        ASSERT_TRUE(runUntil([&] { return !delegate.captioning(); }));
        EXPECT_EQ(helper.startCount(), row.starts ? 1 : 0);
    }
}

TEST_F(CaptionLoop, RunsTheHelperWithExactlyItsArgumentsItsOutputDiscardedAndOurInput) {
    makeIndex(1);
    const Helper helper(std::string("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n") +
                        "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                        "echo \"$streams\" > \"$(dirname \"$0\")/streams\"\n"
                        "yes flood | head -c 2000000\nyes flood | head -c 2000000 >&2\n" + kCaptionOne);
    AppDelegate& delegate = launch(helper);
    ASSERT_TRUE(endsByItself(delegate));
    EXPECT_EQ(readText(helper.file("arguments")),
              "caption\n--limit\n25\n--db\n" + SearchService::defaultPath().toStdString() + "\n");
    const std::string input = fs::read_symlink("/proc/self/fd/0").string();
    EXPECT_EQ(readText(helper.file("streams")), input + "\n/dev/null\n/dev/null\n");
}

TEST_F(CaptionLoop, GoesOnWhileSlicesTryFilesAndEndsWhenNothingIsLeftToTry) {
    struct Row {
        const char* name;
        int images;
        int captioned;
        std::string helper;
        int starts;
        int announcements;  // each with a reload before it
        IndexStore::CaptionCounts after;
    };
    const Row rows[] = {
        {"a non-zero exit after a caption is a completed slice", 2, 0, std::string(kCaptionOne) + "\nexit 1", 2, 2,
         {2, 2}},
        {"every image captioned: no helper", 0, 3, kCaptionOne, 0, 0, {3, 3}},
        // Tried without a result, the images stay uncaptioned.
        {"a helper that marks every image tried", 30, 0, kMarkSliceTried, 2, 2, {30, 0}},
        {"a helper that does nothing runs once", 3, 0, "exit 0", 1, 0, {3, 0}},
        {"three crashes in a row", 2, 0, "kill -SEGV $$", 3, 0, {2, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellFixture local;
        local.settings.set(AppSettings::kOnboardingCompleted, true);
        local.engine.captionPause = std::chrono::milliseconds(50);
        local.engine.captionerCached = [] { return true; };
        makeIndex(row.images, row.captioned);
        const Helper helper(row.helper);
        local.engine.helperFolder = helper.folder();
        QSignalSpy announcements(&AppEvents::shared(), &AppEvents::indexChanged);
        AppDelegate& delegate = local.launch();
        ASSERT_TRUE(runUntil([&] { return delegate.idleReleaseTimer() && !delegate.captioning(); }));
        EXPECT_EQ(helper.startCount(), row.starts);
        // Each announcement follows its reload, which may still run.
        EXPECT_TRUE(runUntil([&] { return announcements.count() >= row.announcements; }));
        QTest::qWait(200);
        EXPECT_EQ(announcements.count(), row.announcements);
        EXPECT_EQ(IndexStore(SearchService::defaultPath().toStdString()).captionCounts(), row.after);
    }
}

TEST_F(CaptionLoop, AnIndexThatCannotBeReadEndsTheLoopSilentlyAndTheNextTriggerTriesAgain) {
    const fs::path database = SearchService::defaultPath().toStdString();
    fs::create_directories(database.parent_path());
    std::ofstream(database) << "this is not a database, and much longer than a header would be";
    const Helper helper(kCaptionOne);
    AppDelegate& delegate = launch(helper);
    ASSERT_TRUE(endsByItself(delegate));
    EXPECT_EQ(helper.startCount(), 0);
    // The search's open finds the damage, and the index is set aside and
    // made anew; the loop itself says nothing. The repair renames the files
    // and resumes a loop it paused, so the test's own index waits for both.
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty() && !delegate.repairingIndex(); }));
    EXPECT_EQ(shell.notifications->posted,
              (QList<QPair<QString, QString>>{{AppDelegate::kRebuildTitle, AppDelegate::kRebuildWithoutFoldersBody}}));
    ASSERT_TRUE(endsByItself(delegate));
    makeIndex(1);
    delegate.startCaptioning();
    ASSERT_TRUE(endsByItself(delegate));
    EXPECT_EQ(helper.startCount(), 1);
}

TEST_F(CaptionLoop, AfterThreeCrashesTheNextTriggerStartsAgain) {
    makeIndex(2);
    const Helper helper("kill -SEGV $$");
    AppDelegate& delegate = launch(helper);
    ASSERT_TRUE(endsByItself(delegate));
    EXPECT_EQ(helper.startCount(), 3);
    delegate.startCaptioning();
    EXPECT_TRUE(delegate.captioning());
    ASSERT_TRUE(endsByItself(delegate));
    EXPECT_EQ(helper.startCount(), 6);
}

TEST_F(CaptionLoop, ASecondStartWhileALoopRunsDoesNothing) {
    makeIndex(1);
    const Helper helper(kWaitForGo);
    AppDelegate& delegate = launchUntilStarted(helper);
    delegate.startCaptioning();
    delegate.onboardingActions().startCaptioning();
    QTest::qWait(300);
    EXPECT_EQ(helper.startCount(), 1);
    std::ofstream(helper.file("go")) << "";
    ASSERT_TRUE(endsByItself(delegate));
    EXPECT_EQ(helper.startCount(), 1);
}

TEST_F(CaptionLoop, AfterTheSwitchCancelledALoopTheNextHelperWaitsForTheOldOne) {
    makeIndex(1);
    const Helper helper(kWaitForGo);
    AppDelegate& delegate = launchUntilStarted(helper);
    const SettingsModel::Actions settings = delegate.settingsActions();
    settings.describeImagesChanged(false);
    EXPECT_FALSE(delegate.captioning());
    settings.describeImagesChanged(true);
    EXPECT_TRUE(delegate.captioning());
    QTest::qWait(300);
    EXPECT_EQ(helper.startCount(), 1);
    std::ofstream(helper.file("go")) << "";
    ASSERT_TRUE(runUntil([&] { return helper.startCount() == 2; }));
    ASSERT_TRUE(endsByItself(delegate));
}

TEST_F(CaptionLoop, SwitchedOffAndOnTwiceDuringAHelperStillRunsOneHelperAtATime) {
    makeIndex(1);
    // Notes a start that finds another helper running in "overlaps".
    const Helper helper(
        "dir=\"$(dirname \"$0\")\"\n"
        "mkdir \"$dir/running\" 2>/dev/null || echo $$ >> \"$dir/overlaps\"\n"
        "while [ ! -e \"$dir/go\" ]; do sleep 0.05; done\n"
        "sleep 0.2\n"
        "rmdir \"$dir/running\" 2>/dev/null");
    AppDelegate& delegate = launchUntilStarted(helper);
    const SettingsModel::Actions settings = delegate.settingsActions();
    // Each new loop has time to reach its wait for the first helper (a loop
    // cancelled before it begins never waits, so a slow machine only makes
    // this test miss the fault, never fail without it).
    for (int pair = 0; pair < 2; ++pair) {
        settings.describeImagesChanged(false);
        settings.describeImagesChanged(true);
        QTest::qWait(300);
    }
    EXPECT_TRUE(delegate.captioning());
    EXPECT_EQ(helper.startCount(), 1);
    std::ofstream(helper.file("go")) << "";
    ASSERT_TRUE(endsByItself(delegate));
    // The first loop's helper, then the newest loop's one; the loop cancelled
    // while it waited starts none.
    EXPECT_EQ(helper.startCount(), 2);
    EXPECT_FALSE(fs::exists(helper.file("overlaps")));
}

TEST_F(CaptionLoop, QuittingEndsAHelperThatIgnoresTheRequestToStop) {
    makeIndex(1);
    const Helper helper("trap '' TERM\nwhile :; do sleep 0.05; done");
    AppDelegate& delegate = launchUntilStarted(helper);
    const pid_t pid = std::stoi(readText(helper.starts()));
    delegate.endCaptioning();
    EXPECT_FALSE(delegate.captioning());
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(CaptionLoop, TheRealToolWithoutAVisionModelRunsOnceThenTheLoopEnds) {
    const fs::path tool = fs::path(QUARN_BINARY_DIR) / "bin" / "quarn";
    ASSERT_TRUE(fs::exists(tool)) << tool;
    makeIndex(2);
    const Helper helper("exec '" + tool.string() + "' \"$@\"");
    AppDelegate& delegate = launch(helper);
    ASSERT_TRUE(endsByItself(delegate));
    EXPECT_EQ(helper.startCount(), 1);
}

}  // namespace
}  // namespace quarn
