// The settings window over the shell's real actions and a test index at the
// application's database path.
#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <QUrl>
#include <mutex>

#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/SettingsWindow/SettingsController.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/Shell/FolderIndexing.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "desktop/DesktopSession.hpp"
#include "support/TestIndex.hpp"
#include "../Shell/ShellFixture.hpp"

namespace quarn::test {
namespace {

// An indexing engine that only notes the folders it was given.
class NotingIndexing final : public FolderIndexing {
public:
    // Shared between the test and the engines made for the shell, so the notes stay readable
    // whatever the lifetime of an engine. The lock guards roots, as indexing may run on another
    // thread.
    struct Noted {
        std::mutex lock;
        std::vector<std::string> roots;
    };
    explicit NotingIndexing(std::shared_ptr<Noted> noted) : noted_(std::move(noted)) {}
    IndexReport index(const std::filesystem::path& root, const Indexer::Progress&, std::stop_token) override {
        const std::lock_guard guard(noted_->lock);
        noted_->roots.push_back(root.native());
        // An empty report: the engine adds nothing to the index, so the figures change through
        // other actions alone.
        return {};
    }

private:
    std::shared_ptr<Noted> noted_;
};

class SettingsThroughShell : public testing::Test {
protected:
    // Everything here has to be in place before open() launches the shell: the engine factory, the
    // seeded index at the application's path and the stored settings.
    SettingsThroughShell() : index(QFile::encodeName(SearchService::defaultPath()).toStdString()) {
        // The lambda copies the shared pointer instead of capturing the fixture, so an engine it
        // makes does not depend on the fixture's lifetime.
        shell.engine.makeIndexing = [noted = noted](const std::string&) {
            return std::make_unique<NotingIndexing>(noted);
        };
        index.store().addRoot("/data/big");
        // Three files here and one under /data/small make the 4 that open() waits for.
        for (int i = 0; i < 3; ++i) index.addFile("/data/big/file" + std::to_string(i) + ".txt", {"text"});
        index.store().addRoot("/data/small");
        index.addFile("/data/small/one.txt", {"text"});
        // Marks the first run as done, so that the onboarding window does not come up by itself.
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
    }

    // The settings window of the shell, refreshed, on `tab`.
    SettingsView& open(SettingsModel::Tab tab) {
        AppDelegate& delegate = shell.launch();
        delegate.showSettings();
        SettingsController* controller = delegate.settings();
        // Waits for the seeded figures, since a click before the first refresh would find no rows.
        // It uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(runUntil([&] { return controller->model().files() == 4; }));
        controller->model().setTab(tab);
        return *controller->view();
    }

    // Valid once open() has run, because the delegate and its settings controller are made there.
    SettingsModel& model() { return shell.delegate->settings()->model(); }

    static QList<QWidget*> visible(SettingsView& view, const QString& name) {
        QList<QWidget*> found;
        // Searches the current page alone, so call it again after a rebuild: the widgets found
        // earlier may be gone.
        for (QWidget* widget : view.tabView()->findChildren<QWidget*>(name))
            if (widget->isVisibleTo(&view)) found << widget;
        return found;
    }

    // Returns a copy made under the lock, so the caller can compare it while indexing goes on.
    std::vector<std::string> notedRoots() {
        const std::lock_guard guard(noted->lock);
        return noted->roots;
    }

