// The setup window's controller and frame: when it opens at launch, the one
// window and where it stands, the footer's buttons, and the progress strip.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "OnboardingFixture.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Onboarding/OnboardingController.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "QuarnApp/Onboarding/PrimaryButton.hpp"
#include "QuarnApp/Onboarding/QuietButton.hpp"
#include "QuarnApp/Onboarding/SetupProgressStrip.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "QuarnApp/Widgets/LinearProgress.hpp"
#include "support/ScopedEnvironment.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Step = OnboardingModel::Step;
using test::runUntil;

// QUARN_ONBOARDING decides first: when present it opens the window even if setup was completed or
// QUARN_SELFTEST is set. Without it, the presence of either other variable keeps the window shut.
// With none of the three, the window opens unless the stored value is the boolean true; the string
// "true" does not count.
TEST(OnboardingControllerTest, ShouldPresentAtLaunch) {
    // Absent and empty are separate cases because a variable set to an empty text counts as
    // present.
    enum class Var { absent, empty, set };
    struct Row {
        Var onboarding, selftest, showcase;
        std::optional<DefaultsValue> completed;
        bool presents;
    };
    const std::optional<DefaultsValue> none;
    const Row rows[] = {
        {Var::absent, Var::absent, Var::absent, none, true},
        {Var::absent, Var::absent, Var::absent, DefaultsValue(false), true},
        {Var::absent, Var::absent, Var::absent, DefaultsValue(true), false},
        {Var::absent, Var::absent, Var::absent, DefaultsValue(std::string("true")), true},
        {Var::set, Var::set, Var::absent, DefaultsValue(true), true},
        {Var::empty, Var::absent, Var::absent, DefaultsValue(true), true},
        {Var::absent, Var::set, Var::absent, none, false},
        {Var::absent, Var::empty, Var::absent, none, false},
        {Var::absent, Var::absent, Var::set, DefaultsValue(false), false},
        {Var::absent, Var::absent, Var::empty, none, false},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(index++);
        test::ScopedEnvironment environment;
        const std::pair<const char*, Var> variables[] = {
            {"QUARN_ONBOARDING", row.onboarding}, {"QUARN_SELFTEST", row.selftest}, {"QUARN_SHOWCASE", row.showcase}};
        // Every row states all three variables, so values inherited from the shell that runs the
        // tests cannot change a result.
        for (const auto& [name, value] : variables) {
            if (value == Var::absent) environment.unset(name);
            else environment.set(name, value == Var::empty ? "" : "1");
        }
        test::FakeDefaults settings;
        // Without a value the key stays out of the settings, which is a different case from a
        // stored false.
        if (row.completed) settings.set(AppSettings::kOnboardingCompleted, *row.completed);
        EXPECT_EQ(OnboardingController::shouldPresentAtLaunch(settings), row.presents);
    }
}

class OnboardingFrameTest : public ::testing::Test, public test::OnboardingFixture {
protected:
    OnboardingController& makeController() {
        // The controller owns its model.
        auto owned = std::make_unique<OnboardingModel>(actions(), environment);
        // Taken before the move, which leaves the unique_ptr empty. The pointer only observes, and
        // is valid as long as the controller lives.
        ownedModel = owned.get();
        controller = std::make_unique<OnboardingController>(std::move(owned));
        // The folder candidates arrive asynchronously. Waiting here lets the tests use the folder
        // list at once.
        EXPECT_TRUE(runUntil([&] { return ownedModel->candidatesComplete(); }));
        return *controller;
    }
    PrimaryButton& primary() { return *controller->view()->primaryButton(); }
    // The key goes to the view and not to the button, so the test covers the view's own handling
    // of Return.
    void pressReturn() { QTest::keyClick(controller->view(), Qt::Key_Return); }

    // A member of the derived class, so it is destroyed before the OnboardingFixture base that
    // supplied its model's actions and environment.
    std::unique_ptr<OnboardingController> controller;
    OnboardingModel* ownedModel = nullptr;
};

