// ImageDecoder: turns the bytes of a raster image file (PNG, JPEG, GIF, TIFF,
// BMP, WebP through Leptonica; HEIC/HEIF through libheif) into an upright
// Bitmap.
//
// Invariants:
//   1. The pixel size an image declares is checked before any pixel is
//      decoded; an image that declares more than kMaxDecodedPixels is refused,
//      so a tiny file that claims a huge canvas never allocates it.
//   2. JPEG EXIF orientation and HEIF rotation and mirroring are applied.
//   3. Transparent pixels are composited over white, unless the caller asks
//      for the alpha to be kept.
//
// Thread safety: pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn::ImageDecoder {

// The most pixels (width x height as declared) an image may have to be decoded.
inline constexpr std::size_t kMaxDecodedPixels = 100'000'000;

enum class Alpha {
    OverWhite,  // composited over white: every pixel opaque
    Kept,       // straight (not premultiplied) alpha as the file has it
};

// The image in `bytes`, scaled down (keeping its proportions) to at most
// `maxPixels` pixels when it is larger. Returns nothing when the data is not
// an image of a supported format, is damaged, or declares more than
// kMaxDecodedPixels pixels.
// Requires: maxPixels >= 1.
std::optional<Bitmap> decode(std::string_view bytes, std::size_t maxPixels, Alpha alpha = Alpha::OverWhite);

}  // namespace quarn::ImageDecoder
