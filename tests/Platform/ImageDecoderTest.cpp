/*
 * Tests decoding of image bytes into RGBA bitmaps. Most tests encode a small bitmap with a dark
 * block in one corner, decode it again and probe single pixels, so a wrong turn or mirroring shows
 * up as the block in the wrong place. Others declare huge sizes in a header to check that decoding
 * is refused by pixel count and by the bytes it would hold. The number passed to decode is a
 * different limit: a larger image is scaled down to it, not refused. The last test covers the
 * orientation parser by itself.
 */
#include "Platform/Imaging/ImageDecoder.hpp"

#include <gtest/gtest.h>

#include "Platform/Imaging/ExifOrientation.hpp"
#include "Platform/Imaging/PngEncoder.hpp"
#include "support/ImageFixtures.hpp"

namespace quarn {
namespace {

using test::ImageFormat;

// A 40 x 20 bitmap, white but for a black block in its top left quarter.
Bitmap markedBitmap() {
    Bitmap bitmap(40, 20);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Rows are found by the bitmap's stride. Only the three colour bytes are cleared, and
            // alpha stays as the constructor set it.
            std::uint8_t* p = bitmap.rgba.data() + y * bitmap.bytesPerRow() + x * 4;
            p[0] = p[1] = p[2] = 0;
        }
    }
    return bitmap;
}

// Looks at the red byte alone, which is enough for black and white. The middle threshold leaves
// room for the small errors of lossy formats.
bool isDark(const Bitmap& bitmap, int x, int y) {
    return bitmap.rgba[y * bitmap.bytesPerRow() + x * 4] < 128;
}

TEST(ImageDecoder, DecodesEveryLeptonicaFormat) {
    struct Row {
        const char* name;
        ImageFormat format;
    } rows[] = {{"png", ImageFormat::Png}, {"jpeg", ImageFormat::Jpeg}, {"tiff", ImageFormat::Tiff},
                {"gif", ImageFormat::Gif}, {"bmp", ImageFormat::Bmp},   {"webp", ImageFormat::WebP}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto bitmap = ImageDecoder::decode(test::encodeImage(markedBitmap(), row.format), 1'000'000);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, 40);
        EXPECT_EQ(bitmap->height, 20);
        EXPECT_EQ(bitmap->rgba.size(), 40u * 20u * 4u);
        // One point inside the block and one in the opposite corner, each a little way in from the
        // edges, where lossy formats blur least.
        EXPECT_TRUE(isDark(*bitmap, 2, 2));
        EXPECT_FALSE(isDark(*bitmap, 37, 17));
    }
}

TEST(ImageDecoder, RefusesWhatIsNotAnImage) {
    EXPECT_FALSE(ImageDecoder::decode("", 100));
    EXPECT_FALSE(ImageDecoder::decode("plain text, not a picture at all", 100));
    std::string png = test::encodeImage(markedBitmap(), ImageFormat::Png);
    // Half a PNG still begins with a valid header; it must give nothing, not a partly filled
    // picture.
    EXPECT_FALSE(ImageDecoder::decode(png.substr(0, png.size() / 2), 1'000'000));
}

// A decompression bomb: a few hundred bytes declaring 60000 x 60000 pixels
// (10.8 GB decoded). The header check refuses it before any pixel buffer is
// made, so the sanitizer's allocator never sees a huge request.
TEST(ImageDecoder, RefusesAnImageDeclaringMorePixelsThanTheBudget) {
    std::string bomb = test::pngDeclaring(60000, 60000);
    EXPECT_LT(bomb.size(), 1000u);
    EXPECT_FALSE(ImageDecoder::decode(bomb, 1'000'000));
    // Here the size is 100,010,000 pixels, just above the 100 Mpx that the table in the next test
    // lets pass for a JPEG.
    EXPECT_FALSE(ImageDecoder::decode(test::pngDeclaring(10001, 10000), 1'000'000));
}

// Symptom: a 778 KB TIFF of 100 Mpx in 16-bit RGBA took 1.56 GB; the bound
// counted pixels only. The bytes decoding holds are bounded too.
TEST(ImageDecoder, BoundsTheBytesDecodingHolds) {
    // Neither pixels nor depth decides alone. In raw samples, 16-bit RGBA takes 8 bytes a pixel:
    // 40 Mpx make 320 MB and fit, 50 Mpx make 400 MB and do not, though 100 Mpx of 1-bit scan
    // pass.
    struct Row {
        const char* name;
        long long width, height;
        int bits, samples;
        bool fullFrame;
        bool fits;
    } rows[] = {
        {"8-bit RGB JPEG of 100 Mpx", 10'000, 10'000, 8, 3, false, true},
        {"8-bit RGB PNG of 60 Mpx", 10'000, 6'000, 8, 3, true, true},
        {"8-bit RGBA PNG of 100 Mpx", 10'000, 10'000, 8, 4, true, false},
        {"16-bit RGBA TIFF of 100 Mpx", 10'000, 10'000, 16, 4, true, false},
        {"16-bit RGBA PNG of 40 Mpx", 8'000, 5'000, 16, 4, true, true},
        {"16-bit RGBA PNG of 50 Mpx", 10'000, 5'000, 16, 4, true, false},
        {"1-bit scan of 100 Mpx", 10'000, 10'000, 1, 1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ImageDecoder::decodeBytes(row.width, row.height, row.bits, row.samples, row.fullFrame) <=
                      ImageDecoder::kMaxDecodedBytes,
                  row.fits);
    }
    EXPECT_EQ(ImageDecoder::decodeBytes(0, 100, 8, 3, true), 0u);
    // The same 50 Mpx at 16 bits as in the table, now through decode itself. Its pixel count would
    // pass, so the byte bound has to refuse it.
    EXPECT_FALSE(ImageDecoder::decode(test::pngDeclaring(10'000, 5'000, 16, 6), 1'000'000));
}

