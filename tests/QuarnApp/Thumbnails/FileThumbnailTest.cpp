/*
 * Drives a FileThumbnail widget against a real ThumbnailCache whose generator is a fake that can
 * hold, release or fail chosen paths. Holding a path freezes the widget between asking and being
 * answered, which lets the tests look at the icon stage and reorder answers. Results arrive
 * through the Qt event loop, so the tests spin it with qWaitFor before they look. What is shown is
 * judged both by thumbnail() and by the pixels the widget paints.
 */
#include "QuarnApp/Thumbnails/FileThumbnail.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
#include "desktop/FakeThumbnailGenerator.hpp"

namespace quarn {
namespace {

using test::FakeThumbnailGenerator;

// An upper limit only: qWaitFor returns as soon as its condition holds.
constexpr int kThumbnailPatienceMs = 120'000;

// Renders without DrawWindowBackground onto a transparent image, so the alpha channel tells
// painted pixels from untouched ones.
QImage renderedThumbnail(FileThumbnail& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class FileThumbnailTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeThumbnailGenerator> generator = std::make_shared<FakeThumbnailGenerator>();
    // Must be declared after generator, which it is built from. The fixed scale of 1.0 keeps the
    // sides that reach the generator independent of the screen.
    ThumbnailCache cache{generator, [] { return 1.0; }};
};

TEST_F(FileThumbnailTest, ShowsTheIconFirstAndThenTheThumbnailAskedAtTwiceItsSide) {
    generator->hold("/p/a.png");
    FileThumbnail view("/p/a.png", 38, 7, cache);
    EXPECT_EQ(view.size(), QSize(38, 38));
    // Once the call is counted the request has reached the generator, and because the path is held
    // there can be no answer yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return generator->callCount() == 1; }, kThumbnailPatienceMs));
    EXPECT_EQ(view.thumbnail(), std::nullopt);
    const QImage icon = renderedThumbnail(view);
    // The built-in document picture leaves the square's corners empty.
    EXPECT_EQ(icon.pixelColor(0, 19).alpha(), 0);

    generator->release("/p/a.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.thumbnail().has_value(); }, kThumbnailPatienceMs));
    // Twice the side of 38, at scale 1.0.
    EXPECT_EQ(generator->calls()[0].side, 76);
    const QImage picture = renderedThumbnail(view);
    EXPECT_GT(picture.pixelColor(19, 19).blue(), 150);
    // One pixel in from the left, where the icon left the square empty, the picture now paints.
    EXPECT_GT(picture.pixelColor(1, 19).alpha(), 200);
}

TEST_F(FileThumbnailTest, ALateAnswerForThePreviousPathIsNeverShown) {
    // The first file's generation answers last.
    generator->hold("/p/first.png");
    FileThumbnail view("/p/first.png", 244, 12, cache);
    ASSERT_TRUE(QTest::qWaitFor([&] { return generator->callCount() == 1; }, kThumbnailPatienceMs));
    view.setPath("/p/second.png");
    // The change of path drops what was shown at once, before any answer for the new file.
    EXPECT_EQ(view.thumbnail(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.thumbnail().has_value(); }, kThumbnailPatienceMs));
    // Copies of a QImage share their cacheKey, so it identifies an image without comparing pixels.
    const qint64 second = view.thumbnail()->cacheKey();

    generator->release("/p/first.png");
    // The abandoned generation still completes and is kept: asking again
    // answers from memory.
    std::optional<QImage> first;
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so the lambda has to stay in
    // scope until done is set.
    auto ask = [&]() -> QCoro::Task<> {
        // 488 is 2 × 244, the side the view asked for, so this request falls on the same cache
        // key.
        first = co_await cache.thumbnail("/p/first.png", 488);
        done = true;
    };
    static_cast<void>(ask());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kThumbnailPatienceMs));
    ASSERT_TRUE(first.has_value());
    // One call for each file; the repeated request for the first added none.
    EXPECT_EQ(generator->callCount(), 2U);
    // Gives a late delivery to the view the chance to run before the check that the second image
    // is still there.
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.thumbnail().has_value());
    EXPECT_EQ(view.thumbnail()->cacheKey(), second);
    EXPECT_NE(first->cacheKey(), second);

    // Going back shows the first file's image, from memory.
    view.setPath("/p/first.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.thumbnail().has_value(); }, kThumbnailPatienceMs));
    EXPECT_EQ(view.thumbnail()->cacheKey(), first->cacheKey());
}

TEST_F(FileThumbnailTest, DrawsTheBorderOnlyOverAThumbnail) {
    generator->fail("/p/broken.png");
    FileThumbnail withIcon("/p/broken.png", 244, 12, cache);
    FileThumbnail withPicture("/p/fine.png", 244, 12, cache);
    // Both views are counted, so loaded has to be emitted after a failed generation too, not only
    // when a picture arrives.
    int loads = 0;
    for (FileThumbnail* view : {&withIcon, &withPicture}) {
        QObject::connect(view, &FileThumbnail::loaded, [&] { ++loads; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads == 2; }, kThumbnailPatienceMs));
    ASSERT_FALSE(withIcon.thumbnail().has_value());
    ASSERT_TRUE(withPicture.thumbnail().has_value());

    // Over the picture the top edge is darkened by the border; over the icon
    // (a page that starts well below the edge) it stays empty.
    const QImage picture = renderedThumbnail(withPicture);
    // Both samples lie on the middle column, 244 / 2 = 122: one on the top row, one six pixels
    // below it, clear of the border.
    const QColor edge = picture.pixelColor(122, 0);
    const QColor inside = picture.pixelColor(122, 6);
    EXPECT_LT(edge.blue(), inside.blue() - 3) << edge.name().toStdString() << " " << inside.name().toStdString();
    EXPECT_EQ(renderedThumbnail(withIcon).pixelColor(122, 0).alpha(), 0);
}

TEST_F(FileThumbnailTest, AnEmptyPathAsksForNothing) {
    FileThumbnail view({}, 38, 7, cache);
    // Lets a request that was merely queued run, so that a count of zero means none was made.
    QCoreApplication::processEvents();
    EXPECT_EQ(generator->callCount(), 0U);
    EXPECT_FALSE(view.thumbnail().has_value());
}

}  // namespace
}  // namespace quarn
