// Bitmap: a picture in memory, 8-bit RGBA with straight (not premultiplied)
// alpha, rows top to bottom. Decoders and renderers hand out opaque pictures
// unless asked to keep the alpha.
//
// Invariants:
//   1. rgba.size() == width * height * 4; bytes per row are width * 4.
//   2. width and height are at least 1 for every bitmap a decoder or renderer
//      hands out; a default-constructed bitmap is empty (0 by 0).
//
// Thread safety: a value; copies are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    Bitmap() = default;
    // A bitmap of the given size, every pixel opaque white.
    // Requires: width >= 0, height >= 0.
    Bitmap(int width, int height)
        : width(width), height(height),
          rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0xFF) {}

    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * 4; }
    std::size_t pixelCount() const { return static_cast<std::size_t>(width) * height; }
};

// A bitmap of cairo's (and Poppler's) native-endian, premultiplied ARGB32
// pixels, composited over white.
// Requires: `data` holds `height` rows of `stride` bytes, each at least
// width * 4 bytes long.
Bitmap bitmapFromPremultipliedARGB32(const std::uint8_t* data, int width, int height, std::size_t stride);

}  // namespace quarn
