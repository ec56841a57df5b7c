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

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(DesktopLearnStep, TheFirstLessonPlaysToItsEndInTheWindow) {
    test::OnboardingFixture fixture;
    OnboardingController controller(std::make_unique<OnboardingModel>(fixture.actions(), fixture.environment));
    controller.show();
    controller.model().go(OnboardingModel::Step::learn);
    auto* page = dynamic_cast<LearnStep*>(controller.view()->page(OnboardingModel::Step::learn));
    ASSERT_NE(page, nullptr);
    PaintCounter counter;
    page->stage().installEventFilter(&counter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible() && page->director().isRunning(); }, 120000));
    // Moments of the lesson: the panel open while typing, the rows with the
    // selection walking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->director().typed().size() >= 10; }, 120000));
    const QImage typing = test::render(*controller.window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->director().selected() == 1; }, 120000));
    const QImage selecting = test::render(*controller.window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->director().index() == 1; }, 120000));
    const QImage next = test::render(*controller.window());
    EXPECT_GT(counter.paints, 60) << "frames while the panel opened, rows came and the caret blinked";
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