TEST_F(OnboardingFrameTest, TwoShowsGiveOneWindowCentredEachTime) {
    makeController();
    controller->show();
    QWidget* window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Welcome to Quarn");
    EXPECT_EQ(window->size(), QSize(780, 660));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Moved away from the centre, so that the position checked below must come from the second
    // show.
    window->move(0, 0);
    controller->show();
    EXPECT_EQ(controller->window(), window);
    // Two pixels of Manhattan distance leave room for rounding when the sizes are halved.
    EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 2);
    window->close();
    // Closing hides the window without destroying it, so the pointer can still be used and the
    // next show brings the same one back.
    EXPECT_FALSE(window->isVisible());
    controller->show();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(OnboardingFrameTest, ThePrimaryButtonOfEachStep) {
    offers = {{folder("Desktop"), true}};
    // Keeps the access request for this folder unanswered until release(), so the step in which
    // the system is being asked stands still long enough to be checked.
    desk->hold(offers[0].path);
    makeController();
    controller->show();
    OnboardingModel& m = *ownedModel;
    struct Expect {
        QString caption;
        bool enabled;
        bool back;
    };
    // Checks caption, enabled state and Back button together. Back shows on the folder and Ready
    // steps, and is hidden on the first and the last.
    auto check = [&](const Expect& expect) {
        EXPECT_EQ(primary().text(), expect.caption);
        EXPECT_EQ(primary().isEnabled(), expect.enabled);
        EXPECT_EQ(controller->view()->backButton()->isVisible(), expect.back);
    };
    check({"Get Started", true, false});
    pressReturn();
    EXPECT_EQ(m.step(), Step::folders);
    check({"Continue", true, true});

    // Nothing selected: disabled, and Return does nothing.
    m.toggle(m.folders()[0]);
    check({"Continue", false, true});
    pressReturn();
    // Return must obey the same condition as the button. If it did not, an access request would
    // start with no folder selected.
    EXPECT_FALSE(m.isRequestingAccess());
    m.toggle(m.folders()[0]);

    pressReturn();
    // Disabled while the request is pending, so a second press cannot start another one. Back
    // stays visible.
    check({"Asking the system…", false, true});
    EXPECT_DOUBLE_EQ(primary().fillOpacity(), 0.35);
    desk->release(offers[0].path);
    ASSERT_TRUE(runUntil([&] { return m.step() == Step::ready; }));
    check({"Start Setup", true, true});

    // Back from the Ready step keeps the choices.
    QTest::mouseClick(controller->view()->backButton(), Qt::LeftButton);
    EXPECT_EQ(m.step(), Step::folders);
    // The granted access survives the way back, so the folder does not return to an undecided
    // state.
    EXPECT_EQ(m.folders()[0].access, FolderChoice::Access::granted);
    m.go(Step::ready);

    // Clicks the middle of the drawn capsule, whose rectangle the button reports itself, instead
    // of relying on the centre of the whole widget.
    QTest::mouseClick(&primary(), Qt::LeftButton, {}, primary().capsuleRect().center().toPoint());
    EXPECT_EQ(m.step(), Step::learn);
    check({"Start Searching", true, false});
}

TEST_F(OnboardingFrameTest, StartSearchingStoresTheKeyClosesThenOpensSearch) {
    makeController();
    controller->show();
    ownedModel->go(Step::learn);
    // Drops what earlier steps logged, so the comparison below covers this one click.
    log.clear();
    primary().click();
    EXPECT_EQ(settings.boolean(AppSettings::kOnboardingCompleted), true);
    // The order counts: the setup window closes before the search opens.
    EXPECT_EQ(log, (std::vector<std::string>{"close", "openSearch"}));
    // Going straight to the last step started no setup, and finishing there does not start one
    // either.
    EXPECT_TRUE(ownedModel->stage() == SetupStage(SetupStages::NotStarted{}));
}

