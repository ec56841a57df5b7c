#include "Platform/Imaging/PngEncoder.hpp"

#include <cairo.h>

#include <cstring>
#include <memory>

namespace quarn::PngEncoder {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Cairo's ARGB32 is one native-endian 32-bit word per pixel, premultiplied.
std::uint32_t argbWord(const std::uint8_t* rgba) {
    const std::uint32_t a = rgba[3];
    auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | premultiplied(rgba[0]) << 16 | premultiplied(rgba[1]) << 8 | premultiplied(rgba[2]);
}

}  // namespace

std::optional<std::string> encode(const Bitmap& bitmap) {
    if (bitmap.width < 1 || bitmap.height < 1) return std::nullopt;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* source = bitmap.rgba.data() + static_cast<std::size_t>(y) * bitmap.bytesPerRow();
        unsigned char* row = data + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint32_t word = argbWord(source + static_cast<std::size_t>(x) * 4);
            std::memcpy(row + static_cast<std::size_t>(x) * 4, &word, sizeof word);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return png;
}

}  // namespace quarn::PngEncoder
