/*
 * Checks the settings model without a window: the figures it reads from an index, the settings it
 * writes, the actions it calls and the tab table. Tests seed the index or the fakes, build a model
 * whose first refresh is awaited, then change something and compare the getters or the shared log.
 * Refreshes read the store on a worker and apply the result on the test's thread, so a test that
 * calls refresh() must wait before it checks the figures. Failing and blocked reads are injected
 * through StoreReads to fix the timing.
 */
#include "QuarnApp/SettingsWindow/SettingsModel.hpp"

#include <QSignalSpy>
#include <atomic>
#include <fstream>
#include <latch>
#include <sstream>
#include <stdexcept>

#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "SettingsFixture.hpp"
#include "Platform/LoginItem/LoginItem.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {
namespace {

using Tab = SettingsModel::Tab;
using Paths = std::vector<std::filesystem::path>;

// Binary mode keeps the bytes unchanged, so two calls can show whether a file was touched.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SettingsModelTest : public SettingsFixture {
protected:
    // An image file at `path`, with a caption when `captioned`.
    void addImage(const std::string& path, bool captioned) {
        // The file gets no chunk, so an image raises the file and image totals but leaves the
        // chunk total alone.
        const std::int64_t id = index.addFile({.path = path, .uttype = "public.png"});
        // The caption is written straight to the table, so no image model has to run for a file to
        // count as captioned.
        if (captioned) index.store().db().run("UPDATE files SET caption = 'a cat' WHERE id = ?", {id});
    }

    // The state shown for a new index and for one that cannot be opened; the two look the same
    // through these getters.
    static void expectEmpty(const SettingsModel& model) {
        EXPECT_TRUE(model.roots().empty());
        EXPECT_EQ(model.files(), 0);
        EXPECT_EQ(model.chunks(), 0);
        EXPECT_EQ(model.images(), 0);
        EXPECT_EQ(model.captioned(), 0);
    }
};

TEST_F(SettingsModelTest, ANewDatabaseIsMadeAndShowsNothing) {
    const TempDir dir;
    // The folder "new" does not exist yet, so opening the index has to create the parent folder as
    // well as the file.
    const std::filesystem::path path = dir.path() / "new" / "m0.sqlite";
    auto model = makeModel(path.string());
    expectEmpty(*model);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(model->databasePath(), QString::fromStdString(path.string()));
}

TEST_F(SettingsModelTest, ReadsTheRootsAndTheTotalsOfTheIndex) {
    // Added in the order b, a, while the check below expects a, b: the model's roots come back
    // sorted, not in order of insertion.
    addRoot("/data/b", 2);
    addRoot("/data/a", 3);
    index.addChunk(index.addFile({.path = "/data/a/extra.txt"}), "more");
    addImage("/data/a/cat.png", true);
    addImage("/data/a/dog.png", false);
    auto model = makeModel();
    EXPECT_EQ(model->roots(), (Paths{"/data/a", "/data/b"}));
    // Two files under b, three under a, extra.txt and the two pictures make 8; the pictures have
    // no chunks, so the chunk total is 6.
    EXPECT_EQ(model->files(), 2 + 3 + 1 + 2);
    EXPECT_EQ(model->chunks(), 2 + 3 + 1);
    EXPECT_EQ(model->images(), 2);
    EXPECT_EQ(model->captioned(), 1);
}

