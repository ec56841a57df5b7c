// The frames of the helpers' pipe: thumbnail requests and pictures travel
// whole, and a picture that lies about its size is refused.
#include "QuarnKit/Extract/ExtractionWire.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Lowest byte first, as the frames carry their sizes: 258 becomes the bytes 02 01 00 00.
std::string put32(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

TEST(ExtractionWire, ThumbnailRequestsAndPicturesTravelWhole) {
    const auto request = ExtractionWire::decodeThumbnailRequest(
        ExtractionWire::encodeThumbnailRequest({"/home/a/caf\xc3\xa9 [1].svg", 152}));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->path, "/home/a/caf\xc3\xa9 [1].svg");
    EXPECT_EQ(request->side, 152);

    Bitmap picture(3, 2);
    // One odd byte among the 24 (3 x 2 pixels of 4 bytes), so a shifted or blanked copy would not
    // compare equal.
    picture.rgba[5] = 7;
    const auto decoded = ExtractionWire::decodePicture(ExtractionWire::encodePicture(picture));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ(decoded->rgba, picture.rgba);

    // An empty picture is a valid answer and decodes to a bitmap of width 0. That differs from
    // nullopt, which means the payload was refused.
    const auto none = ExtractionWire::decodePicture(ExtractionWire::encodePicture(Bitmap()));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->width, 0);
}

TEST(ExtractionWire, RefusesPicturesThatLieAboutTheirSize) {
    // Exactly the 16 bytes a 2 x 2 picture needs; the first two rows below carry 15 and 17, so a
    // single byte either way must be refused.
    const std::string pixels(2 * 2 * 4, '\xff');
    const struct {
        const char* name;
        std::string payload;
    } rows[] = {
        {"too few pixels", put32(2) + put32(2) + pixels.substr(1)},
        {"too many pixels", put32(2) + put32(2) + pixels + "x"},
        {"no width", put32(0) + put32(2) + pixels},
        {"past the largest side", put32(ExtractionWire::kMaxPictureSide + 1) + put32(1) + pixels},
        {"sizes cut short", put32(2)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExtractionWire::decodePicture(row.payload), std::nullopt);
    }
    // The sending side keeps the same limit as the decoder: one pixel past the largest side gives
    // an empty string instead of a frame.
    EXPECT_EQ(ExtractionWire::encodePicture(Bitmap(ExtractionWire::kMaxPictureSide + 1, 1)), "")
        << "a picture too large to send is none";
}

}  // namespace
}  // namespace quarn
