// The setup window's pages drawn at 780 × 660 offscreen: element rectangles
// against their measures and facts about the pixels, never golden images.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "OnboardingFixture.hpp"
#include "QuarnApp/Onboarding/FolderRow.hpp"
#include "QuarnApp/Onboarding/FolderStep.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "QuarnApp/Onboarding/PrimaryButton.hpp"
#include "QuarnApp/Onboarding/QuietButton.hpp"
#include "QuarnApp/Onboarding/ReadyStep.hpp"
#include "QuarnApp/Onboarding/ScanningFilesHero.hpp"
#include "QuarnApp/Onboarding/StepHeader.hpp"
#include "QuarnApp/Onboarding/WelcomeStep.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "desktop/FailureImage.hpp"
#include "desktop/FakeReduceMotion.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Step = OnboardingModel::Step;

// The view refers to the model owned by the fixture base. As a member of the derived class it is
// destroyed before the base resets the model. A test that calls makeView() again has to drop the
// old view itself.
class OnboardingRenderTest : public ::testing::Test, public test::OnboardingFixture {
protected:
    OnboardingView& makeView() {
        make();
        view = std::make_unique<OnboardingView>(*model, &still);
        view->resize(OnboardingView::kSize);
        view->show();
        return *view;
    }
    // Goes to the step, lets pending layout and paint events run, then grabs the view. The picture
    // stays in `image`, where hasInk() and TearDown() read it, so render again after any change
    // before looking at pixels.
    QImage render(Step step) {
        model->go(step);
        QCoreApplication::processEvents();
        image = view->grab().toImage();
        return image;
    }
    // Maps to the view's own coordinates, the ones used to read pixels from the grabbed image.
    QRect rectOf(const QWidget* widget) const {
        return QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
    }
    // Whether any pixel in `rect` differs clearly from the page's background there.
    bool hasInk(const QRect& rect) const {
        const QColor ground = view->palette().color(QPalette::Window);
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                const int difference = std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green()) +
                                       std::abs(pixel.blue() - ground.blue());
                // The differences of the three channels are added up. On a white ground a pixel of
                // (235, 235, 235) gives exactly 60 and does not count; one step darker in any
                // channel gives 61 and does.
                if (difference > 60) return true;
            }
        return false;
    }
    void expectEveryTextHasInk() {
        for (const WrappingText* text : view->currentPage()->findChildren<WrappingText*>()) {
            // Hidden and empty texts are passed over, as they have nothing to draw.
            if (!text->isVisibleTo(view.get()) || text->text().isEmpty()) continue;
            SCOPED_TRACE(text->text().toStdString());
            EXPECT_TRUE(hasInk(rectOf(text)));
        }
    }
    // Runs after the test body while the last picture still exists, so a failed test can keep it.
    void TearDown() override { test::keepImageIfFailed(image, "page"); }

    // Declared before the view, which holds its address, and so destroyed after it.
    test::FakeReduceMotion still{true};
    std::unique_ptr<OnboardingView> view;
    QImage image;
};

TEST_F(OnboardingRenderTest, TheFooterOfEveryStep) {
    offers = {{folder("Desktop"), true}};
    makeView();
    for (Step step : {Step::welcome, Step::folders, Step::ready, Step::learn}) {
        SCOPED_TRACE(int(step));
        render(step);
        const QRect footer = rectOf(view->footer());
        EXPECT_EQ(footer, QRect(0, 660 - 74, 780, 74));
        const QRect dots = rectOf(view->dots());
        EXPECT_EQ(dots.left(), 34);
        EXPECT_EQ(dots.height(), 6);
        // The dots stand 12 pixels apart from x = 34. A step of value 1 starts at 46, and its
        // colour is sampled at 55.
        const int current = 34 + int(step) * 12;
        const QColor dot = image.pixelColor(current + 9, dots.center().y());
        const QColor highlight = accent(view->palette());
        EXPECT_LT(std::abs(dot.red() - highlight.red()) + std::abs(dot.blue() - highlight.blue()), 30);
        // The capsule's rectangle is in the button's coordinates and has to be moved into the
        // view's.
        const QRectF capsule = view->primaryButton()->capsuleRect().translated(rectOf(view->primaryButton()).topLeft());
        // QRectF::right() is left plus width, without the one pixel that QRect takes off, so the
        // edge is exactly 746.
        EXPECT_EQ(capsule.right(), 780 - 34);
        EXPECT_EQ(capsule.height(), 34);
        // The footer is converted first: its exact centre is 586 + 37 = 623, while QRect::center()
        // would round down to 622.
        EXPECT_EQ(capsule.center().y(), QRectF(footer).center().y());
        EXPECT_TRUE(hasInk(capsule.toRect()));
        // Back is offered on the two middle pages, not on the first or last.
        EXPECT_EQ(view->backButton()->isVisible(), step == Step::folders || step == Step::ready);
        expectEveryTextHasInk();
    }
}

