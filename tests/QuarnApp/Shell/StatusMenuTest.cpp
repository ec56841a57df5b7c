// The tray menu built from snapshots of the shell's state.
#include "QuarnApp/Shell/StatusMenu.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QMenu>

#include "ShellFixture.hpp"

namespace quarn {
namespace {

using test::MenuRow;
using Root = IndexWatcher::WatchedRoot;

// A fixed moment in seconds handed to both build and watchStatus, so an age such as "5 min. ago"
// comes from kNow - 300 and never from the machine's clock.
constexpr double kNow = 1'800'000'000;

// The menu lives only for this call, so its rows are copied out as plain values before it goes.
// The actions are left empty, which is enough for comparing text, enabled state and key; a test
// that triggers a row has to build its own menu.
std::vector<MenuRow> rowsFor(const StatusMenu::State& state) {
    QMenu menu;
    StatusMenu::build(menu, state, {}, kNow);
    return test::rowsOf(menu);
}

// Joins without adding a slash, and the tests rely on that: home("/A") lies inside the home
// folder, home("") is the folder itself, and home("x") is a sibling whose path merely begins with
// the same characters.
std::string home(const std::string& below) { return QDir::homePath().toStdString() + below; }

// The rows after the watching line up to the end, without any folder lines.
// No keys: the panel's keys work in the panel only, and a tray host that
// draws the menu itself keeps every key from the application.
const std::vector<MenuRow> kTail = {
    {}, {"Settings…", true, ""}, {"Setup Assistant…", true, ""}, {}, {"Quit Quarn", true, ""}};

// The head is taken by value and extended, so the shared tail is never changed. The tail begins
// with a separator row, which is why the heads below end without one.
std::vector<MenuRow> joined(std::vector<MenuRow> head, const std::vector<MenuRow>& tail = kTail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The default locale belongs to the whole process, so it is pinned to US English before each test
// and handed back to the system's afterwards. Any text formatted through it then reads the same on
// every machine.
class StatusMenuTest : public testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

// Each state is a copy of another with only a few fields changed, and the whole menu is compared.
// A row too many, a lost separator or a wrong enabled flag therefore fails as surely as a wrong
// text.
TEST_F(StatusMenuTest, RowsFollowTheStateOfIndexingAndWatching) {
    const MenuRow search{"Search…", true, "Alt+Space"};
    StatusMenu::State base;
    base.searchKey = QKeySequence(Qt::ALT | Qt::Key_Space);
    base.indexSummary = "12345 files · 5 chunks";

    // Four folders get a line of their own, so the unreadable fifth shows only in the blocked
    // count and behind "and 1 more…". It must still bring up the row that grants access, though
    // its own line is not there.
    StatusMenu::State five = base;
    for (const char* name : {"/A", "/B", "/C", "/D"}) five.watchedRoots.push_back({home(name), true});
    five.watchedRoots.push_back({"/mnt/E", false});

    // The second member of a root tells whether it can be read. home("") must come out as a bare
    // "~", with no slash after it.
    StatusMenu::State unreadable = base;
    unreadable.watchedRoots = {{home(""), true}, {"/srv/private", false}};

    // The roots are cleared as well, so this state also fits "Not watching any folder". The switch
    // has to be looked at first for the line to say that watching is off.
    StatusMenu::State off = five;
    off.watchFiles = false;
    off.watchedRoots.clear();

    StatusMenu::State empty = base;
    empty.indexSummary.clear();

    StatusMenu::State running = base;
    running.indexProgress = "Indexing Documents — 12/40…";

    StatusMenu::State rebuilding = base;
    rebuilding.rebuildProgress = "Updating the index 2000/4500…";

    // With both texts set the indexing run wins: its progress is shown and "Stop Indexing" takes
    // the place of "Index a Folder…". A rebuild alone changes the summary only and still offers to
    // index a folder.
    StatusMenu::State rebuildingWhileRunning = running;
    rebuildingWhileRunning.rebuildProgress = rebuilding.rebuildProgress;

    StatusMenu::State noKey = base;
    noKey.searchKey = QKeySequence();

    // There are no roots here either, so the starting flag must take precedence over the line for
    // an empty list.
    StatusMenu::State starting = base;
    starting.watcherStarting = true;

    // A folder deleted or moved away was still counted and listed as watched.
    StatusMenu::State missing = base;
    // The third member is false for a folder that is gone. Such a folder keeps its line but leaves
    // the count: two roots with one gone give "Watching 1 folder · 1 missing".
    missing.watchedRoots = {{home("/Music"), true, false}, {home("/Notes"), true}};
    // This batch is recent and not empty, yet the expected line leaves it out: the missing count
    // stands where the last batch would be.
    missing.lastWatcherUpdate = WatcherUpdate{0, 23, kNow - 30};

    StatusMenu::State allMissing = base;
    allMissing.watchedRoots = {{"/media/usb", true, false}};

    // A blocked folder still counts as watched and a missing one does not, so /b and /c make 2
    // while /a is counted apart. Only the blocked one calls for "Grant Folder Access…"; the states
    // with nothing but missing folders have no such row.
    StatusMenu::State missingAndBlocked = base;
    missingAndBlocked.watchedRoots = {{"/a", true, false}, {"/b", false}, {"/c", true}};

    struct Row {
        const char* name;
        StatusMenu::State state;
        std::vector<MenuRow> rows;
    };
    const Row rows[] = {
        {"five folders, the fifth unreadable", five,
         joined({search, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Watching 5 · 1 blocked by the system", false, ""}, {"   ~/A", false, ""},
                 {"   ~/B", false, ""}, {"   ~/C", false, ""}, {"   ~/D", false, ""},
                 {"   and 1 more…", true, ""}, {"Grant Folder Access…", true, ""}})},
        {"an unreadable folder shown", unreadable,
         joined({search, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Watching 2 · 1 blocked by the system", false, ""}, {"   ~", false, ""},
                 {"   \u26A0 /srv/private  \u2014 no access", false, ""}, {"Grant Folder Access…", true, ""}})},
        {"watching off", off,
         joined({search, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Watching is off · updates are manual", false, ""}})},
        {"an empty summary", empty,
         joined({search, {}, {"No index", false, ""}, {"Index a Folder…", true, ""},
                 {"Not watching any folder", false, ""}})},
        {"a run in progress", running,
         joined({search, {}, {"Indexing Documents — 12/40…", false, ""}, {"Stop Indexing", true, ""},
                 {"Not watching any folder", false, ""}})},
        {"the index brought up to date", rebuilding,
         joined({search, {}, {"Updating the index 2000/4500…", false, ""}, {"Index a Folder…", true, ""},
                 {"Not watching any folder", false, ""}})},
        {"a run while the index is brought up to date", rebuildingWhileRunning,
         joined({search, {}, {"Indexing Documents — 12/40…", false, ""}, {"Stop Indexing", true, ""},
                 {"Not watching any folder", false, ""}})},
        {"a key without a character", noKey,
         joined({{"Search…", true, ""}, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Not watching any folder", false, ""}})},
        {"a missing folder", missing,
         joined({search, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Watching 1 folder · 1 missing", false, ""}, {"   \u26A0 ~/Music  \u2014 missing", false, ""},
                 {"   ~/Notes", false, ""}})},
        {"every folder missing", allMissing,
         joined({search, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Not watching any folder · 1 missing", false, ""},
                 {"   \u26A0 /media/usb  \u2014 missing", false, ""}})},
        {"a missing folder beside one without access", missingAndBlocked,
         joined({search, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Watching 2 · 1 blocked by the system · 1 missing", false, ""},
                 {"   \u26A0 /a  \u2014 missing", false, ""}, {"   \u26A0 /b  \u2014 no access", false, ""},
                 {"   /c", false, ""}, {"Grant Folder Access…", true, ""}})},
        {"a watcher starting", starting,
         joined({search, {}, {"12345 files · 5 chunks", false, ""}, {"Index a Folder…", true, ""},
                 {"Waiting for folder permission…", false, ""}})},
    };
    // A mismatch does not end the loop, so one run reports every state that differs, each under
    // its name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rowsFor(row.state), row.rows);
    }
}

TEST_F(StatusMenuTest, TheWatchingLineDatesTheLastBatchAndNamesOnlyWhatChanged) {
    StatusMenu::State state;
    state.watchedRoots = {{"/a", true}};
    EXPECT_EQ(StatusMenu::watchStatus(state, kNow), "Watching 1 folder");
    state.watchedRoots.push_back({"/b", true});
    EXPECT_EQ(StatusMenu::watchStatus(state, kNow), "Watching 2 folders");
    struct Row {
        std::int64_t indexed, removed;
        double secondsAgo;
        const char* line;
    };
    // Ages are cut down to whole units, so 90 seconds read as "1 min. ago". A count of zero is
    // left out, and when both are zero only the age remains. Large counts carry no thousands
    // separator, as in "12345 updated".
    const Row rows[] = {
        {3, 0, 300, "Watching 2 folders · 3 updated 5 min. ago"},
        {0, 2, 7200, "Watching 2 folders · 2 removed 2 hr. ago"},
        {12345, 1, 30, "Watching 2 folders · 12345 updated, 1 removed 30 sec. ago"},
        {0, 0, 90, "Watching 2 folders · 1 min. ago"},
        {0, 0, 3 * 86400, "Watching 2 folders · 3 days ago"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        state.lastWatcherUpdate = WatcherUpdate{row.indexed, row.removed, kNow - row.secondsAgo};
        EXPECT_EQ(StatusMenu::watchStatus(state, kNow), QString::fromUtf8(row.line));
    }
}

// What waits for room on a full disk is named in place of the last batch,
// also when no folder is watched yet.
TEST_F(StatusMenuTest, TheWatchingLineNamesTheFoldersAndChangesThatWaitForRoom) {
    struct Row {
        std::size_t watched, folders;
        int changes;
        const char* line;
    };
    // The verb follows the total that waits, not the last noun: one folder "waits", while 2
    // folders and 1 change, three in all, "wait". A kind with nothing waiting is not mentioned.
    const Row rows[] = {
        {2, 0, 1, "Watching 2 folders · 1 change waits for room on the disk"},
        {2, 0, 3, "Watching 2 folders · 3 changes wait for room on the disk"},
        {1, 1, 0, "Watching 1 folder · 1 folder waits for room on the disk"},
        {1, 2, 1, "Watching 1 folder · 2 folders and 1 change wait for room on the disk"},
        {0, 1, 0, "Not watching any folder · 1 folder waits for room on the disk"},
        {0, 0, 0, "Not watching any folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        StatusMenu::State state;
        state.watchedRoots.assign(row.watched, {"/a", true});
        state.waitingFolders = row.folders;
        state.waitingChanges = row.changes;
        // Every row has a batch from 30 seconds ago and none shows it. In the last row nothing
        // waits, so there it is the lack of a watched folder that suppresses the age.
        state.lastWatcherUpdate = WatcherUpdate{1, 0, kNow - 30};
        EXPECT_EQ(StatusMenu::watchStatus(state, kNow), QString::fromUtf8(row.line));
    }
}

TEST_F(StatusMenuTest, FolderNamesThatAreNotUtf8ShowReplacementCharacters) {
    // The byte E9 opens a longer UTF-8 sequence that never follows, so it becomes a single U+FFFD
    // and the rest of the path survives.
    EXPECT_EQ(StatusMenu::displayPath("/data/caf\xe9"), QStringLiteral("/data/caf\uFFFD"));
    EXPECT_EQ(StatusMenu::displayPath(home("/x")), QStringLiteral("~/x"));
    // The home path is a prefix here but not a parent folder, so shortening must look for the
    // slash and leave this path whole.
    EXPECT_EQ(StatusMenu::displayPath(home("x")), QString::fromStdString(home("x")));
}

// The tray menu listed four watched folders and gave no sign of a fifth.
TEST_F(StatusMenuTest, MoreFoldersThanLinesLeadToTheFolderSettings) {
    StatusMenu::State state;
    // Seven folders against four lines leave three over, hence the "3" in the text searched for
    // below.
    for (int i = 0; i < 7; ++i) state.watchedRoots.push_back({"/f" + std::to_string(i), true});
    int shown = 0;
    StatusMenu::Actions actions;
    // This is the only action set, and it counts its calls, so the test can tell one call from
    // none or two.
    actions.showFolderSettings = [&] { ++shown; };
    QMenu menu;
    StatusMenu::build(menu, state, actions, kNow);
    const QList<QAction*> rows = menu.actions();
    const auto more = std::find_if(rows.begin(), rows.end(),
                                   [](const QAction* row) { return row->text() == "   and 3 more…"; });
    // The iterator is dereferenced next, so a missing row has to end the test here. The row is
    // found by its exact text, including the three leading spaces.
    ASSERT_NE(more, rows.end());
    (*more)->trigger();
    EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace quarn
