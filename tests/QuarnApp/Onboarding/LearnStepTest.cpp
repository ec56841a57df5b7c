/*
 * Checks the LearnStep page with real time, stored settings and desktop shortcut registration
 * replaced by test doubles. The fixture builds the page over an onboarding model, settings held in
 * memory, a register function whose answer the test picks, a reduce-motion switch and a virtual
 * timeline. A test shows the page, lets pending work through with settle, moves the demo on with
 * advanceBy, and then reads geometry, texts and the director's state. Settling after a show or a
 * hide matters, because the demo task starts and ends there rather than inside the call itself.
 */
#include "QuarnApp/Onboarding/LearnStep.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "OnboardingFixture.hpp"
#include "QuarnApp/Onboarding/Demo/SearchDemoStage.hpp"
#include "QuarnApp/Onboarding/SetupProgressStrip.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "StageImages.hpp"
#include "VirtualTimeline.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "desktop/FakeReduceMotion.hpp"

namespace quarn {
namespace {

using test::VirtualTimeline;

// The page at the window's size, over a model, shortcut settings in memory
// and a demo on a virtual timeline.
class LearnStepTest : public testing::Test {
protected:
    LearnStepTest() {
        // The lambda reads registers_ at each call, so a test that flips the flag changes the
        // answer to the next registration without installing another function.
        shortcuts_.setRegister([this](const Shortcut&) { return registers_; });
        // The page gets references and pointers into the fixture's members, so the model, the
        // settings and the timeline have to exist before it and outlive it.
        page_ = std::make_unique<LearnStep>(fixture_.make(), shortcuts_, &reduceMotion_, nullptr,
                                            timeline_.collaborators());
        page_->resize(780, 660);
    }

    // Hiding ends the demo, and the first settle lets its task unwind while the page it works on
    // still exists. The second settle runs what the page's destruction may have left pending,
    // while the timeline is still alive.
    ~LearnStepTest() override {
        if (page_) page_->hide();
        VirtualTimeline::settle();
        page_.reset();
        VirtualTimeline::settle();
    }

    // GoogleTest calls TearDown before the fixture is destroyed, so the page can still be rendered
    // here. The image is made when a check has failed.
    void TearDown() override {
        if (page_ && HasFailure()) test::keepIfFailed(test::render(*page_), "page");
    }

    // Shows the page and lets its demo task begin.
    void show() {
        page_->show();
        VirtualTimeline::settle();
    }

