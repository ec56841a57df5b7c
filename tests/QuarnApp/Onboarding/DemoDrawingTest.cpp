// DemoDrawing's shadows: drawn from pictures made once (in nine pieces, or
// for a shape too small for them, a picture of its size), they show what
// drawing their layers one by one shows.
#include "QuarnApp/Onboarding/Demo/DemoDrawing.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "StageImages.hpp"

namespace quarn {
namespace {

// The shadow over white in a device of `ratio`: drawn from its picture, or,
// under a painter that scales (which draws the layers themselves), into a
// device of ratio 1 of the same pixels.
QImage shadow(const QRectF& rect, qreal radius, qreal blur, qreal dy, qreal ratio, bool layers) {
    const QSize pixels = (QSizeF(600, 300) * ratio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(layers ? 1 : ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    if (layers) painter.scale(ratio, ratio);
    DemoDrawing::paintShadow(painter, rect, radius, QColor::fromRgbF(0, 0, 0, 0.28F), blur, dy);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(DemoDrawingTest, AShadowFromItsPictureShowsWhatItsLayersShow) {
    struct Case {
        const char* name;
        QRectF rect;
        qreal radius;
        qreal blur;
        qreal dy;
        int tolerance;  // the largest difference of a channel
    };
    // A picture of the shape's size differs from the layers by the rounding
    // of blending them first; stretched pieces, at a ratio that is not
    // whole, by their smoothing too.
    const Case cases[] = {
        {"the field alone, on whole pixels", {60, 60, 452, 44}, 22, 26, 12, 3},
        {"the field alone, within pixels", {60.5, 60.25, 452, 44}, 22, 26, 12, 3},
        {"the field and chips", {70.25, 50.5, 452, 68.4}, 22, 26, 12, 3},
        {"a tall panel in nine pieces", {60.5, 40, 452, 190}, 22, 26, 12, 8},
        {"an art plate in nine pieces", {100.75, 100.5, 60, 40}, 6, 5, 2, 8},
    };
    for (const Case& c : cases) {
        for (const qreal ratio : {1.5, 2.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " at ratio " << ratio);
            const QImage picture = shadow(c.rect, c.radius, c.blur, c.dy, ratio, false);
            const QImage layers = shadow(c.rect, c.radius, c.blur, c.dy, ratio, true);
            test::keepIfFailed(picture, QStringLiteral("%1-%2-picture").arg(c.name).arg(ratio));
            test::keepIfFailed(layers, QStringLiteral("%1-%2-layers").arg(c.name).arg(ratio));
            ASSERT_EQ(picture.size(), layers.size());
            int worst = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    worst = std::max(worst, test::colourDistance(picture.pixel(x, y), layers.pixel(x, y)));
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

}  // namespace
}  // namespace quarn