TEST_F(OnboardingFrameTest, ASetupWhoseDownloadFailedReturnsToReadyAndRunsAgain) {
    const fs::path tool = dir.write("bin/quarn", "#!/bin/sh\necho 'ERROR could not reach the model hub'\nexit 1\n");
    // The script is run as a program, so its owner needs the execute permission.
    fs::permissions(tool, fs::perms::owner_all);
    environment.locateTool = [tool] { return std::optional<fs::path>(tool); };
    makeController();
    controller->show();
    ownedModel->startSetup();
    ASSERT_TRUE(runUntil([&] { return !ownedModel->isSettingUp(); }));
    // A failed download does not fail the setup: indexing still runs and ends with 0 files. The
    // failure shows in the strip's icon and detail instead.
    EXPECT_EQ(ownedModel->stage(), SetupStage(SetupStages::Finished{0}));
    auto* strip = controller->view()->currentPage()->findChild<SetupProgressStrip*>();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->content().icon, SetupProgressStrip::Icon::failed);
    EXPECT_TRUE(strip->content().detail->startsWith("Could not reach the model hub. "));
    controller->window()->close();
    controller->show();
    // The step is chosen anew at each show, and a setup whose download failed leads back to where
    // it can be started again.
    EXPECT_EQ(ownedModel->step(), Step::ready);
    // This time the helper succeeds.
    fs::remove(tool);
    dir.write("bin/quarn", "#!/bin/sh\nexit 0\n");
    // The file was removed and written anew, so the execute permission has to be given again.
    fs::permissions(tool, fs::perms::owner_all);
    primary().click();
    ASSERT_TRUE(runUntil([&] { return std::holds_alternative<SetupStages::Finished>(ownedModel->stage()); }));
}

// The Images settings send the user to the setup assistant for the image
// model: after a setup that needed no image model, switching descriptions on
// makes the assistant offer setup again.
TEST_F(OnboardingFrameTest, ASetupLeftWithoutAModelItNowNeedsRunsAgain) {
    cache(ModelCatalog::embedder());
    const fs::path tool = dir.write("bin/quarn", "#!/bin/sh\nexit 0\n");
    fs::permissions(tool, fs::perms::owner_all);
    environment.locateTool = [tool] { return std::optional<fs::path>(tool); };
    // With the embedder cached and descriptions off, the captioner is not needed, so this setup
    // has no model left to fetch.
    settings.set(AppSettings::kDescribeImages, false);
    makeController();
    controller->show();
    ownedModel->startSetup();
    ASSERT_TRUE(runUntil([&] { return !ownedModel->isSettingUp(); }));
    controller->window()->close();
    controller->show();
    EXPECT_EQ(ownedModel->step(), Step::learn) << "nothing it needs is missing";
    // Changing the setting alone does not move the step here; the test closes and shows the window
    // again, and that show finds a needed model missing.
    settings.set(AppSettings::kDescribeImages, true);
    controller->window()->close();
    controller->show();
    EXPECT_EQ(ownedModel->step(), Step::ready);
    EXPECT_TRUE(ownedModel->describeImages());
    primary().click();
    EXPECT_TRUE(ownedModel->isSettingUp());
}

TEST_F(OnboardingFrameTest, ClosingDuringTheDownloadKeepsSetupGoing) {
    // The helper reports the same progress in an endless loop, so the download is certain to be
    // under way whenever the test looks.
    const fs::path tool = dir.write("bin/quarn", "#!/bin/sh\nwhile :; do echo 'PROGRESS 0.5'; sleep 0.05; done\n");
    fs::permissions(tool, fs::perms::owner_all);
    environment.locateTool = [tool] { return std::optional<fs::path>(tool); };
    environment.toolLimits.grace = std::chrono::milliseconds(100);
    makeController();
    controller->show();
    ownedModel->go(Step::ready);
    primary().click();
    controller->window()->close();
    // Counted after the close, so the reports awaited next must have come while the window was
    // shut. The wait ends at four more or above.
    const std::size_t seen = reports.size();
    ASSERT_TRUE(runUntil([&] { return reports.size() > seen + 3; }));
    controller->show();
    EXPECT_EQ(ownedModel->step(), Step::learn);
    auto* strip = controller->view()->currentPage()->findChild<SetupProgressStrip*>();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->content().title, "Downloading language understanding");
    EXPECT_TRUE(ownedModel->isSettingUp());
}