    test::OnboardingFixture fixture_;
    test::FakeDefaults store_;
    ShortcutSettings shortcuts_{store_};
    bool registers_ = true;
    test::FakeReduceMotion reduceMotion_;
    VirtualTimeline timeline_;
    // Declared last so that it would be destroyed first, before the members it refers to, even
    // without the explicit reset in the destructor.
    std::unique_ptr<LearnStep> page_;
};

TEST_F(LearnStepTest, ThePartsSitWhereThePageMeasuresThem) {
    show();
    test::keepIfFailed(test::render(*page_), "layout");
    // The width is the window's 780 less a margin of 34 on either side, which gives 712.
    EXPECT_EQ(page_->stage().geometry(), QRect(34, 22, 712, 330));
    EXPECT_EQ(page_->lessonPicker().geometry().top(), 22 + 330 + 16);
    // QRect::bottom() is the last row inside the rectangle, so the 1 steps to the first free row
    // and the 10 is the real gap.
    EXPECT_EQ(page_->explanation().geometry().top(), page_->lessonPicker().geometry().bottom() + 1 + 10);
    EXPECT_GE(page_->explanation().geometry().height(), 34);
    const QRect row = page_->shortcutRow().geometry();
    // Measured upwards from the window's lower edge: margin 10, strip 50, gap 10, row 54. The row
    // therefore starts at 536 and the strip at 600.
    EXPECT_EQ(row, QRect(34, 660 - 10 - 50 - 10 - 54, 712, 54));
    EXPECT_EQ(page_->strip().geometry(), QRect(34, 660 - 10 - 50, 712, 50));
    // The lesson buttons: centred, 7 apart, in table order.
    const QAbstractButton& first = page_->lessonButton(0);
    const QAbstractButton& last = page_->lessonButton(4);
    EXPECT_EQ(first.text(), "Ask in your own words");
    EXPECT_EQ(last.text(), "Filters");
    EXPECT_EQ(page_->lessonButton(1).geometry().left(), first.geometry().right() + 1 + 7);
    const int left = first.geometry().left();
    const int right = 780 - 1 - last.geometry().right();
    // Free pixels left and right of the buttons may differ by one, since an odd remainder cannot
    // be halved.
    EXPECT_LE(std::abs(left - right), 1);
}

TEST_F(LearnStepTest, LessonButtonsJumpAndTheHighlightAndExplanationFollow) {
    show();
    EXPECT_TRUE(page_->runsDemo());
    EXPECT_EQ(page_->explanationText(), DemoScene::all()[0].detail);
    EXPECT_EQ(page_->lessonButton(0).accessibleName(), "Ask in your own words");
    timeline_.advanceBy(1000);  // scene 1 types
    QTest::mouseClick(&page_->lessonButton(2), Qt::LeftButton);
    EXPECT_EQ(page_->director().index(), 2);
    // The token counts lesson presses: 1 after this one, and 2 after the same button is pressed
    // again, although the index stays the same.
    EXPECT_EQ(page_->director().restartToken(), 1);
    EXPECT_EQ(page_->explanationText(), DemoScene::all()[2].detail);
    timeline_.advanceBy(1000);
    // The prefix check leaves the number of typed letters open. An empty text is a prefix of
    // anything, so the next check has to rule it out.
    EXPECT_TRUE(QString("kitchen renovation").startsWith(page_->director().typed()));
    EXPECT_FALSE(page_->director().typed().isEmpty());
    // The current lesson's button restarts it.
    QTest::mouseClick(&page_->lessonButton(2), Qt::LeftButton);
    EXPECT_EQ(page_->director().restartToken(), 2);
    VirtualTimeline::settle();
    EXPECT_EQ(page_->director().typed(), "") << "restarted from its beginning";
    // A press outside the table is ignored.
    page_->chooseLesson(5);
    // The table has five lessons, indexes 0 to 4, so 5 and -1 are the nearest values outside it.
    // Neither moves the index nor counts as a restart.
    page_->chooseLesson(-1);
    EXPECT_EQ(page_->director().index(), 2);
    EXPECT_EQ(page_->director().restartToken(), 2);
    // The loop moves the highlight on too.
    timeline_.advanceBy(6280 + 10);
    // The time before this counts from the restart above, as the clock has not moved since. The
    // extra 10 ms carry it past the change of scene.
    EXPECT_EQ(page_->director().index(), 3);
    EXPECT_EQ(page_->explanationText(), DemoScene::all()[3].detail);
}

// The page is never shown here, so the hint has to follow the settings even while hidden.
TEST_F(LearnStepTest, TheShortcutRowWarnsInOrangeWhileTheShortcutIsTaken) {
    const QLabel& hint = page_->shortcutHint();
    EXPECT_EQ(hint.text(), "Works from any app. Change it any time in Settings.");
    // The flag must change before the update, because the update is what tries the registration
    // and finds the conflict.
    registers_ = false;
    shortcuts_.update(Shortcut{40, 0x1000 | 0x800});
    EXPECT_EQ(hint.text(), "Another app already owns that combination — try a different one.");
    EXPECT_EQ(hint.palette().color(QPalette::WindowText), warningOrange());
    registers_ = true;
    shortcuts_.update(Shortcut{});
    EXPECT_EQ(hint.text(), "Works from any app. Change it any time in Settings.");
    EXPECT_NE(hint.palette().color(QPalette::WindowText), warningOrange());
}

TEST_F(LearnStepTest, UseDefaultShowsForAnotherShortcutAndRestoresTheFirstFreeDefault) {
    // isVisible() is false for any child of a hidden window, so the button's visibility means
    // something after this show.
    show();
    QAbstractButton& useDefault = page_->useDefaultButton();
    EXPECT_EQ(useDefault.text(), "Use Default");
    EXPECT_FALSE(useDefault.isVisible());
    shortcuts_.update(Shortcut{40, 0x1000 | 0x800});
    EXPECT_TRUE(useDefault.isVisible());
    EXPECT_EQ(page_->stage().hotKeyCaps().front(), "Ctrl") << "the stage's caps follow at once";
    QTest::mouseClick(&useDefault, Qt::LeftButton, {}, useDefault.rect().center());
    EXPECT_EQ(shortcuts_.shortcut(), Shortcut{});
    EXPECT_FALSE(useDefault.isVisible());
    // Where the desktop holds Alt+Space, the next default takes its place.
    shortcuts_.update(Shortcut{40, 0x1000});
    const Shortcut ctrlAltSpace{49, 0x1000 | 0x800};
    // Captures a local by reference, which is why another function replaces it before the test
    // body ends. It accepts one combination, so the click has to pass over the refused first
    // default to reach it.
    shortcuts_.setRegister([&](const Shortcut& shortcut) { return shortcut == ctrlAltSpace; });
    QTest::mouseClick(&useDefault, Qt::LeftButton, {}, useDefault.rect().center());
    EXPECT_EQ(shortcuts_.shortcut(), ctrlAltSpace);
    EXPECT_FALSE(shortcuts_.conflicted());
    EXPECT_FALSE(useDefault.isVisible());
    // When every default is taken, the warning names the one shown, and the
    // button stays at hand beside the recorder.
    registers_ = false;
    shortcuts_.setRegister([this](const Shortcut&) { return registers_; });
    QTest::mouseClick(&useDefault, Qt::LeftButton, {}, useDefault.rect().center());
    EXPECT_TRUE(shortcuts_.conflicted());
    EXPECT_EQ(shortcuts_.shortcut(), Shortcut{});
    EXPECT_EQ(page_->shortcutHint().text(), "Alt+Space is taken on this desktop — record a different one.");
    // The shortcut now equals the first default, which hid the button earlier. A conflict keeps it
    // visible all the same.
    EXPECT_TRUE(useDefault.isVisible());
}

TEST_F(LearnStepTest, TheStripFollowsTheSetupAndIsAlwaysThere) {
    show();
    EXPECT_TRUE(page_->strip().isVisible());
    EXPECT_EQ(page_->strip().content().title, "Setup has not started");
    fixture_.model->setStage(SetupStages::Failed{"disk full"});
    EXPECT_EQ(page_->strip().content().title, "Setup did not finish");
    // The title is fixed for a failure, while the detail is the text the stage carries.
    EXPECT_EQ(page_->strip().content().detail, "disk full");
}

// "Offline, the lesson Find photos says every picture is described by a
// model": without the image model on this computer it says that pictures are
// found by the text in them, and that descriptions come with the model; once
// the model is here (the next stage of setup reads it anew) it says so.
TEST_F(LearnStepTest, FindPhotosSaysHowPicturesAreFoundWithAndWithoutTheImageModel) {
    const DemoScene& photos = DemoScene::all()[1];
    ASSERT_EQ(photos.lesson, "Find photos");
    fixture_.model->setStage(SetupStages::Failed{"The models could not be downloaded."});
    page_->chooseLesson(1);
    show();
    const QString offline = page_->explanationText();
    test::keepIfFailed(test::render(*page_), "without-image-model");
    EXPECT_TRUE(offline.contains("found by the text in them")) << offline.toStdString();
    EXPECT_TRUE(offline.contains(QString::fromUtf8("Setup Assistant… in the tray menu"))) << offline.toStdString();
    EXPECT_FALSE(offline.contains("Every picture is described")) << offline.toStdString();
    EXPECT_EQ(page_->explanation().accessibleName(), offline);
    EXPECT_GE(page_->explanation().height(), 34);
    // The other lessons say the same either way.
    for (std::size_t i = 0; i < DemoScene::all().size(); ++i) {
        if (i == 1) continue;
        page_->chooseLesson(qint64(i));
        EXPECT_EQ(page_->explanationText(), DemoScene::all()[i].detail) << i;
    }

    page_->chooseLesson(1);
    // The model is cached before the stage is set, because the stage change is what makes the page
    // look again. In the other order the offline text would stay.
    fixture_.cache(ModelCatalog::captioner());
    fixture_.model->setStage(SetupStages::Finished{3});
    EXPECT_EQ(page_->explanationText(), photos.detail);
    test::keepIfFailed(test::render(*page_), "with-image-model");
}

TEST_F(LearnStepTest, WithReduceMotionEachLessonStandsFinished) {
    reduceMotion_.setOn(true);
    page_->chooseLesson(3);
    show();
    const SearchDemoStage::Geometry finished = page_->stage().parts();
    test::keepIfFailed(test::render(*page_), "reduced");
    EXPECT_EQ(finished.columnOpacity, 1);
    EXPECT_EQ(finished.rows.size(), 3u) << "the code rows";
    EXPECT_FALSE(finished.chips.isEmpty());
    EXPECT_EQ(page_->stage().scopeKeyText(), "all files");
    EXPECT_FALSE(page_->stage().caretBlinks());
    timeline_.advanceBy(4000);
    // The rows are unchanged after 4000 ms, as nothing animates, yet the loop still runs: by 5200
    // ms in all it has moved on to the next lesson.
    EXPECT_EQ(page_->stage().parts().rows, finished.rows);
    timeline_.advanceBy(1200);
    EXPECT_EQ(page_->director().index(), 4);
}

TEST_F(LearnStepTest, AHiddenPageRunsNoDemoAndShownAgainStartsAtItsIndex) {
    show();
    timeline_.advanceBy(600);
    EXPECT_TRUE(page_->director().isRunning());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        page_->hide();
        EXPECT_FALSE(page_->runsDemo());
        VirtualTimeline::settle();
        EXPECT_FALSE(page_->director().isRunning());
        // No task may be left waiting on the timeline, or a later advance would wake a demo whose
        // page is hidden.
        EXPECT_EQ(timeline_.sleepers(), 0u);
        // A lesson chosen while hidden starts nothing either.
        page_->chooseLesson(round % 5);
        VirtualTimeline::settle();
        EXPECT_FALSE(page_->director().isRunning());
        show();
        EXPECT_TRUE(page_->director().isRunning());
        timeline_.advanceBy(600);
        // The five rounds take lessons 0 to 4 in turn. After 600 ms exactly one letter stands,
        // which shows that the demo began afresh at the chosen lesson instead of resuming.
        EXPECT_EQ(page_->director().typed(), DemoScene::all()[static_cast<std::size_t>(round % 5)].query.left(1));
    }
}

}  // namespace
}  // namespace quarn
