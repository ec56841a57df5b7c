/*
 * Checks which surface the panel background chooses from QUARN_RENDER and the compositor flag,
 * then paints it into a small transparent image and reads single pixels back. The variable belongs
 * to the whole process, so each test holds a RenderVariable for as long as it asks or paints.
 */
#include "QuarnApp/Panel/GlassBackground.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPalette>


namespace quarn {
namespace {

// A null value removes the variable, while an empty string leaves it set but empty, which still
// selects the render plate. The destructor removes the variable and does not bring back a value
// from before the test.
class RenderVariable {
public:
    explicit RenderVariable(const char* value) {
        if (value) qputenv("QUARN_RENDER", value);
        else qunsetenv("QUARN_RENDER");
    }
    ~RenderVariable() { qunsetenv("QUARN_RENDER"); }
};

QPalette windowPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(236, 236, 240));
    return palette;
}

// The image starts transparent, so the alpha read from it later is that of the background itself.
QImage painted(const GlassBackground& glass, bool compositing) {
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    glass.paint(painter, QRectF(0, 0, 200, 120), windowPalette(), compositing);
    return image;
}

TEST(GlassBackground, ChoosesItsSurfaceFromTheRenderVariableAndTheCompositor) {
    struct Row {
        const char* render;
        bool compositing;
        GlassBackground::Surface surface;
    };
    for (const Row& row : {Row{nullptr, true, GlassBackground::Surface::glass},
                           Row{nullptr, false, GlassBackground::Surface::opaquePlate},
                           Row{"", true, GlassBackground::Surface::renderPlate},
                           Row{"1", false, GlassBackground::Surface::renderPlate}}) {
        SCOPED_TRACE(row.render ? row.render : "(unset)");
        RenderVariable variable(row.render);
        EXPECT_EQ(GlassBackground::surface(row.compositing), row.surface);
    }
}

TEST(GlassBackground, TheRenderPlateIsTheWindowColourAtPointNineFiveAndIgnoresTheTint) {
    RenderVariable variable("");
    const GlassBackground plain(32);
    const GlassBackground tinted(32, QColor(Qt::red));
    const QImage plainImage = painted(plain, true);
    const QImage tintedImage = painted(tinted, true);
    const QColor centre = plainImage.pixelColor(100, 60);
    // 0.95 of 255 is 242.25, so 242 is the lowest alpha that a correct plate rounds to.
    EXPECT_GE(centre.alpha(), 242);
    EXPECT_EQ(plainImage.pixelColor(100, 60), tintedImage.pixelColor(100, 60));
    // The corner outside the radius stays clear; the edge midpoint is filled.
    EXPECT_EQ(plainImage.pixelColor(1, 1).alpha(), 0);
    EXPECT_GT(plainImage.pixelColor(100, 0).alpha(), 200);
}

TEST(GlassBackground, GlassIsTranslucentAndTakesTheTint) {
    RenderVariable variable(nullptr);
    const QImage plain = painted(GlassBackground(28), true);
    const QImage tinted = painted(GlassBackground(28, QColor(Qt::red)), true);
    const QColor centre = plain.pixelColor(100, 60);
    EXPECT_GT(centre.alpha(), 0);
    EXPECT_LT(centre.alpha(), 242);
    // The excess of red over blue is compared with the untinted glass, so the test depends on no
    // exact blend.
    EXPECT_GT(tinted.pixelColor(100, 60).red() - tinted.pixelColor(100, 60).blue(),
              centre.red() - centre.blue());
    // Without a compositor the plate is opaque.
    EXPECT_EQ(painted(GlassBackground(28), false).pixelColor(100, 60).alpha(), 255);
}

}  // namespace
}  // namespace quarn
