// The learn step in the real first-run window, on the desktop runner's X
// server: the demo plays in real time and the stage gets its frames.
#include <QTest>
#include <gtest/gtest.h>

#include "OnboardingFixture.hpp"
#include "QuarnApp/Onboarding/LearnStep.hpp"
#include "QuarnApp/Onboarding/OnboardingController.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "QuarnApp/Onboarding/Demo/SearchDemoStage.hpp"
#include "StageImages.hpp"

namespace quarn {
namespace {

// What the stage's paints showed while the demo played. Each flag records a
// state reached, never how many frames came: under load the frames come late
// and the demo's catching-up waits skip some, but the demo loops, so every
// state is painted sooner or later.
class StageWatch : public QObject {
public:
    explicit StageWatch(LearnStep& page) : page_(page) { page.stage().installEventFilter(this); }

    bool paintedPanel = false;  // the mock panel open (its column at least half opaque)
    bool paintedRows = false;   // with result rows in it
    bool paintedCaret = false;  // with the field's caret visible

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint || page_.stage().parts().columnOpacity < 0.5) return false;
        paintedPanel = true;
        paintedRows = paintedRows || page_.director().visibleRows() > 0;
        paintedCaret = paintedCaret || page_.stage().caretOpacity() > 0.5;
        return false;
    }

private:
    LearnStep& page_;
};

TEST(DesktopLearnStep, TheFirstLessonPlaysToItsEndInTheWindow) {
    test::OnboardingFixture fixture;
    OnboardingController controller(std::make_unique<OnboardingModel>(fixture.actions(), fixture.environment));
    controller.show();
    controller.model().go(OnboardingModel::Step::learn);
    auto* page = dynamic_cast<LearnStep*>(controller.view()->page(OnboardingModel::Step::learn));
    ASSERT_NE(page, nullptr);
    const StageWatch watch(*page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible() && page->director().isRunning(); }, 120000));
    // Moments of the lesson: the panel open while typing, the rows with the
    // selection walking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->director().typed().size() >= 10; }, 120000));
    const QImage typing = test::render(*controller.window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->director().selected() == 1; }, 120000));
    const QImage selecting = test::render(*controller.window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->director().index() == 1; }, 120000));
    const QImage next = test::render(*controller.window());
    // The window drew the lesson's moments: the panel open, its rows, the
    // blinking caret.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.paintedPanel; }, 120000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.paintedRows; }, 120000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.paintedCaret; }, 120000));
    EXPECT_TRUE(page->runsDemo());
    // Closing the window stops the demo.
    controller.window()->close();
    EXPECT_FALSE(page->runsDemo());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->director().isRunning(); }, 120000));
    test::keepIfFailed(typing, "typing");
    test::keepIfFailed(selecting, "selecting");
    test::keepIfFailed(next, "next");
}

}  // namespace
}  // namespace quarn
