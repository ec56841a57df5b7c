// ImageDecoder: turns the bytes of a raster image file (PNG, JPEG, GIF, TIFF,
// BMP, WebP through Leptonica; HEIC/HEIF through libheif) into an upright
// Bitmap.
//
// Invariants:
//   1. The size an image declares is checked before any pixel is decoded:
//      an image that declares more than kMaxDecodedPixels pixels, or whose
//      decoding would hold more than kMaxDecodedBytes (decodeBytes()), is
//      refused, so a tiny file that claims a huge canvas never allocates it.
//   2. JPEG EXIF orientation and HEIF rotation and mirroring are applied.
//   3. Transparent pixels are composited over white, unless the caller asks
//      for the alpha to be kept.
//
// Thread safety: pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn::ImageDecoder {

// The most pixels (width x height as declared) an image may have to be decoded.
inline constexpr std::size_t kMaxDecodedPixels = 100'000'000;

// The most bytes of pixel buffers that decoding one image may hold at once.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{512} << 20;

// The bytes of pixel buffers held while an image of `width` x `height`
// pixels of `samplesPerPixel` samples of `bitsPerSample` bits is decoded:
// the 32-bit picture every image becomes, and, unless the decoder delivers
// rows straight into it (`fullFrame` false: JPEG), a frame of the image's own
// samples as well (16-bit RGBA takes 8 bytes a pixel, interlaced rows are
// all held). 0 for a size below 1 by 1.
[[nodiscard]] std::uint64_t decodeBytes(long long width, long long height, int bitsPerSample, int samplesPerPixel,
                                        bool fullFrame);

enum class Alpha {
    OverWhite,  // composited over white: every pixel opaque
    Kept,       // straight (not premultiplied) alpha as the file has it
};

// The image in `bytes`, scaled down (keeping its proportions) to at most
// `maxPixels` pixels when it is larger. Returns nothing when the data is not
// an image of a supported format, is damaged, or declares more than
// kMaxDecodedPixels pixels or kMaxDecodedBytes of decoding.
// Requires: maxPixels >= 1.
std::optional<Bitmap> decode(std::string_view bytes, std::size_t maxPixels, Alpha alpha = Alpha::OverWhite);

}  // namespace quarn::ImageDecoder
