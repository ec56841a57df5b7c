/*
 * Poses the search demonstration's stage by hand and checks where its parts lie and which pixels
 * it paints. Each test sets properties on a director that nothing plays; the stage follows them,
 * and the tests read the result back as rectangles from parts() or as pictures from a render. Time
 * is a plain member that the tests move forward, so animations are checked at chosen moments
 * without waiting. The pixel checks compare pictures drawn in the same run, not stored references.
 * Pictures are gathered along the way and handed over at teardown, in case the test failed.
 */
#include "QuarnApp/Onboarding/Demo/SearchDemoStage.hpp"

#include <QAccessible>
#include <QPalette>
#include <functional>
#include <QTest>
#include <gtest/gtest.h>

#include "QuarnApp/Style/AnimationTransaction.hpp"
#include "StageImages.hpp"
#include "desktop/FakeReduceMotion.hpp"
#include "support/FakeDefaults.hpp"

namespace quarn {
namespace {

// Wide enough for both layouts: the 452 wide panel leaves (712 - 452) / 2 = 130 at each side, and
// the 654 wide column with a preview leaves 29.
constexpr int kStageWidth = 712;

// A stage over a director that no run plays: the tests pose it by setting
// the director's properties, which (outside a transaction) land at once.
class SearchDemoStageTest : public testing::Test {
protected:
    // The stage gets its time from this lambda, so an animation moves on when a test adds to now_
    // and stands still otherwise.
    SearchDemoStageTest() : stage_(director_, shortcuts_, &reduceMotion_, nullptr, [this] { return now_; }) {
        stage_.resize(kStageWidth, SearchDemoStage::stageHeight);
    }

    // Poses the finished state of lesson `index`: typed, chips, all rows.
    void finish(qint64 index) {
        // The lesson and its scope go first, because the query, the chips and the rows below are
        // read back from the director for that pose. `index` must be a valid position in
        // DemoScene::all(), as the subscript does not check it.
        director_.setIndex(index);
        director_.setScopeOn(DemoScene::all()[static_cast<std::size_t>(index)].afterScopeSwitch.has_value());
        director_.setTyped(director_.currentScene().query);
        director_.setChipsShown(!director_.chips().isEmpty());
        director_.setVisibleRows(static_cast<qint64>(director_.rows().size()));
        director_.setPanelShown(true);
    }

