/*
 * Loads SVG text and checks the size it reports, what is refused and the pixels it renders.
 * Rendered results are read straight from the bitmap's RGBA bytes, so the tests depend on its row
 * stride and channel order. Load and render each answer something that may be empty, and it is
 * asserted before use.
 */
#include "Platform/Imaging/SvgImage.hpp"

#include <gtest/gtest.h>

#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

TEST(SvgImage, SizeIsIntrinsicElseTheViewBox) {
    struct Row {
        const char* name;
        const char* svg;
        // With neither a size nor a view box, the drawing still loads and reports 0 by 0, so a
        // caller cannot take a successful load to mean a usable size.
        double width, height;
    } rows[] = {
        {"width and height", R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)", 100, 50},
        {"view box only", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 8"/>)", 16, 8},
        {"neither", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto svg = SvgImage::load(row.svg);
        ASSERT_TRUE(svg);
        EXPECT_DOUBLE_EQ(svg->width(), row.width);
        EXPECT_DOUBLE_EQ(svg->height(), row.height);
    }
}

TEST(SvgImage, RefusesWhatIsNotSvg) {
    EXPECT_FALSE(SvgImage::load("not xml at all"));
    EXPECT_FALSE(SvgImage::load(""));
}

TEST(SvgImage, RendersScaledOnWhite) {
    // Ten units drawn on 100 pixels is a scale of 10, so the black rectangle covers columns 0 to
    // 49 and the rest has nothing drawn on it.
    auto svg = SvgImage::load(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
        <rect x="0" y="0" width="5" height="10" fill="black"/></svg>)");
    ASSERT_TRUE(svg);
    auto bitmap = svg->render(100, 100);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 100);
    ASSERT_EQ(bitmap->height, 100);
    // Row 50, column 10, four bytes a pixel. The row offset uses bytesPerRow instead of width
    // times 4, so the check does not assume unpadded rows.
    EXPECT_EQ(bitmap->rgba[50 * bitmap->bytesPerRow() + 10 * 4], 0);     // inside the black half
    EXPECT_EQ(bitmap->rgba[50 * bitmap->bytesPerRow() + 90 * 4], 0xFF);  // the white fill
    // Offset 3 is alpha: the background is opaque white, not transparent.
    EXPECT_EQ(bitmap->rgba[50 * bitmap->bytesPerRow() + 90 * 4 + 3], 0xFF);
}

// A drawing that names a picture on disk by absolute path and by file: URL
// must draw nothing of it: with no base file, nothing outside the bytes is read.
TEST(SvgImage, FetchesNoExternalReference) {
    test::TempDir dir;
    Bitmap black(8, 8);
    std::fill(black.rgba.begin(), black.rgba.end(), 0);
    auto png = dir.write("black.png", test::encodeImage(black, test::ImageFormat::Png));
    std::string svgText = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)"
                          R"(<image x="0" y="0" width="8" height="8" xlink:href="file://)" + png.string() +
                          R"("/><image x="0" y="0" width="8" height="8" xlink:href=")" + png.string() + R"("/></svg>)";
    auto svg = SvgImage::load(svgText);
    // A reference that is not followed is no error: the drawing must still load and render.
    ASSERT_TRUE(svg);
    auto bitmap = svg->render(8, 8);
    ASSERT_TRUE(bitmap);
    // Stops at the first wrong byte instead of reporting each one.
    for (std::uint8_t byte : bitmap->rgba) ASSERT_EQ(byte, 0xFF);
}

}  // namespace
}  // namespace quarn