    // Removes the database at the application's path when the test ends (the
    // desktop suites share one home), after the shell and the index are gone.
    struct RemoveDatabase {
        // This member is declared first and so destroyed last. The suffixes cover the database and
        // SQLite's write-ahead log and shared-memory files; removing one that does not exist is no
        // error.
        ~RemoveDatabase() {
            const std::string path = QFile::encodeName(SearchService::defaultPath()).toStdString();
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        }
    } removeDatabase;
    std::shared_ptr<NotingIndexing::Noted> noted = std::make_shared<NotingIndexing::Noted>();
    TestIndex index;
    ShellFixture shell;
};

TEST_F(SettingsThroughShell, RemoveTakesTheRowAwayAtOnceAndTheFiguresDropWhenTheRemovalEnds) {
    SettingsView& view = open(SettingsModel::Tab::folders);
    ASSERT_EQ(visible(view, "folderRow").size(), 2);
    QTest::mouseClick(visible(view, "remove").first(), Qt::LeftButton);  // /data/big
    // Checked before an event is processed, so the row goes by the model's own doing and not by a
    // fresh read.
    EXPECT_EQ(model().roots(), std::vector<std::filesystem::path>{"/data/small"});
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(visible(view, "folderRow").size(), 1);
    // Removing /data/big takes 3 of the 4 files with it; the figures follow once the removal has
    // finished and a refresh has read the index.
    EXPECT_TRUE(runUntil([&] { return model().files() == 1 && model().chunks() == 1; }));
    EXPECT_EQ(index.store().roots().size(), 1U);
}

TEST_F(SettingsThroughShell, CheckForChangesNowIndexesEveryRecordedFolder) {
    SettingsView& view = open(SettingsModel::Tab::folders);
    // The button is shown while watching is off, so the switch has to be turned first and the
    // pending rebuild run.
    model().setWatchFiles(false);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(visible(view, "checkNow").size(), 1);
    QTest::mouseClick(visible(view, "checkNow").first(), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return notedRoots().size() == 2; }));
    // The order matters too: the folders reach the engine sorted, as the index lists them.
    EXPECT_EQ(notedRoots(), (std::vector<std::string>{"/data/big", "/data/small"}));
}

TEST_F(SettingsThroughShell, SetupAssistantPresentsTheFirstRunWindow) {
    SettingsView& view = open(SettingsModel::Tab::general);
    QTest::mouseClick(view.findChild<QWidget*>("setupAssistant"), Qt::LeftButton);
    ASSERT_NE(shell.delegate->onboarding(), nullptr);
    EXPECT_TRUE(shell.delegate->onboarding()->window()->isVisible());
}

// Adds a check for a desktop session. It sits in SetUp because a skip there keeps the test body
// from running.
class DesktopSettingsThroughShell : public SettingsThroughShell {
protected:
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }
};

TEST_F(DesktopSettingsThroughShell, ShowInFileManagerReachesTheFileManagerWithTheDatabase) {
    // Started before the delegate, so the service is there to answer when the button is pressed.
    FakeDesktopService fileManager("filemanager");
    ASSERT_TRUE(fileManager.running());
    AppDelegate::Services services;
    // The services are built by hand instead of through shell.launch(), because this test needs
    // the real workspace in place of a fake; the status item, notifications and chooser stay
    // fakes.
    services.statusItem = std::make_unique<FakeStatusItem>(true);
    services.notifications = std::make_unique<FakeNotifications>();
    services.folderChooser = std::make_unique<FakeFolderChooser>();
    services.workspace = makeDesktopWorkspace();
    services.settings = &shell.settings;
    // Stored in the shell fixture, which then owns and destroys this delegate as it would its own.
    shell.delegate = std::make_unique<AppDelegate>(std::move(services), shell.engine);
    shell.delegate->applicationDidFinishLaunching();
    shell.delegate->showSettings();
    SettingsController* controller = shell.delegate->settings();
    controller->model().setTab(SettingsModel::Tab::privacy);
    QTest::mouseClick(controller->view()->findChild<QWidget*>("showIndexFile"), Qt::LeftButton);
    const auto calls = fileManager.waitForEntries("ShowItems");
    ASSERT_EQ(calls.size(), 1);
    // The path has to arrive as an encoded file URI, so a space in it would read %20.
    EXPECT_EQ(calls[0]["uris"].toArray(),
              QJsonArray{QUrl::fromLocalFile(SearchService::defaultPath()).toString(QUrl::FullyEncoded)});
}

}  // namespace
}  // namespace quarn::test