    // The stage as a repaint of `area` draws it (a frame of the caret's blink
    // repaints the caret's box alone), on a clear image.
    QImage repainted(const QRect& area) {
        QImage picture(stage_.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds arbitrary pixels until it is filled, and the outline test relies on
        // an alpha of 0 wherever nothing was drawn.
        picture.fill(Qt::transparent);
        // render() puts the region's top left corner at the given offset. Passing the area's own
        // corner keeps each pixel at its stage coordinates, so a partial picture and a whole one
        // can be compared at the same x and y.
        stage_.render(&picture, area.topLeft(), QRegion(area));
        return picture.convertToFormat(QImage::Format_ARGB32);
    }

    // Renders the whole stage and remembers the picture for TearDown. Pictures from repainted()
    // are not remembered, so tests that want them kept add them to pictures_ themselves.
    QImage image(const QString& label) {
        const QImage picture = test::render(stage_);
        pictures_.emplace_back(picture, label);
        return picture;
    }

    // Runs even when an ASSERT has ended the test body early, so the pictures taken up to the
    // failure are still handed over.
    void TearDown() override {
        for (const auto& [picture, label] : pictures_) test::keepIfFailed(picture, label);
    }

    Animator::Clock::time_point now_{std::chrono::hours(1)};
    test::FakeReduceMotion reduceMotion_;
    test::FakeDefaults store_;
    ShortcutSettings shortcuts_{store_};
    DemoDirector director_{&reduceMotion_};
    // Declared after the clock, the settings and the director it is given: members are built in
    // this order and destroyed in reverse, so the stage never outlives them.
    SearchDemoStage stage_;
    std::vector<std::pair<QImage, QString>> pictures_;
};

TEST_F(SearchDemoStageTest, AHiddenPanelLeavesOnlyTheDesktop) {
    const SearchDemoStage::Geometry hidden = stage_.parts();
    EXPECT_EQ(hidden.stage, QRectF(0, 0, kStageWidth, 330));
    EXPECT_EQ(hidden.menuBar, QRectF(0, 0, kStageWidth, 22));
    EXPECT_EQ(hidden.columnOpacity, 0);
    // The hidden column is slightly shrunk as well as transparent; opening it takes the scale from
    // 0.965 to 1.
    EXPECT_DOUBLE_EQ(hidden.columnScale, 0.965);
    const QImage empty = image("empty");
    // Whatever the hidden panel holds, nothing of it shows, nor the glyph's
    // highlight.
    finish(2);
    // finish() shows the panel, so it has to be hidden again before the picture is taken.
    director_.setPanelShown(false);
    const QImage posed = image("posed-hidden");
    EXPECT_EQ(posed, empty);
    director_.setPanelShown(true);
    const QImage shown = image("shown");
    const SearchDemoStage::Geometry g = stage_.parts();
    EXPECT_EQ(g.columnOpacity, 1);
    EXPECT_EQ(g.columnScale, 1);
    // A point just inside the corner of the glyph's box. The highlight may be faint there, so a
    // distance above 3 is enough, against 10 for the field.
    const QPoint plateCorner = (g.menuGlyph.topLeft() + QPointF(1.5, 1.5)).toPoint();
    EXPECT_GT(test::colourDistance(shown.pixel(plateCorner), empty.pixel(plateCorner)), 3);
    const QPoint field = g.field.center().toPoint();
    EXPECT_GT(test::colourDistance(shown.pixel(field), empty.pixel(field)), 10);
}

TEST_F(SearchDemoStageTest, ACaretFrameShowsWhatAWholeFrameShowsAfterEveryChange) {
    struct Case {
        const char* change;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"typed", [&] { director_.setTyped("the lease f"); }},
        {"field emptied", [&] { director_.setTyped(""); }},
        {"rows", [&] { director_.setVisibleRows(1); }},
        {"selection", [&] { director_.setSelected(1); }},
        {"lesson", [&] { finish(3); }},
        {"key pressed", [&] { director_.setKeyPressed(true); }},
        {"shortcut", [&] { shortcuts_.update(Shortcut{40, 0x1000 | 0x800}); }},
        {"palette", [&] {
             QPalette palette = stage_.palette();
             palette.setColor(QPalette::Window, QColor(40, 40, 48));
             palette.setColor(QPalette::Highlight, QColor(220, 60, 40));
             stage_.setPalette(palette);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Puts back what the previous case may have changed. finish(0) types the whole query, so
        // the text is cut to "the" after it, not before. A selection or pressed key is not reset
        // here, which does not disturb the comparison: both pictures below are taken in the same
        // state.
        stage_.setPalette(QPalette());
        shortcuts_.update(Shortcut{});
        finish(0);
        director_.setTyped("the");
        // The first frame of the blink keeps the stage's picture.
        repainted(stage_.parts().caret.toAlignedRect().adjusted(-2, -2, 2, 2));
        c.make();
        // Measured after the change, since typing or another lesson moves the caret. The margin of
        // 2 takes in pixels around the caret, where an outdated background would show.
        const QRect box = stage_.parts().caret.toAlignedRect().adjusted(-2, -2, 2, 2);
        // The caret's box must be painted before the whole stage. As the first paint after the
        // change, it reveals a kept picture that is out of date; a whole repaint first could renew
        // that picture and hide the mistake.
        const QImage frame = repainted(box);
        const QImage whole = repainted(stage_.rect());
        pictures_.emplace_back(whole, c.change);
        pictures_.emplace_back(frame, QStringLiteral("%1-caret").arg(c.change));
        // QRect's bottom() and right() are the last pixels inside the box, hence the <= in both
        // loops.
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                ASSERT_LE(test::colourDistance(frame.pixel(x, y), whole.pixel(x, y)), 2) << x << "," << y;
    }
}

// The column is clipped to the stage's rounded outline only while it can
// reach a corner; either way nothing of it shows outside the outline, on a
// wide stage or on one narrower than the lesson's column.
TEST_F(SearchDemoStageTest, NothingShowsOutsideTheStagesOutline) {
    // The lesson with a preview needs a column of 654, wider than the stage at 520 and 452, and at
    // 452 the plain panel fills the width from edge to edge.
    for (const int width : {kStageWidth, 520, 452}) {
        stage_.resize(width, SearchDemoStage::stageHeight);
        // The last lesson of the previous width left the panel shown. Hidden, it gives a picture
        // of the bare stage that serves as a mask of the outline.
        director_.setPanelShown(false);
        const QImage empty = repainted(stage_.rect());
        for (qint64 lesson = 0; lesson < static_cast<qint64>(DemoScene::all().size()); ++lesson) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", lesson " << lesson);
            finish(lesson);
            const QImage posed = repainted(stage_.rect());
            pictures_.emplace_back(posed, QStringLiteral("%1-lesson%2").arg(width).arg(lesson));
            for (int y = 0; y < posed.height(); ++y) {
                for (int x = 0; x < posed.width(); ++x) {
                    // Pixels that are fully transparent in the bare stage lie outside the outline.
                    // Partly covered pixels on its rounded edge are left out of the check.
                    if (qAlpha(empty.pixel(x, y)) == 0) {
                        ASSERT_EQ(qAlpha(posed.pixel(x, y)), 0) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST_F(SearchDemoStageTest, AnEmptyFieldShowsTheGlyphAndTheCaretOnly) {
    director_.setPanelShown(true);
    const QImage blank = image("blank");
    const SearchDemoStage::Geometry g = stage_.parts();
    EXPECT_EQ(g.field, QRectF(g.panel.left(), g.panel.top(), 452, 44));
    EXPECT_EQ(g.caret.size(), QSizeF(1.5, 17));
    // With no text typed, no font measurement enters into this: the caret stands 41 from the
    // field's left edge, at 171 when the panel starts at 130.
    EXPECT_DOUBLE_EQ(g.caret.left(), g.field.left() + 16 + 15 + 10);
    // The caret is the accent colour; right of it the plate is plain.
    const int y = static_cast<int>(g.field.center().y());
    // Sampled 4 pixels clear of the caret, so that its soft edge does not tint the reference
    // colour.
    const QRgb plate = blank.pixel(static_cast<int>(g.caret.right()) + 4, y);
    const QRgb caret = blank.pixel(g.caret.center().toPoint());
    EXPECT_GT(test::colourDistance(caret, plate), 40);
    EXPECT_GT(qBlue(caret), qRed(caret)) << "the accent colour";
    // Stops 20 short of the field's right end, which keeps the panel's edge and rounded corner out
    // of the scan.
    for (int x = static_cast<int>(g.caret.right()) + 4; x < g.field.right() - 20; ++x)
        ASSERT_LT(test::colourDistance(blank.pixel(x, y), plate), 6) << x;
    director_.setTyped("the");
    const QImage typed = image("typed");
    EXPECT_GT(stage_.parts().caret.left(), g.caret.left() + 10);
    int inked = 0;
    // Counts text pixels between the old caret position and the new one, two pixels above the
    // middle of the field. One is enough, because letter shapes depend on the font.
    for (int x = static_cast<int>(g.caret.right()) + 1; x < stage_.parts().caret.left(); ++x)
        inked += test::colourDistance(typed.pixel(x, y - 2), plate) > 40 ? 1 : 0;
    EXPECT_GT(inked, 0);
}

TEST_F(SearchDemoStageTest, RowsStack44High2ApartUnderTheSeam) {
    finish(0);
    director_.setVisibleRows(0);
    SearchDemoStage::Geometry g = stage_.parts();
    EXPECT_TRUE(g.seam.isEmpty());
    EXPECT_TRUE(g.rows.empty());
    EXPECT_EQ(g.panel.height(), 44);
    image("none");
    director_.setVisibleRows(3);
    director_.setSelected(1);
    // `g` is a copy of the earlier layout and does not follow the director, so it is read again
    // after a change.
    g = stage_.parts();
    image("three");
    ASSERT_EQ(g.rows.size(), 3u);
    // QRectF's bottom() is top plus height, unlike QRect's, so parts that touch have equal values
    // here.
    EXPECT_DOUBLE_EQ(g.seam.top(), g.field.bottom());
    EXPECT_DOUBLE_EQ(g.seam.height(), 0.75);
    EXPECT_DOUBLE_EQ(g.seam.left(), g.panel.left() + 12);
    EXPECT_DOUBLE_EQ(g.rows[0].top(), g.seam.bottom() + 7);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g.rows[i].height(), 44);
        EXPECT_DOUBLE_EQ(g.rows[i].left(), g.panel.left() + 7);
        EXPECT_DOUBLE_EQ(g.rows[i].width(), 452 - 14);
        if (i > 0) {
            EXPECT_DOUBLE_EQ(g.rows[i].top(), g.rows[i - 1].bottom() + 2);
        }
    }
    // Three rows give a panel of 44 + 0.75 + 7 + (3 * 44 + 2 * 2) + 7 = 194.75, with the rows
    // starting 51.75, 97.75 and 143.75 below its top.
    EXPECT_DOUBLE_EQ(g.panel.bottom(), g.rows[2].bottom() + 7);
    // The column, its top padding included, is centred in the stage.
    EXPECT_NEAR(g.column.top() + g.column.height() / 2, 165, 0.01);
    EXPECT_DOUBLE_EQ(g.hint.top(), g.column.top() + 26);
    // The panel alone is 452 wide and centred.
    EXPECT_EQ(g.panel.width(), 452);
    EXPECT_DOUBLE_EQ(g.panel.left(), (kStageWidth - 452) / 2.0);
    EXPECT_TRUE(g.previewSlot.isEmpty());
    EXPECT_TRUE(g.scopeKey.isEmpty());
}

TEST_F(SearchDemoStageTest, SeeInsideReservesThePreviewColumnAndShowsOnlyAVisibleRowsPreview) {
    finish(2);
    director_.setVisibleRows(0);
    SearchDemoStage::Geometry g = stage_.parts();
    // 452 for the panel, 12 for the gap and 190 for the preview. The width is taken even with no
    // row visible, so the panel need not shift sideways when a preview appears.
    EXPECT_EQ(g.column.width(), 654);
    EXPECT_DOUBLE_EQ(g.column.left(), (kStageWidth - 654) / 2.0);
    EXPECT_DOUBLE_EQ(g.panel.left(), g.column.left());
    EXPECT_DOUBLE_EQ(g.previewSlot.left(), g.panel.right() + 12);
    EXPECT_EQ(g.previewSlot.width(), 190);
    EXPECT_TRUE(g.previewPanel.isEmpty()) << "the selected row is not visible yet";
    director_.setVisibleRows(1);
    // Rows count from 0, so with one visible row a selection of 1 points at a row that is not
    // there yet.
    director_.setSelected(1);
    EXPECT_TRUE(stage_.parts().previewPanel.isEmpty());
    image("selected-hidden-row");
    for (const qint64 selected : {0, 1, 2}) {
        SCOPED_TRACE(selected);
        director_.setVisibleRows(3);
        director_.setSelected(selected);
        g = stage_.parts();
        image(QStringLiteral("preview-%1").arg(selected));
        EXPECT_EQ(g.previewPanel.topLeft(), g.previewSlot.topLeft());
        EXPECT_EQ(g.previewPanel.width(), 190);
        // A lower bound of 118, not an exact height, while the width is fixed at 190.
        EXPECT_GT(g.previewPanel.height(), 96 + 22);
    }
    // The other lessons have no preview column.
    finish(1);
    EXPECT_TRUE(stage_.parts().previewSlot.isEmpty());
}

TEST_F(SearchDemoStageTest, TheCodeLessonsScopeKeyReadsTheScope) {
    // Posed step by step instead of with finish(), which would turn the scope on at once and skip
    // the state before the switch.
    director_.setIndex(3);
    director_.setPanelShown(true);
    director_.setTyped("streak sheet");
    director_.setVisibleRows(2);
    const SearchDemoStage::Geometry before = stage_.parts();
    image("before-switch");
    EXPECT_FALSE(before.scopeKey.isEmpty());
    EXPECT_EQ(stage_.scopeKeyText(), "search your code");
    EXPECT_EQ(SearchDemoStage::scopeKeyCaps(), QStringList({"Ctrl", "⇥"}));
    EXPECT_DOUBLE_EQ(before.scopeKey.top(), before.panel.bottom() + 10 + 2);
    EXPECT_TRUE(before.chips.isEmpty());
    director_.setScopeOn(true);
    director_.setChipsShown(true);
    director_.setVisibleRows(3);
    now_ += std::chrono::milliseconds(180);  // the scope key's own ease-out
    const SearchDemoStage::Geometry after = stage_.parts();
    image("after-switch");
    EXPECT_EQ(stage_.scopeKeyText(), "all files");
    EXPECT_EQ(director_.chips(), QStringList{"code"});
    // The chips take a strip 24 high directly under the field, as wide as the panel.
    EXPECT_EQ(after.chips, QRectF(after.panel.left(), after.field.bottom(), 452, 24));
    EXPECT_EQ(after.rows.size(), 3u);
}

TEST_F(SearchDemoStageTest, TheCapsShowTheCurrentShortcutAndGrowWithLongLabels) {
    EXPECT_EQ(stage_.hotKeyCaps(), QStringList({"Alt", "Space"}));
    director_.setPanelShown(true);
    const QRectF normal = stage_.parts().hint;
    const Shortcut controlShiftK{40, 0x1000 | 0x200};
    shortcuts_.update(controlShiftK);
    // The last cap is compared with the shortcut's own label, so the test does not fix what key 40
    // is called.
    EXPECT_EQ(stage_.hotKeyCaps(), QStringList({"Ctrl", "Shift", controlShiftK.keyLabel()}));
    // A key without a name or character.
    shortcuts_.update(Shortcut{200, 0x1000});
    EXPECT_EQ(stage_.hotKeyCaps().back(), "Key 200");
    // Four modifiers and a key without a name make a long row of caps. Its exact width is left
    // open; it must be wider than the default, centred, and not run off the left edge, which by
    // symmetry covers the right one too.
    shortcuts_.update(Shortcut{200, 0x1000 | 0x800 | 0x200 | 0x100});
    const QRectF wide = stage_.parts().hint;
    image("long-caps");
    EXPECT_GT(wide.width(), normal.width());
    EXPECT_NEAR(wide.center().x(), kStageWidth / 2.0, 0.01);
    EXPECT_GE(wide.left(), 0);
}

TEST_F(SearchDemoStageTest, ChangesFollowTheirTransactionsCurveUnlessMotionIsReduced) {
    using namespace std::chrono_literals;
    director_.setIndex(0);
    withAnimation(AnimationCurve::spring(0.36, 0.78), [&] { director_.setPanelShown(true); });
    // The clock has not moved since the transaction, so the change is still at its starting value.
    EXPECT_EQ(stage_.parts().columnOpacity, 0);
    now_ += 60ms;
    const SearchDemoStage::Geometry opening = stage_.parts();
    EXPECT_GT(opening.columnOpacity, 0.05);
    EXPECT_LT(opening.columnOpacity, 0.95);
    EXPECT_GT(opening.columnScale, 0.965);
    EXPECT_LT(opening.columnScale, 1);
    // Far longer than either spring in this test needs, so the values have landed exactly and can
    // be compared with EXPECT_EQ.
    now_ += 3s;
    EXPECT_EQ(stage_.parts().columnOpacity, 1);
    EXPECT_EQ(stage_.parts().columnScale, 1);
    // A row comes in from above while it fades in; the list has it once it
    // stands.
    withAnimation(AnimationCurve::spring(0.34, 0.82), [&] { director_.setVisibleRows(1); });
    EXPECT_TRUE(stage_.parts().rows.empty());
    now_ += 3s;
    EXPECT_EQ(stage_.parts().rows.size(), 1u);
    // Going, rows fade out; then they are gone and the list collapses.
    withAnimation(AnimationCurve::easeOut(0.18), [&] { director_.setVisibleRows(0); });
    // The clock stands at the start of the fade, and the panel keeps room for the leaving row. The
    // 200ms below go past the 0.18 s curve, after which just the 44 high field is left.
    EXPECT_GT(stage_.parts().panel.height(), 44);
    now_ += 200ms;
    EXPECT_EQ(stage_.parts().panel.height(), 44);
    // With reduce motion on, the same transaction lands at once.
    reduceMotion_.setOn(true);
    withAnimation(AnimationCurve::easeIn(0.26), [&] { director_.setPanelShown(false); });
    // No time has passed since the transaction, so a value of 0 here means that the curve was
    // skipped.
    EXPECT_EQ(stage_.parts().columnOpacity, 0);
}

TEST_F(SearchDemoStageTest, TheStageIsOneElementNamedByTheWholeQuery) {
    director_.setTyped("the le");
    // Three words are still untyped, yet the name holds the whole query, so it does not change
    // with the typing.
    EXPECT_EQ(stage_.accessibleName(), "Demonstration of searching for the lease for my apartment");
    director_.setIndex(4);
    EXPECT_EQ(stage_.accessibleName(), "Demonstration of searching for invoice type:pdf in:downloads");
    // Child objects that are not widgets are allowed; a child widget could appear as an element of
    // its own.
    EXPECT_TRUE(stage_.children().empty() || std::none_of(stage_.children().begin(), stage_.children().end(),
                                                          [](QObject* child) { return child->isWidgetType(); }));
    EXPECT_EQ(stage_.focusPolicy(), Qt::NoFocus);
}

TEST_F(SearchDemoStageTest, TheCaretStaysSolidUnderReduceMotion) {
    reduceMotion_.setOn(true);
    stage_.show();
    EXPECT_EQ(stage_.caretOpacity(), 1);
    EXPECT_FALSE(stage_.caretBlinks());
    // Hidden before the setting changes, so that what is tested is the reading on the next show(),
    // not a change while the stage is visible.
    stage_.hide();
    // Read again each time it comes on screen.
    reduceMotion_.setOn(false);
    stage_.show();
    EXPECT_TRUE(stage_.caretBlinks());
    stage_.hide();
}

}  // namespace
}  // namespace quarn
