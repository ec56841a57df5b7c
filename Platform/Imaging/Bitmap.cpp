/*
 * Turns premultiplied ARGB32 rows into the RGBA layout of Bitmap, blending each pixel over white
 * on the way.
 */
#include "Platform/Imaging/Bitmap.hpp"

#include <cstring>

namespace quarn {

Bitmap bitmapFromPremultipliedARGB32(const std::uint8_t* data, int width, int height, std::size_t stride) {
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = data + static_cast<std::size_t>(y) * stride;
        std::uint8_t* out = bitmap.rgba.data() + static_cast<std::size_t>(y) * bitmap.bytesPerRow();
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in, 4);
            auto alpha = static_cast<std::uint8_t>(pixel >> 24);
            // Premultiplied colour needs only the white share added: alpha 0x80 with red 0x40
            // gives 0x40 + 0x7F = 0xBF. A colour no larger than its alpha keeps the sum within
            // 0xFF.
            auto over = [&](int shift) {
                return static_cast<std::uint8_t>(((pixel >> shift) & 0xFF) + (0xFF - alpha));
            };
            out[0] = over(16);
            out[1] = over(8);
            out[2] = over(0);
            out[3] = 0xFF;
        }
    }
    return bitmap;
}

}  // namespace quarn