TEST_F(OnboardingRenderTest, TheHeadersOfTheFolderAndReadyPages) {
    makeView();
    for (Step step : {Step::folders, Step::ready}) {
        render(step);
        const StepHeader* header = view->currentPage()->findChild<StepHeader*>();
        ASSERT_TRUE(header);
        const QRect title = rectOf(header->title());
        EXPECT_EQ(title.left(), 46);
        EXPECT_EQ(title.top(), 40);
        EXPECT_LE(rectOf(header->detail()).width(), 560);
        // QRect::bottom() is the last row inside, so adding 1 gives the first row below the title;
        // the 7 is the gap.
        EXPECT_EQ(rectOf(header->detail()).top(), title.bottom() + 1 + 7);
    }
}

TEST_F(OnboardingRenderTest, WelcomeHeroBandAndItsStillCards) {
    makeView();
    render(Step::welcome);
    // The cast relies on render() having just made the welcome page current.
    auto* welcome = static_cast<WelcomeStep*>(view->currentPage());
    const QRect hero = rectOf(welcome->hero());
    EXPECT_EQ(hero.top(), 26);
    // The band runs from 26 up to 262, which makes it 236 high.
    EXPECT_EQ(hero.bottom() + 1, 262);
    EXPECT_LE(welcome->subtitle()->width(), 470);
    // The title left "it." alone on its second line.
    EXPECT_EQ(welcome->title()->lines(welcome->title()->width()),
              (QStringList{"Search your computer", "by what's inside it."}));
    // The reduce-motion fake is on, so the cards hold still and their pixels can be checked.
    EXPECT_FALSE(welcome->hero()->runsFrames());
    for (int i = 0; i < ScanningFilesHero::kCardCount; ++i) {
        SCOPED_TRACE(i);
        const auto& card = ScanningFilesHero::cards()[std::size_t(i)];
        const QPoint centre = (hero.topLeft() + welcome->hero()->cardCentre(i)).toPoint();
        // Card positions are fractions of the hero's size; a tolerance of one pixel covers the
        // rounding in toPoint().
        EXPECT_NEAR(centre.x() - hero.left(), card.x * hero.width(), 1);
        EXPECT_NEAR(centre.y() - hero.top(), card.y * hero.height(), 1);
        // A filled card shows its first text bar, which lies left of the centre.
        EXPECT_TRUE(hasInk(QRect(centre + QPoint(-30, -10), QSize(40, 25))));
    }
    expectEveryTextHasInk();
}

TEST_F(OnboardingRenderTest, FolderListHeights) {
    struct Row {
        int folders;
        int height;
        bool scrolls;
    };
    // From three folders to five, each one adds 59 to the height, 52 of it the row itself: 174,
    // 233, 292. The list then stops growing, so the sixth folder makes it scroll.
    const Row rows[] = {{0, 0, false}, {3, 174, false}, {4, 233, false}, {5, 292, false}, {6, 292, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folders);
        offers.clear();
        for (int i = 0; i < row.folders; ++i) offers.push_back({folder("F" + std::to_string(i)), true});
        // The old view must go before makeView() replaces the model it refers to.
        view.reset();
        makeView();
        render(Step::folders);
        auto* page = static_cast<FolderStep*>(view->currentPage());
        EXPECT_EQ(page->list()->height(), row.height);
        EXPECT_EQ(page->list()->isVisibleTo(view.get()), row.folders > 0);
        if (row.folders > 0) {
            EXPECT_EQ(page->list()->verticalScrollBar()->maximum() > 0, row.scrolls);
        }
        for (FolderRow* folderRow : page->rows()) {
            EXPECT_EQ(folderRow->height(), 52);
            EXPECT_EQ(rectOf(folderRow).left(), 46);
        }
    }
}

