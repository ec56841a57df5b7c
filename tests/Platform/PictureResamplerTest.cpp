#include "Platform/VisionLanguage/PictureResampler.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

Bitmap filledBitmap(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Bitmap bitmap(width, height);
    for (std::size_t i = 0; i < bitmap.pixelCount(); ++i) {
        bitmap.rgba[i * 4] = r, bitmap.rgba[i * 4 + 1] = g, bitmap.rgba[i * 4 + 2] = b, bitmap.rgba[i * 4 + 3] = a;
    }
    return bitmap;
}

TEST(PictureResamplerTest, EveryFilterKeepsAFlatPictureFlat) {
    for (auto resampling : {Resampling::Nearest, Resampling::Lanczos, Resampling::Bilinear, Resampling::Bicubic, Resampling::Box,
                            Resampling::Hamming})
        for (auto [w, h] : {std::pair{37, 23}, std::pair{5, 9}, std::pair{16, 16}, std::pair{300, 2}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(resampling)) + " from " + std::to_string(w) + "x" + std::to_string(h));
            const auto resized = PictureResampler::resize(filledBitmap(w, h, 200, 17, 90, 255), 16, 16, resampling);
            ASSERT_EQ(resized.rgba.size(), 16u * 16u * 4u);
            EXPECT_EQ(resized.rgba, filledBitmap(16, 16, 200, 17, 90, 255).rgba);
        }
}

TEST(PictureResamplerTest, ShrinkingAveragesEverySourcePixel) {
    // Columns alternate white and black. Halving the width with the box
    // filter averages each pair. Bilinear's support doubles with the
    // reduction: inside, it weighs 1/4, 3/4, 3/4, 1/4 (an even mix); at the
    // edges the missing taps drop out and the weights are normalised again.
    Bitmap stripes = filledBitmap(8, 1, 0, 0, 0);
    for (std::size_t i = 0; i < stripes.pixelCount(); i += 2) stripes.rgba[i * 4] = stripes.rgba[i * 4 + 1] = stripes.rgba[i * 4 + 2] = 255;
    EXPECT_EQ(PictureResampler::resize(stripes, 4, 1, Resampling::Box).rgba, filledBitmap(4, 1, 128, 128, 128).rgba);
    const auto bilinear = PictureResampler::resize(stripes, 4, 1, Resampling::Bilinear);
    const std::vector<std::uint8_t> columns{146, 128, 128, 109};  // 255 * 1/1.75, an even mix, 255 * 0.75/1.75
    for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(bilinear.rgba[x * 4], columns[x]) << "column " << x;
}

// Resizing straight alpha would leak the colour of clear pixels into their
// neighbours; premultiplied, a clear pixel adds nothing but transparency.
TEST(PictureResamplerTest, ClearPixelsLendNoColour) {
    Bitmap edge = filledBitmap(2, 1, 255, 0, 0);
    edge.rgba[4] = 0, edge.rgba[5] = 255, edge.rgba[6] = 0, edge.rgba[7] = 0;  // clear green
    EXPECT_EQ(PictureResampler::resize(edge, 1, 1, Resampling::Box).rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));
    const auto wide = PictureResampler::resize(edge, 7, 3, Resampling::Lanczos);
    for (std::size_t i = 0; i < wide.pixelCount(); ++i) {
        if (wide.rgba[i * 4 + 3] > 0) {
            EXPECT_EQ(wide.rgba[i * 4 + 1], 0) << "pixel " << i;
        }
    }
}

}  // namespace
}  // namespace quarn