TEST(SetupProgressStripTest, ContentOfEachStage) {
    // A fixed locale, so that 1204 reads "1,204" whatever the machine's own settings are.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    using Icon = SetupProgressStrip::Icon;
    using Content = SetupProgressStrip::Content;
    const QString downloadingDetail = "One time only. You can close this window; it carries on.";
    struct Row {
        SetupStage stage;
        Content content;
    };
    // Indexing with a total of 0 means that the folder is still being scanned, so there is no
    // fraction to divide for. With 12 of 10 the text keeps the raw counts while the fraction stops
    // at 1.0. A download fraction of 1.5 passes through unchanged here; the bar limits it when
    // drawing. Stages with no measurable progress carry an empty fraction.
    const Row rows[] = {
        {SetupStages::Downloading{"Language understanding", 0.25},
         {Icon::spinner, "Downloading language understanding", downloadingDetail, 0.25}},
        {SetupStages::Downloading{"Image understanding", 1.5},
         {Icon::spinner, "Downloading image understanding", downloadingDetail, 1.5}},
        {SetupStages::Indexing{"Documents", 1204, 5310, 1, 3},
         {Icon::spinner, "Reading your files", "1,204 of 5,310 in Documents · folder 1 of 3", 1204.0 / 5310}},
        {SetupStages::Indexing{"Documents", 0, 0, 1, 1}, {Icon::spinner, "Reading your files", "Scanning Documents", {}}},
        {SetupStages::Indexing{"Work", 12, 10, 2, 2}, {Icon::spinner, "Reading your files", "12 of 10 in Work · folder 2 of 2", 1.0}},
        {SetupStages::Finished{0},
         {Icon::finished, "Ready — 0 files searchable", "New and changed files are picked up automatically from now on.", {}}},
        {SetupStages::Finished{12345},
         {Icon::finished, "Ready — 12,345 files searchable", "New and changed files are picked up automatically from now on.", {}}},
        {SetupStages::Failed{"It broke."}, {Icon::failed, "Setup did not finish", "It broke.", {}}},
        {SetupStages::NotStarted{}, {Icon::notStarted, "Setup has not started", {}, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content.title.toStdString());
        EXPECT_EQ(SetupProgressStrip::contentFor(row.stage, english), row.content);
    }
}

TEST(SetupProgressStripTest, AfterAFailedDownloadItSaysIndexingWentOn) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    using Icon = SetupProgressStrip::Icon;
    using Content = SetupProgressStrip::Content;
    // Has no full stop of its own, because the strip continues it with a dot separator while
    // indexing and with a full stop and a hint once finished.
    const QString reason = "Could not reach the model hub";
    struct Row {
        SetupStage stage;
        Content content;
    };
    // The reason changes the title while indexing, and the icon and detail at the end, but the
    // counts stay: 12 of 40 is still 0.3. With a single folder the "folder 1 of 1" part is left
    // out.
    const Row rows[] = {
        {SetupStages::Indexing{"Documents", 12, 40, 1, 1},
         {Icon::spinner, "Download failed — reading your files anyway",
          "Could not reach the model hub · 12 of 40 in Documents", 12.0 / 40}},
        {SetupStages::Finished{1234},
         {Icon::failed, "Ready — 1,234 files searchable",
          "Could not reach the model hub. Search works without the download; try again with Setup Assistant… in the tray menu.", {}}},
        // A failure of the run itself says only that.
        {SetupStages::Failed{"The disk is full"}, {Icon::failed, "Setup did not finish", "The disk is full", {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content.title.toStdString());
        EXPECT_EQ(SetupProgressStrip::contentFor(row.stage, english, reason), row.content);
    }
}

TEST(SetupProgressStripTest, TheBarPinsWhatItDraws) {
    SetupProgressStrip strip;
    strip.resize(700, SetupProgressStrip::kHeight);
    strip.setStage(SetupStages::Downloading{"Language understanding", 1.5});
    EXPECT_EQ(strip.bar()->width(), 140);
    // The content keeps 1.5, so the limit belongs to the bar, which draws it as full.
    EXPECT_DOUBLE_EQ(strip.bar()->drawnFraction(), 1.0);
    strip.setStage(SetupStages::Finished{3});
    // The strip is never shown in this test, so isVisible() would be false in any case.
    // isVisibleTo() asks whether the bar itself was hidden.
    EXPECT_FALSE(strip.bar()->isVisibleTo(&strip));
}

}  // namespace
}  // namespace quarn
