/*
 * Drives a SettingsController through showing, moving, closing and showing again on a real window,
 * and checks that one window is reused throughout. The window appears with the first show, which
 * also refreshes the model. Results of the window system and of the refresh arrive later, so the
 * tests wait for them before they compare.
 */
#include "QuarnApp/SettingsWindow/SettingsController.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include "SettingsFixture.hpp"

namespace quarn::test {
namespace {

class SettingsControllerTest : public SettingsFixture {};

TEST_F(SettingsControllerTest, OneWindowOfFixedSizeCentredOnlyWhenItWasHidden) {
    SettingsController controller(makeModel());
    EXPECT_EQ(controller.window(), nullptr);
    controller.show();
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), "Quarn Settings");
    EXPECT_EQ(window->size(), QSize(700, 480));
    EXPECT_EQ(window->minimumSize(), QSize(700, 480));
    EXPECT_EQ(window->maximumSize(), QSize(700, 480));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    ASSERT_NE(controller.view(), nullptr);
    EXPECT_EQ(controller.view()->geometry(), QRect(0, 0, 700, 480));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    const auto centredOnScreen = [&] {
        // Sums the horizontal and vertical distance and allows 4 pixels for rounding and the
        // frame.
        return (window->frameGeometry().center() - screenCentre).manhattanLength() <= 4;
    };
    EXPECT_TRUE(centredOnScreen());
    const QPoint centred = window->pos();

    // A visible window keeps its place.
    window->move(centred + QPoint(-40, -30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->pos() == centred + QPoint(-40, -30); }, 120'000));
    controller.show();
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(window->pos(), centred + QPoint(-40, -30));

    // Closing only hides; showing again centres the same window.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // Set while the window is hidden, to show that the view keeps following the model.
    controller.model().setTab(SettingsModel::Tab::images);
    controller.show();
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(centredOnScreen());
    EXPECT_EQ(controller.view()->tabView()->objectName(), "imagesTab");  // as it was left
}

TEST_F(SettingsControllerTest, ShowingRefreshesTheModel) {
    SettingsController controller(makeModel());
    addRoot("/data/a", 2);
    // The spy exists before show, so a refresh that ends at once is counted too. The root was
    // added after the model was made, so its 2 files appear only through that refresh.
    QSignalSpy applied(&controller.model(), &SettingsModel::refreshed);
    controller.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied.size() >= 1; }, 120'000));
    EXPECT_EQ(controller.model().files(), 2);
}

}  // namespace
}  // namespace quarn::test
