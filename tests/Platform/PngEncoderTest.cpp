// PNG files written for the caption model decode back to the same pixels.
#include "Platform/Imaging/PngEncoder.hpp"

#include <gtest/gtest.h>

#include "Platform/Imaging/ImageDecoder.hpp"

namespace quarn {
namespace {

TEST(PngEncoderTest, DecodesBackToTheSamePixels) {
    struct Row {
        const char* name;
        int width, height;
    };
    for (const Row row : {Row{"wide", 7, 3}, Row{"tall", 2, 5}, Row{"one pixel", 1, 1}}) {
        SCOPED_TRACE(row.name);
        Bitmap bitmap(row.width, row.height);
        for (std::size_t i = 0; i < bitmap.rgba.size(); ++i)
            bitmap.rgba[i] = i % 4 == 3 ? 0xFF : std::uint8_t(i * 37);
        const auto png = PngEncoder::encode(bitmap);
        ASSERT_TRUE(png);
        const auto decoded = ImageDecoder::decode(*png, 1000);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, row.width);
        EXPECT_EQ(decoded->height, row.height);
        EXPECT_EQ(decoded->rgba, bitmap.rgba);
    }
    EXPECT_FALSE(PngEncoder::encode(Bitmap()));
}

// A pixel that is not opaque keeps its alpha: the file is RGBA.
TEST(PngEncoderTest, KeepsTransparency) {
    Bitmap bitmap(2, 1);
    bitmap.rgba[3] = 0;
    const auto png = PngEncoder::encode(bitmap);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(25), '\x06');  // IHDR colour type
}

}  // namespace
}  // namespace quarn
