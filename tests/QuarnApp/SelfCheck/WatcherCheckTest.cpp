// The watcher check over real inotify and the system embedder, over a watcher
// that hears nothing, and without a place for its scratch folder: every line
// is recorded, and only the check's own folder is ever removed.
// Before any Qt header, whose emit keyword would swallow Channel::emit.
#include "Platform/FileEvents/ManualFileEvents.hpp"
#include "QuarnApp/SelfCheck/WatcherCheck.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>

#include "support/TempDir.hpp"

namespace quarn::SelfCheck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One call of the check's recorder. The tests compare these by position, so the order of arrival
// matters.
struct Line {
    bool passed;
    QString label;
    QString detail;
};

// Runs the check to its end on the main thread's event loop.
std::vector<Line> runCheck(WatcherCheckSetup setup) {
    std::vector<Line> lines;
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so the lambda has a name and
    // lives until the wait below is over; a temporary would be gone at the first suspension.
    const auto body = [&]() -> QCoro::Task<> {
        auto check = runWatcherCheck(
            [&lines](bool passed, const QString& label, const QString& detail) {
                lines.push_back({passed, label, detail});
            },
            std::move(setup));
        co_await check;
        done = true;
    };
    auto task = body();
    // Spins the event loop, which the check needs to make progress, for at most five minutes. On a
    // timeout the test is marked as failed and the lines recorded so far are returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 300'000)) << "the check did not end";
    return lines;
}

// In the order the check records them. The tests below index the details by these positions, and
// watchedRoot relies on the stream line being the second.
const QStringList kLabels = {
    "watcher: indexed folder is recorded as a root",
    "watcher: stream started on the root",
    "watcher: a new file becomes searchable on its own",
    "watcher: an edit replaces the old content",
    "watcher: a deleted file leaves the index",
    "watcher: keeps working across repeated changes",
    "watcher: build directories stay ignored",
};

QStringList labelsOf(const std::vector<Line>& lines) {
    QStringList labels;
    for (const Line& line : lines) labels << line.label;
    return labels;
}

// The scratch root, as the stream-started line names it.
fs::path watchedRoot(const std::vector<Line>& lines) { return lines.size() > 1 ? lines[1].detail.toStdString() : ""; }

// The planted folder carries this process's id, so a check that built its folder name from the id
// alone would collide with it. The check has to work in the same place under another name and
// leave the planted file as it was.
TEST(WatcherCheck, OnAWorkingWatcherEveryLinePassesAndTheFolderGoes) {
    test::TempDir place;
    // The name the check would once have used, planted by someone else.
    const fs::path planted = place.path() / ("quarn-watch-" + std::to_string(::getpid()));
    place.write(planted.filename() / "theirs.txt", "not the check's");

    const std::vector<Line> lines = runCheck({.places = {place.path()}});

    // Stops the test on a mismatch, because the indices below need all seven lines.
    ASSERT_EQ(labelsOf(lines), kLabels);
    for (const Line& line : lines) EXPECT_TRUE(line.passed) << line.label.toStdString() << " — " << line.detail.toStdString();
    EXPECT_EQ(lines[0].detail, "1 root(s)");
    EXPECT_EQ(lines[2].detail, "picked up 'brontosaurus'");
    // An edit counts as seen when the new word is found once and the old one no longer at all.
    EXPECT_EQ(lines[3].detail, "perihelion=1 stale levitation=0");
    EXPECT_EQ(lines[4].detail, "files 2 → 1, perihelion=0");
    EXPECT_EQ(lines[5].detail, "3 create/delete rounds all observed");
    EXPECT_EQ(lines[6].detail, "dist/ file produced 0 chunk(s)");
    const fs::path root = watchedRoot(lines);
    EXPECT_EQ(root.parent_path(), place.path());
    EXPECT_NE(root, planted);
    // symlink_status does not follow links, so even a dangling link left at the root's path would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(test::fileContents(planted / "theirs.txt"), "not the check's");
}

// Nothing emits on the manual events, so no change ever reaches the watcher. Two traps are laid as
// well: the first place offered lies under a hidden folder, and the name with the process id is a
// link to a folder outside, whose file would be lost if cleaning up followed it.
TEST(WatcherCheck, OnADeafWatcherTheChangeChecksFailAndTheFolderStillGoes) {
    test::TempDir base;
    const fs::path hiddenRuntime = base.path() / ".session" / "runtime";
    fs::create_directories(hiddenRuntime);
    const fs::path place = base.path() / "tmp";
    fs::create_directories(place);
    const fs::path outside = base.path() / "outside";
    fs::create_directories(outside);
    base.write("outside/keep.txt", "keep");
    const fs::path planted = place / ("quarn-watch-" + std::to_string(::getpid()));
    fs::create_directory_symlink(outside, planted);

    // The waits for changes run to their full length here, so the limits are short; the 1.0 comes
    // back in the detail "still missing after 1s".
    WatcherCheckSetup setup{.limits = {.changeSeconds = 1.0, .roundSeconds = 0.6, .ignoredWait = 300ms},
                            .places = {hiddenRuntime, place}};
    setup.services.events = std::make_shared<ManualFileEvents>();
    const std::vector<Line> lines = runCheck(std::move(setup));

    ASSERT_EQ(labelsOf(lines), kLabels);
    // Recording the root and starting the stream need no event, so they pass. The last line passes
    // too, since a file nobody hears about yields no chunks, which is what that check asks for.
    const bool expectedPassed[] = {true, true, false, false, false, false, true};
    const QString expectedDetail[] = {
        "1 root(s)",
        "",  // the root's path, checked below
        "still missing after 1s",
        "perihelion=0 stale levitation=0",
        "files 1 → 1, perihelion=0",
        "round 1: create not seen | round 2: create not seen | round 3: create not seen",
        "dist/ file produced 0 chunk(s)",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].label.toStdString());
        EXPECT_EQ(lines[i].passed, expectedPassed[i]);
        // The root's path differs from run to run, so it cannot stand in the table.
        if (i != 1) {
            EXPECT_EQ(lines[i].detail, expectedDetail[i]);
        }
    }
    const fs::path root = watchedRoot(lines);
    EXPECT_EQ(root.parent_path(), place) << "the runtime folder under a hidden folder is passed over";
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    // The link itself has to survive, as well as the file behind it.
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(test::fileContents(outside / "keep.txt"), "keep");
}

// One place exists but is hidden and the other does not exist, so the check ends before any of the
// seven usual lines. The single detail has to name both places, and the hidden one must still be
// empty, which shows that nothing was created there before it was rejected.
TEST(WatcherCheck, WithNoUsablePlaceItRecordsOneFailingLineWithThePlacesTried) {
    test::TempDir base;
    const fs::path hidden = base.path() / ".cache" / "runtime";
    fs::create_directories(hidden);
    const fs::path missing = base.path() / "missing";

    const std::vector<Line> lines = runCheck({.places = {hidden, missing}});

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].passed);
    EXPECT_EQ(lines[0].label, "watcher: scratch index created");
    EXPECT_TRUE(lines[0].detail.contains(QString::fromStdString(hidden.string()) + ": passed over by folder watching"))
        << lines[0].detail.toStdString();
    EXPECT_TRUE(lines[0].detail.contains(QString::fromStdString(missing.string()))) << lines[0].detail.toStdString();
    EXPECT_TRUE(fs::is_empty(hidden));
}

}  // namespace
}  // namespace quarn::SelfCheck