TEST_F(OnboardingRenderTest, OnlyCustomRowsHaveARemoveButton) {
    offers = {{folder("Desktop"), true}};
    chooser.chosen = {QString::fromStdString(folder("Added").native())};
    makeView();
    model->addFolder();
    render(Step::folders);
    auto* page = static_cast<FolderStep*>(view->currentPage());
    ASSERT_EQ(page->rows().size(), 2u);
    // An offered folder has no button at all, rather than a hidden one.
    EXPECT_EQ(page->rows()[0]->removeButton(), nullptr);
    ASSERT_NE(page->rows()[1]->removeButton(), nullptr);
    EXPECT_TRUE(page->rows()[1]->removeButton()->isVisible());
    expectEveryTextHasInk();
}

TEST_F(OnboardingRenderTest, TheBannerWithBlockedFolders) {
    offers = {{folder("Desktop"), true}};
    desk->answers[offers[0].path] = false;
    makeView();
    // The denied folder keeps the model on this step, so the render below shows the page with its
    // problem.
    model->go(Step::folders);
    model->continueFromFolders();
    ASSERT_TRUE(test::runUntil([&] { return !model->isRequestingAccess(); }));
    render(Step::folders);
    auto* page = static_cast<FolderStep*>(view->currentPage());
    ASSERT_TRUE(page->banner());
    EXPECT_TRUE(hasInk(rectOf(page->banner())));
    expectEveryTextHasInk();
}

TEST_F(OnboardingRenderTest, TheReadyPageForTheThreeCacheStates) {
    struct Row {
        const char* name;
        bool embedder;
        bool captioner;
        const char* title;
        const char* note;
    };
    // With only the embedder cached the captioner is still missing, so title and note stay those
    // of a download.
    const Row rows[] = {
        {"nothing cached", false, false, "One download, then never again",
         "The download is performed by a separate helper, not by the app watching your files."},
        {"the embedder cached", true, false, "One download, then never again",
         "The download is performed by a separate helper, not by the app watching your files."},
        {"both cached", true, true, "Ready when you are",
         "Nothing about your files opens a network connection. There is no account and no server."},
    };
    makeView();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir.path() / "hub");
        if (row.embedder) cache(ModelCatalog::embedder());
        if (row.captioner) cache(ModelCatalog::captioner());
        // go() does nothing for the step already shown, so the page is left and entered again
        // after the cache has changed on disk.
        model->go(Step::welcome);
        render(Step::ready);
        auto* page = static_cast<ReadyStep*>(view->currentPage());
        EXPECT_EQ(page->header()->title()->text(), row.title);
        EXPECT_EQ(page->privacyNote()->text(), row.note);
        // Capsule 0 belongs to the embedder and 1 to the captioner; each follows its own model's
        // cache state.
        EXPECT_EQ(page->capsuleText(0) == "already downloaded", row.embedder);
        EXPECT_EQ(page->capsuleText(1) == "already downloaded", row.captioner);
        // Setup finishes without the text model when its download fails.
        QStringList texts;
        // findChildren() returns hidden texts too, so "Required" must not exist on the page even
        // unseen.
        for (const WrappingText* text : page->findChildren<WrappingText*>()) texts << text->text();
        EXPECT_TRUE(texts.contains("Recommended"));
        EXPECT_FALSE(texts.contains("Required"));
        expectEveryTextHasInk();
    }
}

}  // namespace
}  // namespace quarn