TEST_F(SettingsModelTest, AnIndexThatCannotBeOpenedShowsTheEmptyStateAndIsLeftAsItWas) {
    const TempDir dir;
    // 4096 bytes of 0x7f and 14 of text: a regular file large enough to hold a database page but
    // without SQLite's header.
    const std::filesystem::path garbage = dir.write("garbage.sqlite", std::string(4096, '\x7f') + "not a database");
    const std::filesystem::path folderInstead = dir.path() / "folder.sqlite";
    std::filesystem::create_directories(folderInstead);
    // The parent of this path is a plain file, so neither the folder nor the database can be
    // created there.
    const std::filesystem::path fileAsFolder = dir.write("plain", "a file") / "m0.sqlite";
    for (const std::filesystem::path& path : {garbage, folderInstead, fileAsFolder}) {
        SCOPED_TRACE(path.string());
        // Empty for the folder and for the path below a plain file, which skips the byte
        // comparison; those two are checked after the loop.
        const std::string before = std::filesystem::is_regular_file(path) ? contents(path) : std::string();
        auto model = makeModel(path.string());
        expectEmpty(*model);
        if (!before.empty()) {
            EXPECT_EQ(contents(path), before);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(folderInstead));
    EXPECT_EQ(contents(dir.path() / "plain"), "a file");
}

TEST_F(SettingsModelTest, AFailedQueryKeepsThePreviousFigures) {
    addRoot("/data/a", 3);
    addImage("/data/a/cat.png", true);
    // Atomic because the reads run on a worker while the test changes the number, and shared
    // because the lambdas keep their own copies of the pointer. At 0 no read fails.
    auto fail = std::make_shared<std::atomic<int>>(0);  // 1: roots, 2: totals, 3: caption counts
    SettingsModel::StoreReads reads;
    const auto failing = [fail](int which) {
        if (*fail == which) throw std::runtime_error("disk I/O error");
    };
    reads.roots = [failing](IndexStore& store) {
        failing(1);
        return SettingsModel::StoreReads::defaultRoots(store);
    };
    reads.totals = [failing](IndexStore& store) {
        failing(2);
        return SettingsModel::StoreReads::defaultTotals(store);
    };
    reads.captionCounts = [failing](IndexStore& store) {
        failing(3);
        return SettingsModel::StoreReads::defaultCaptionCounts(store);
    };
    auto model = makeModel(std::nullopt, reads);
    // Three text files and one picture. This is the baseline that the failed reads below must
    // preserve.
    ASSERT_EQ(model->files(), 4);

    addRoot("/data/b", 2);
    addImage("/data/b/dog.png", true);
    *fail = 2;  // the totals fail: files and chunks stay, the rest moves on
    // The index now holds 7 files and 5 chunks, but the failed totals leave 4 and 3 on show. Roots
    // and image counts come from reads of their own and move on to two each.
    model->refresh();
    waitForRefresh(*model);
    EXPECT_EQ(model->roots(), (Paths{"/data/a", "/data/b"}));
    EXPECT_EQ(model->files(), 4);
    EXPECT_EQ(model->chunks(), 3);
    EXPECT_EQ(model->images(), 2);

    addImage("/data/b/owl.png", true);
    *fail = 3;  // the caption counts fail
    model->refresh();
    waitForRefresh(*model);
    // The totals recover and show 5 text files plus 3 pictures, while the image count stays at 2
    // although the index holds 3.
    EXPECT_EQ(model->files(), 8);
    EXPECT_EQ(model->images(), 2);

    *fail = 1;  // the roots fail: no folders
    model->refresh();
    waitForRefresh(*model);
    // Roots behave differently from the figures: a failed read empties the list instead of keeping
    // the earlier one.
    EXPECT_TRUE(model->roots().empty());
    EXPECT_EQ(model->files(), 8);
    EXPECT_EQ(model->images(), 3);
}

TEST_F(SettingsModelTest, ANewerRefreshWinsOverASlowerOlderOne) {
    addRoot("/data/a", 1);
    // The first read of the roots after `slow` is set waits for the gate.
    auto slow = std::make_shared<std::atomic<bool>>(false);
    // A latch opens once and stays open, so a read that reaches it after the release passes
    // straight through.
    auto gate = std::make_shared<std::latch>(1);
    SettingsModel::StoreReads reads;
    reads.roots = [slow, gate](IndexStore& store) {
        // The roots are read before the wait, so the blocked refresh carries a list without
        // /data/b. Waiting first would let it see the new folder and the test would prove nothing.
        auto roots = SettingsModel::StoreReads::defaultRoots(store);
        // exchange hands the wait to a single read and clears the flag in one step, which also
        // tells the test that the old list has been taken.
        if (slow->exchange(false)) gate->wait();
        return roots;
    };
    auto model = makeModel(std::nullopt, reads);
    *slow = true;
    model->refresh();  // reads /data/a only, then waits
    // Without this wait the older refresh might read after /data/b is added, and both readings
    // would agree.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !*slow; }, 120'000));
    addRoot("/data/b", 1);
    QSignalSpy applied(model.get(), &SettingsModel::refreshed);
    // This refresh has to finish while the first still blocks a worker; if the two ran strictly
    // one after the other, the wait below would time out.
    model->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied.size() == 1; }, 120'000));
    EXPECT_EQ(model->roots(), (Paths{"/data/a", "/data/b"}));
    gate->count_down();
    // The older reading arrives late and is dropped.
    ASSERT_TRUE(Tasks::workerPool(Tasks::Priority::Utility).waitForDone(120'000));
    // waitForDone covers the worker's part. A result posted to this thread would still sit in its
    // queue, so it is delivered before the checks show that it changed nothing.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied.size(), 1);
    EXPECT_EQ(model->roots(), (Paths{"/data/a", "/data/b"}));
}

TEST_F(SettingsModelTest, RootsThatAreNotTextAreKeptAsTheirBytes) {
    const std::string latin1 = "/data/caf\xe9";                                  // not valid UTF-8
    const std::string lines = "/data/two\nlines";
    // The literal is split because a hex escape takes as many hex digits as follow, and the "e" of
    // "evil" would become part of \xae.
    const std::string bidi = "/data/\xe2\x80\xae" "evil";                            // U+202E
    const std::string longName = "/data/" + std::string(4000, 'x');
    for (const std::string& root : {latin1, lines, bidi, longName}) index.store().addRoot(root);
    auto model = makeModel();
    ASSERT_EQ(model->roots().size(), 4U);
    for (const std::string& root : {latin1, lines, bidi, longName}) {
        // Compared as paths, so a conversion to text and back that replaced the 0xe9 byte would
        // fail here.
        EXPECT_NE(std::find(model->roots().begin(), model->roots().end(), std::filesystem::path(root)),
                  model->roots().end());
    }
    model->removeRoot(latin1);
    // The action receives the original bytes; with altered ones the removal would name a root the
    // index does not hold.
    EXPECT_EQ(log, (std::vector<std::string>{"removeRoot " + latin1}));
    EXPECT_EQ(model->roots().size(), 3U);  // gone at once, before any read returns
}

// ---- Observers ------------------------------------------------------------------

TEST_F(SettingsModelTest, ObserversWriteTheirKeyAndCallTheirActionInOrder) {
    struct Case {
        const char* name;
        std::function<void(SettingsModel&)> write;
        std::vector<std::string> logged;
    };
    // The "unchanged" rows set what an empty store already yields: true, true and an empty editor.
    // Switching watching off logs its action but no "set", so the model itself does not write that
    // key.
    const std::vector<Case> cases{
        {"describe off", [](SettingsModel& m) { m.setDescribeImages(false); },
         {"set Setup.describeImages", "describeImagesChanged 0"}},
        {"describe unchanged", [](SettingsModel& m) { m.setDescribeImages(true); }, {}},
        {"watching off", [](SettingsModel& m) { m.setWatchFiles(false); }, {"watchingChanged 0"}},
        {"watching unchanged", [](SettingsModel& m) { m.setWatchFiles(true); }, {}},
        {"editor", [](SettingsModel& m) { m.setCodeEditor("system"); }, {"set Editor.code"}},
        {"editor unchanged", [](SettingsModel& m) { m.setCodeEditor(""); }, {}},
        {"tab", [](SettingsModel& m) { m.setTab(Tab::images); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeModel();
        EXPECT_TRUE(log.empty());  // nothing ran during construction
        c.write(*model);
        // The whole log is compared, so an extra entry or the action ahead of the write fails too.
        EXPECT_EQ(log, c.logged);
        log.clear();
        // Each case starts from a store without the keys.
        for (const char* key : {AppSettings::kDescribeImages, AppSettings::kCodeEditor}) settings.store.remove(key);
    }
}

// Choosing the empty editor writes an empty string instead of removing the key, so the store can
// tell "chosen" from "not set".
TEST_F(SettingsModelTest, AnEmptyEditorChoiceStaysStored) {
    auto model = makeModel();
    model->setCodeEditor("system");
    EXPECT_EQ(settings.store.text(AppSettings::kCodeEditor), "system");
    model->setCodeEditor("");
    EXPECT_EQ(settings.store.text(AppSettings::kCodeEditor), "");
    EXPECT_EQ(model->codeEditor(), "");
}

TEST_F(SettingsModelTest, StoredValuesAreReadAsTheyAreAndNotRewritten) {
    settings.store.set(AppSettings::kDescribeImages, std::string("no"));  // not a Boolean: reads as true
    settings.store.set(AppSettings::kWatchFiles, false);
    settings.store.set(AppSettings::kCodeEditor, std::string("removed-editor"));
    // Taken after the seeding, so the later comparison covers writes made by the model alone.
    const int writes = settings.store.writes();
    auto model = makeModel();
    EXPECT_TRUE(model->describeImages());
    EXPECT_FALSE(model->watchFiles());
    EXPECT_EQ(model->codeEditor(), "removed-editor");
    EXPECT_EQ(settings.store.writes(), writes);
    EXPECT_TRUE(log.empty());
}

TEST_F(SettingsModelTest, IndexChangesRefreshTheFiguresWhileNoWindowIsOpen) {
    auto model = makeModel();
    addRoot("/data/a", 2);
    QSignalSpy applied(model.get(), &SettingsModel::refreshed);
    // No call to refresh() follows: the posted event by itself has to make the model read again.
    AppEvents::shared().postIndexChanged();
    // One or more, since the test does not fix how many refreshes a posted change leads to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied.size() >= 1; }, 120'000));
    EXPECT_EQ(model->files(), 2);
    EXPECT_EQ(model->roots(), (Paths{"/data/a"}));
    // The connection ends with the model.
    model.reset();
    // Posting after the model is gone would call into a destroyed object if the connection had
    // survived.
    AppEvents::shared().postIndexChanged();
    QCoreApplication::processEvents();
}

// ---- Launch at login ------------------------------------------------------------

TEST_F(SettingsModelTest, ARefusedLoginItemKeepsTheRealStateAndALaterSuccessClearsTheError) {
    auto model = makeModel();
    loginItem.failure = QString("Permission denied");
    model->setOpenAtLogin(true);
    // The getter reports what the login item holds, not what was asked for, so a refusal leaves it
    // false.
    EXPECT_FALSE(model->openAtLogin());
    EXPECT_EQ(model->loginItemError(), QString("Permission denied"));

    loginItem.failure.reset();
    model->setOpenAtLogin(true);
    EXPECT_TRUE(model->openAtLogin());
    EXPECT_EQ(model->loginItemError(), std::nullopt);

    // The entry is read again at every refresh.
    loginItem.enabled = false;
    model->refresh();
    // Checked before the wait: the login entry is read within the refresh() call itself, unlike
    // the index figures.
    EXPECT_FALSE(model->openAtLogin());
    waitForRefresh(*model);
}

// ---- The chooser ----------------------------------------------------------------

TEST_F(SettingsModelTest, TheChooserHandsOverWhatWasChosenOnce) {
    struct Case {
        QStringList chosen;
        std::vector<std::string> logged;
    };
    // An empty selection stands for a cancelled chooser and must log nothing; two folders must
    // arrive in one call, not two.
    for (const Case& c : {Case{{}, {}}, Case{{"/x/one", "/x/two"}, {"index /x/one /x/two"}}}) {
        SCOPED_TRACE(c.chosen.join(",").toStdString());
        auto model = makeModel();
        chooser.chosen = c.chosen;
        QSignalSpy applied(model.get(), &SettingsModel::refreshed);
        model->addFolder();
        EXPECT_EQ(log, c.logged);
        ASSERT_FALSE(chooser.shown.isEmpty());
        EXPECT_TRUE(chooser.shown.last().multiple);
        EXPECT_EQ(chooser.shown.last().acceptLabel, "Index");
        EXPECT_EQ(chooser.shown.last().message, "Choose a folder to search. Files are read, never modified or moved.");
        // Only a choice refreshes.
        if (!c.chosen.isEmpty()) {
            // The spy is made after the model's first refresh, so the one signal counted here
            // comes from addFolder.
            EXPECT_TRUE(QTest::qWaitFor([&] { return applied.size() == 1; }, 120'000));
        }
        log.clear();
    }
}

// ---- Tabs -----------------------------------------------------------------------

TEST(SettingsModelTab, RawValuesCaptionsAndSymbolsInOrder) {
    struct Row {
        Tab tab;
        const char* raw;
        const char* caption;
        const char* symbol;
    };
    const std::vector<Row> rows{{Tab::general, "general", "General", "gearshape"},
                                {Tab::folders, "folders", "Folders", "folder"},
                                {Tab::images, "images", "Images", "photo"},
                                {Tab::privacy, "privacy", "Privacy", "lock.shield"}};
    ASSERT_EQ(SettingsModel::allTabs().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        // Checks the order of the tabs along with the conversion to the raw value and back.
        EXPECT_EQ(SettingsModel::allTabs()[i], rows[i].tab);
        EXPECT_EQ(SettingsModel::rawValue(rows[i].tab), rows[i].raw);
        EXPECT_EQ(SettingsModel::tabFromRawValue(rows[i].raw), rows[i].tab);
        EXPECT_EQ(SettingsModel::caption(rows[i].tab), rows[i].caption);
        EXPECT_STREQ(SettingsModel::symbol(rows[i].tab), rows[i].symbol);
    }
    // The lookup is exact: a capital letter or a trailing space is enough to make a name unknown.
    for (const char* unknown : {"", "General", "advanced", "general "})
        EXPECT_EQ(SettingsModel::tabFromRawValue(unknown), std::nullopt) << unknown;
}

}  // namespace
}  // namespace quarn::test

namespace quarn::test {
namespace {

TEST_F(SettingsModelTest, TheAutostartEntryIsRefusedWhereItsFolderIsAFileAndWrittenWhereItCanBe) {
    const TempDir config;
    // Set before the login item and the model are made, so that the entry lands in the temporary
    // folder and not in the user's own configuration.
    const ScopedEnvironment environment("XDG_CONFIG_HOME", config.path().string());
    // A file takes the name of the folder the entry needs, which makes the first attempt fail on a
    // real file system.
    const std::filesystem::path autostart = config.write("autostart", "a file, not a folder");
    const std::unique_ptr<LoginItem> entry = makeAutostartLoginItem(QStringLiteral("/usr/bin/quarn-app"));
    SettingsModel::Services given = services(index.path());
    // Replaces the fixture's fake with the real entry. It is declared ahead of the model, so it
    // outlives the model's pointer to it.
    given.loginItem = entry.get();
    SettingsModel model(recordingActions(), std::move(given));
    waitForRefresh(model);

    model.setOpenAtLogin(true);
    EXPECT_FALSE(model.openAtLogin());
    ASSERT_TRUE(model.loginItemError().has_value());

    std::filesystem::remove(autostart);
    std::filesystem::create_directories(autostart);
    // The same model tries again once the folder exists; success has to clear the error left by
    // the refusal.
    model.setOpenAtLogin(true);
    EXPECT_TRUE(model.openAtLogin());
    EXPECT_EQ(model.loginItemError(), std::nullopt);

    // An entry edited into garbage shows as the entry reads it.
    config.write("autostart/io.quarn.Quarn.desktop", std::string("\0\xff[garbage", 10));
    // The bytes written above begin with a NUL, hence their explicit length of 10. The check
    // compares the model with the entry's own answer and does not fix whether garbage counts as
    // enabled.
    model.refresh();
    EXPECT_EQ(model.openAtLogin(), entry->isEnabled());
    waitForRefresh(model);
}

}  // namespace
}  // namespace quarn::test
