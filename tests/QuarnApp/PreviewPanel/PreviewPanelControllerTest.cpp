/*
 * Follows the preview window through its life: created on the first show, moved or rebuilt on
 * later updates, hidden and shown again. Calls to update() carry a result, the search panel's
 * rectangle and a visible flag, and the tests read back the frame, the current file and a rebuild
 * counter. The screen measurements are injected, so the expected positions do not depend on the
 * machine's display. The final frame is compared with what PreviewGeometry computes from the
 * content's own height.
 */
#include "QuarnApp/PreviewPanel/PreviewPanelController.hpp"

#include <gtest/gtest.h>

#include <QWidget>

#include "QuarnApp/PreviewPanel/PreviewContent.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
#include "desktop/FakeThumbnailGenerator.hpp"

namespace quarn {
namespace {

SearchResult previewResult(std::int64_t fileID, std::string caption = {}) {
    // The path does not exist, so the content's height depends on the texts given here and not on
    // a file.
    SearchResult r(fileID, "/nonexistent/quarn/file" + std::to_string(fileID) + ".txt",
                   "file" + std::to_string(fileID) + ".txt", 1, "", "keyword");
    r.caption = std::move(caption);
    return r;
}

class PreviewPanelControllerTest : public ::testing::Test {
protected:
    // The height is captured by value, because the controller calls the function after make() has
    // returned.
    PreviewPanelController make(std::optional<qreal> mainHeight = 1050) {
        return PreviewPanelController(cache, {.pointerScreenArea = [] { return std::optional<QRectF>(screen); },
                                              .mainScreenHeight = [mainHeight] { return mainHeight; }});
    }

    // Static, so the screen function can read it without capturing the fixture.
    static inline const QRectF screen{0, 0, 1920, 1080};
    std::shared_ptr<test::FakeThumbnailGenerator> generator = std::make_shared<test::FakeThumbnailGenerator>();
    ThumbnailCache cache{generator, [] { return 1.0; }};
};

TEST_F(PreviewPanelControllerTest, MakesItsWindowOnTheFirstShowWithoutTakingInput) {
    PreviewPanelController preview = make();
    // No window exists before the first update, so there is no frame to report.
    EXPECT_EQ(preview.frame(), std::nullopt);
    EXPECT_FALSE(preview.isVisible());
    preview.update(previewResult(1), QRectF(620, 200, 680, 400), true);

    ASSERT_NE(preview.panel(), nullptr);
    const Qt::WindowFlags flags = preview.panel()->windowFlags();
    for (const Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                      Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    EXPECT_TRUE(preview.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(preview.panel()->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(preview.isVisible());
    EXPECT_EQ(preview.currentFileID(), 1);
    ASSERT_TRUE(preview.frame());
    // 620 + 680 + 12 = 1312 across, and the panel's own top.
    EXPECT_EQ(preview.frame()->topLeft(), QPointF(1312, 200));
    EXPECT_EQ(preview.frame()->width(), 280);
    EXPECT_EQ(preview.frame()->height(),
              PreviewGeometry::height(preview.content()->heightForWidth(280), 1050));
}

// The counter moves on a change of file and on the first show after hiding, not on a change of
// position. Here it goes to 1 for file 1, 2 for file 2, 3 for file 2 after hide(), and 4 for file
// 3 after the update without a result.
TEST_F(PreviewPanelControllerTest, RebuildsOnlyForAnotherFileOrAfterHiding) {
    PreviewPanelController preview = make();
    const QRectF panel(620, 200, 680, 400);
    preview.update(previewResult(1), panel, true);
    EXPECT_EQ(preview.rebuilds(), 1);

    // The search panel grew: the same file only moves along.
    preview.update(previewResult(1), panel.adjusted(0, -50, 0, 0), true);
    // The panel's top went from 200 to 150, and the window followed without a new build.
    EXPECT_EQ(preview.rebuilds(), 1);
    EXPECT_EQ(preview.frame()->top(), 150);

    // Another result: rebuilt, resized for its long caption, tops level.
    preview.update(previewResult(2, std::string(3000, 'w') + " words"), panel, true);
    EXPECT_EQ(preview.rebuilds(), 2);
    EXPECT_EQ(preview.currentFileID(), 2);
    EXPECT_EQ(preview.frame()->top(), 200);

    preview.hide();
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.current(), std::nullopt);
    ASSERT_TRUE(preview.frame());  // the window is kept
    preview.update(previewResult(2), panel, true);
    // hide() forgot the current result, so the same file counts as new.
    EXPECT_EQ(preview.rebuilds(), 3);

    // Visible with no result hides and clears, like visible false.
    preview.update(std::nullopt, panel, true);
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.currentFileID(), std::nullopt);
    preview.update(previewResult(3), panel, true);
    preview.update(previewResult(3), panel, false);
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.current(), std::nullopt);
    EXPECT_EQ(preview.rebuilds(), 4);
}

TEST_F(PreviewPanelControllerTest, GoesLeftNearTheEdgeAndKeepsTheHeightRules) {
    struct Row {
        const char* name;
        std::optional<qreal> mainHeight;
        QRectF panel;
        qreal left;
    };
    // First row: 1300 + 680 + 12 + 280 = 2272 passes the edge, so left is 1300 - 12 - 280 = 1008.
    // Second row: only the main screen's height is absent; the pointer's screen is still known,
    // and 100 + 680 + 12 = 792 fits on it.
    for (const Row& row : {Row{"left near the edge", 1050, {1300, 100, 680, 300}, 1008},
                           Row{"no main screen", std::nullopt, {100, 100, 680, 300}, 792}}) {
        SCOPED_TRACE(row.name);
        PreviewPanelController preview = make(row.mainHeight);
        preview.update(previewResult(1, std::string(5000, 'x')), row.panel, true);
        ASSERT_TRUE(preview.frame());
        EXPECT_EQ(preview.frame()->left(), row.left);
        const qreal fitting = preview.content()->heightForWidth(280);
        // The window has whole pixels, so the computed height is rounded before comparing.
        EXPECT_EQ(preview.frame()->height(), std::lround(PreviewGeometry::height(fitting, row.mainHeight)));
    }
}

}  // namespace
}  // namespace quarn
