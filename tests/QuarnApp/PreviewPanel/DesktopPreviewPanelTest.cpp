#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "QuarnApp/PreviewPanel/PreviewContent.hpp"
#include "QuarnApp/PreviewPanel/PreviewPanelController.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
#include "desktop/FailureImage.hpp"
#include "desktop/FakeThumbnailGenerator.hpp"

namespace quarn {
namespace {

constexpr int kPatienceMs = 120'000;

// On a real X server: the preview appears beside the window that has the
// keyboard and leaves the keyboard there.
TEST(DesktopPreviewPanel, StandsBesideTheKeyWindowWithoutTakingTheKeyboard) {
    auto generator = std::make_shared<test::FakeThumbnailGenerator>();
    ThumbnailCache cache(generator, [] { return 1.0; });
    QWidget searchPanel;
    searchPanel.setGeometry(200, 120, 680, 420);
    searchPanel.show();
    searchPanel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&searchPanel, kPatienceMs));

    PreviewPanelController preview(cache, {});
    SearchResult result(1, "/nonexistent/quarn/holiday.png", "holiday.png", 1, "", "keyword");
    result.caption = "Two boats on a quiet beach below a lighthouse.";
    result.docType = "photo";
    preview.update(result, QRectF(searchPanel.geometry()), true);
    ASSERT_NE(preview.panel(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.panel(), kPatienceMs));

    EXPECT_TRUE(preview.isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &searchPanel);
    EXPECT_FALSE(preview.panel()->isActiveWindow());
    const QRect frame = preview.frame()->toRect();
    EXPECT_EQ(frame.topLeft(), QPoint(200 + 680 + 12, 120));
    EXPECT_EQ(frame.width(), 280);
    EXPECT_EQ(preview.panel()->windowHandle()->position(), frame.topLeft());

    // The screen shows the plate below the thumbnail square; without a
    // compositor the window is cut round, so its corner shows what lies
    // behind (the black root window).
    const QPoint plate = frame.topLeft() + QPoint(140, 270);
    QImage shot;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return shot.pixelColor(plate).lightness() > 150;
        },
        10'000));
    EXPECT_LT(shot.pixelColor(frame.topLeft() + QPoint(1, 1)).lightness(), 60);
    EXPECT_GT(shot.pixelColor(frame.topLeft() + QPoint(18 + 122, 18 + 122)).blue(), 150);  // the square
    test::keepImageIfFailed(shot, "screen");

    preview.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.panel()->isVisible(); }, kPatienceMs));
    EXPECT_EQ(QApplication::activeWindow(), &searchPanel);
}

}  // namespace
}  // namespace quarn
