// DemoDrawing's shadows: drawn from pictures made once (in nine pieces, or
// for a shape too small for them, a picture of its size), they show what
// drawing their layers one by one shows.
#include "QuarnApp/Onboarding/Demo/DemoDrawing.hpp"

#include <QImage>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

#include "StageImages.hpp"

namespace quarn {
namespace {

// What `paint` draws over white in a device of `ratio`: from a kept picture,
// or, under a painter that scales (which draws the shapes themselves), into
// a device of ratio 1 of the same pixels.
QImage drawn(const std::function<void(QPainter&)>& paint, qreal ratio, bool itself) {
    const QSize pixels = (QSizeF(600, 300) * ratio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(itself ? 1 : ratio);
    // A size is kept from the second time it is drawn: the first is drawn
    // and thrown away.
    for (int time = itself ? 1 : 0; time < 2; ++time) {
        image.fill(Qt::white);
        QPainter painter(&image);
        if (itself) painter.scale(ratio, ratio);
        paint(painter);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The largest difference of a channel between the two ways of drawing.
int worstDifference(const std::function<void(QPainter&)>& paint, qreal ratio, const QString& label) {
    const QImage picture = drawn(paint, ratio, false);
    const QImage itself = drawn(paint, ratio, true);
    test::keepIfFailed(picture, label + QStringLiteral("-picture"));
    test::keepIfFailed(itself, label + QStringLiteral("-itself"));
    int worst = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            worst = std::max(worst, test::colourDistance(picture.pixel(x, y), itself.pixel(x, y)));
    return worst;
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
            const auto paint = [&](QPainter& painter) {
                DemoDrawing::paintShadow(painter, c.rect, c.radius, QColor::fromRgbF(0, 0, 0, 0.28F), c.blur, c.dy);
            };
            EXPECT_LE(worstDifference(paint, ratio, QStringLiteral("%1-%2").arg(c.name).arg(ratio)), c.tolerance);
        }
    }
}

TEST(DemoDrawingTest, APlateFromItsPictureShowsWhatDrawingItShows) {
    const std::pair<const char*, QRectF> plates[] = {
        {"on whole pixels", {60, 60, 452, 44}},
        {"within pixels", {60.5, 40.25, 452, 212.6}},
        {"a preview", {100.75, 30.5, 190, 150}},
    };
    for (const auto& [name, rect] : plates) {
        for (const qreal ratio : {1.5, 2.0}) {
            SCOPED_TRACE(testing::Message() << name << " at ratio " << ratio);
            const auto paint = [&, rect = rect](QPainter& painter) {
                DemoDrawing::paintPlate(painter, rect, 22, QColor::fromRgbF(0.9F, 0.9F, 0.95F, 0.94F), 0.3, 0.05);
            };
            EXPECT_LE(worstDifference(paint, ratio, QStringLiteral("%1-%2").arg(name).arg(ratio)), 3);
        }
    }
}

}  // namespace
}  // namespace quarn