TEST(ImageDecoder, ScalesLargeImagesDownToThePixelLimit) {
    auto bitmap = ImageDecoder::decode(test::encodeImage(markedBitmap(), ImageFormat::Png), 200);
    ASSERT_TRUE(bitmap);
    EXPECT_LE(bitmap->pixelCount(), 200u);
    // The 800 pixels must shrink to 200 or fewer, for which half of each side, 20 x 10, is just
    // enough. Sides are whole numbers, so rounding may shift the ratio a little.
    EXPECT_NEAR(static_cast<double>(bitmap->width) / bitmap->height, 2.0, 0.25);
}

TEST(ImageDecoder, CompositesOverWhiteUnlessAskedToKeepTheAlpha) {
    Bitmap translucent(3, 1);
    // Three pixels of the same red with alpha 0, 128 and 255: clear, half and opaque.
    const std::uint8_t pixels[] = {200, 0, 0, 0, 200, 0, 0, 128, 200, 0, 0, 255};
    std::copy(std::begin(pixels), std::end(pixels), translucent.rgba.begin());
    const auto png = PngEncoder::encode(translucent);
    ASSERT_TRUE(png);
    const auto kept = ImageDecoder::decode(*png, 1'000'000, ImageDecoder::Alpha::Kept);
    ASSERT_TRUE(kept);
    // Exact equality means that colours are not multiplied by alpha: even the clear pixel keeps
    // its red of 200.
    EXPECT_EQ(kept->rgba, translucent.rgba);
    const auto composited = ImageDecoder::decode(*png, 1'000'000);
    ASSERT_TRUE(composited);
    EXPECT_EQ(composited->rgba[3], 255);
    // Byte 1 is the green of the first pixel, 0 in the source, so a high value can only come from
    // the white behind it.
    EXPECT_GT(composited->rgba[1], 200);  // clear red is white
    // Byte 8 is the red of the third pixel, which is opaque and so unchanged.
    EXPECT_EQ(composited->rgba[8], 200);
}

TEST(ImageDecoder, TurnsJpegsUprightByTheirExifOrientation) {
    std::string jpeg = test::encodeImage(markedBitmap(), ImageFormat::Jpeg);
    // The dark points follow (2, 2) through each turn of the 40 x 20 image. Half way round gives
    // (39 - 2, 19 - 2) = (37, 17); a quarter clockwise gives (19 - 2, 2) = (17, 2) and swaps width
    // and height.
    struct Row {
        int orientation;
        int width, height;
        int darkX, darkY;  // a point inside the block once upright
    } rows[] = {
        {1, 40, 20, 2, 2},    // as stored
        {3, 40, 20, 37, 17},  // turned half way
        {6, 20, 40, 17, 2},   // turned a quarter clockwise: the block moves to the top right
        {8, 20, 40, 2, 37},   // a quarter anticlockwise: bottom left
        {2, 40, 20, 37, 2},   // mirrored left to right
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.orientation);
        std::string tagged = test::withExifOrientation(jpeg, row.orientation);
        // Makes sure that the tag can be read back before the decoder is judged by it.
        ASSERT_EQ(ExifOrientation::ofJpeg(tagged), row.orientation);
        auto bitmap = ImageDecoder::decode(tagged, 1'000'000);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, row.width);
        EXPECT_EQ(bitmap->height, row.height);
        EXPECT_TRUE(isDark(*bitmap, row.darkX, row.darkY));
    }
}

TEST(ImageDecoder, DecodesHeifTurnedAsItsContainerSays) {
    // The points lie 4 pixels in from the corner; a quarter turn clockwise takes (4, 4) to (19 -
    // 4, 4) = (15, 4).
    struct Row {
        int orientation;
        int width, height;
        int darkX, darkY;
    } rows[] = {{1, 40, 20, 4, 4}, {6, 20, 40, 15, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.orientation);
        auto bitmap = ImageDecoder::decode(test::encodeHeif(markedBitmap(), row.orientation), 1'000'000);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, row.width);
        EXPECT_EQ(bitmap->height, row.height);
        EXPECT_TRUE(isDark(*bitmap, row.darkX, row.darkY));
    }
}

TEST(ExifOrientation, DamagedOrMissingBlocksMeanUpright) {
    std::string jpeg = test::encodeImage(markedBitmap(), ImageFormat::Jpeg);
    EXPECT_EQ(ExifOrientation::ofJpeg(jpeg), 1);
    EXPECT_EQ(ExifOrientation::ofJpeg(""), 1);
    // The block's length field claims 65535 bytes, though the data ends right after it.
    EXPECT_EQ(ExifOrientation::ofJpeg(std::string_view("\xFF\xD8\xFF\xE1\xFF\xFF", 6)), 1);
    std::string tagged = test::withExifOrientation(jpeg, 6);
    for (std::size_t cut = 0; cut < 40; ++cut) {
        ExifOrientation::ofJpeg(std::string_view(tagged).substr(0, cut));  // never reads past the end
    }
    // Orientations run from 1 to 8, so 9 counts as damage and gives upright.
    EXPECT_EQ(ExifOrientation::ofJpeg(test::withExifOrientation(jpeg, 9)), 1);
}

}  // namespace
}  // namespace quarn
