/*
 * Draws symbols by name and inspects the resulting pixels. Shape is judged by alpha alone, since
 * the colour is the tint throughout. One test goes through the listed names for valid SVG, size,
 * coverage and colour, another looks for the cut-out marks in filled symbols, and the last covers
 * unknown names, vanishing sizes and placement in a wide rectangle.
 */
#include "QuarnApp/Style/Symbols.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include "desktop/FailureImage.hpp"

namespace quarn {
namespace {

// The pictures the windows name.
constexpr const char* kNames[] = {
    "gearshape", "folder", "photo", "lock.shield", "wand.and.sparkles", "exclamationmark.triangle.fill",
    "exclamationmark.triangle", "tray", "plus", "exclamationmark.circle", "arrow.down.circle",
    "checkmark.circle.fill", "wifi.slash", "externaldrive.badge.person.crop", "hand.raised", "magnifyingglass",
    // The setup pages'.
    "arrow.clockwise", "character.book.closed.fill", "checkmark", "clock", "doc.fill", "doc.text.fill",
    "doc.text.magnifyingglass", "eye.fill", "globe", "lock.laptopcomputer", "menubar.rectangle", "photo.fill",
    "tablecells.fill", "text.viewfinder", "xmark"};

// Counts pixels with an alpha above 40 of 255, so the faintest antialiased edges do not count as
// drawn.
int coveredPixels(const QImage& image) {
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) > 40 ? 1 : 0;
    }
    return covered;
}

TEST(Symbols, EveryPictureParsesAndDrawsOnlyInTheTint) {
    const QColor tint(200, 40, 10);
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        // A name that is not there ends the test at once, before its SVG and image are asked for.
        ASSERT_TRUE(Symbols::contains(name));
        QSvgRenderer renderer(QByteArray(Symbols::svg(name)));
        EXPECT_TRUE(renderer.isValid());
        // A size of 24 at a ratio of 2 gives 48 by 48 real pixels, 2304 in all. The coverage
        // limits below therefore come to 115 and 2073 pixels.
        const QImage image = Symbols::image(name, 24, tint, 2);
        ASSERT_EQ(image.size(), QSize(48, 48));
        EXPECT_EQ(image.devicePixelRatio(), 2);
        // Something is drawn, well short of the whole square.
        const int covered = coveredPixels(image);
        EXPECT_GT(covered, 48 * 48 / 20);
        EXPECT_LT(covered, 48 * 48 * 9 / 10);
        // Every drawn pixel is the tint, at its own coverage.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                if (pixel.alpha() < 255) continue;  // partly covered: rounded when unpremultiplied
                ASSERT_EQ(pixel.rgb(), tint.rgb()) << x << "," << y;
            }
        }
        test::keepImageIfFailed(image, name);
    }
}

TEST(Symbols, FilledPicturesKeepTheirMarkAsAHole) {
    for (const char* name : {"checkmark.circle.fill", "exclamationmark.triangle.fill", "gearshape"}) {
        SCOPED_TRACE(name);
        const QImage image = Symbols::image(name, 48, Qt::black);
        // The circle's, triangle's and gear's middle rows hold the cut-out mark.
        int holes = 0;
        // Row 24 is the middle of the 48 pixels, and the columns span the centre. One see-through
        // pixel is enough, because the marks differ in shape; a symbol filled solid would have
        // none.
        for (int x = 18; x < 30; ++x) holes += qAlpha(image.pixel(x, 24)) < 40 ? 1 : 0;
        EXPECT_GT(holes, 0);
        EXPECT_GT(qAlpha(image.pixel(24, 40)), 100);  // the shape's own body
    }
}

TEST(Symbols, UnknownNamesAndEmptySizesDrawNothing) {
    EXPECT_FALSE(Symbols::contains("no.such.symbol"));
    EXPECT_EQ(Symbols::svg(""), nullptr);
    EXPECT_TRUE(Symbols::image("no.such.symbol", 20, Qt::black).isNull());
    // A size of 0.2 leaves no whole pixel, and the result is a null image even though the name is
    // known.
    EXPECT_TRUE(Symbols::image("folder", 0.2, Qt::black).isNull());
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so without this the check for an untouched pixel would
    // mean nothing.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    EXPECT_FALSE(Symbols::paint(painter, QRectF(0, 0, 20, 20), "no.such.symbol", Qt::black));
    // The rectangle is twice as wide as the canvas. Its middle square runs from x = 10 to 30, so
    // the left arm of the plus crosses (15, 10), while (5, 10) lies outside the square and stays
    // clear.
    EXPECT_TRUE(Symbols::paint(painter, QRectF(0, 0, 40, 20), "plus", Qt::black));
    painter.end();
    // A wide rectangle gets the picture as the square in its middle.
    EXPECT_GT(qAlpha(canvas.pixel(15, 10)), 100);
    EXPECT_EQ(qAlpha(canvas.pixel(5, 10)), 0);
}

}  // namespace
}  // namespace quarn
