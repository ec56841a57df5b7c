/*
 * Builds a complete PNG in memory: the rows become unfiltered scanlines, zlib deflates them in one
 * call, and the result is wrapped in chunks behind the signature. One opacity test decides both
 * the bytes per pixel in the scanlines and the colour type in the header; the two must agree or
 * the image data cannot be read back. An empty bitmap, a buffer of the wrong size or a failed
 * compression gives no result.
 */
#include "Platform/Imaging/PngEncoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace quarn::PngEncoder {
namespace {

// Fast deflate: these files are read once, at once, and deleted.
constexpr int kCompressionLevel = Z_BEST_SPEED;

// Shifting makes the order independent of the machine: 258 gives 00 00 01 02.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void appendChunk(std::string& out, const char (&type)[5], const std::string& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so it starts here. The
    // position is kept as an index because the appends below may move the buffer.
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    appendBigEndian(out, static_cast<std::uint32_t>(::crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

bool isOpaque(const Bitmap& bitmap) {
    for (std::size_t i = 3; i < bitmap.rgba.size(); i += 4)
        if (bitmap.rgba[i] != 0xFF) return false;
    return true;
}

// The image rows as PNG scanlines (filter type 0 each), RGB when every pixel
// is opaque, RGBA otherwise.
std::string scanlines(const Bitmap& bitmap, bool opaque) {
    const std::size_t channels = opaque ? 3 : 4;
    std::string rows;
    // One filter byte a row is added to the pixels: 2 x 2 opaque takes 2 * 2 * 3 + 2 = 14 bytes.
    rows.reserve(bitmap.pixelCount() * channels + static_cast<std::size_t>(bitmap.height));
    for (int y = 0; y < bitmap.height; ++y) {
        rows += '\0';
        const std::uint8_t* pixel = bitmap.rgba.data() + static_cast<std::size_t>(y) * bitmap.bytesPerRow();
        // With 3 channels the copy stops before the alpha byte, while the step stays 4.
        for (int x = 0; x < bitmap.width; ++x, pixel += 4) rows.append(reinterpret_cast<const char*>(pixel), channels);
    }
    return rows;
}

std::optional<std::string> deflated(const std::string& data) {
    // The worst-case size goes in as the capacity; compress2 replaces it with the length written,
    // to which the string is then cut.
    uLongf size = ::compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                    static_cast<uLong>(data.size()), kCompressionLevel) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace

std::optional<std::string> encode(const Bitmap& bitmap) {
    // The size test is what lets isOpaque() and scanlines() index the pixels without further
    // checks.
    if (bitmap.width < 1 || bitmap.height < 1 || bitmap.rgba.size() != bitmap.pixelCount() * 4) return std::nullopt;
    const bool opaque = isOpaque(bitmap);
    const auto compressed = deflated(scanlines(bitmap, opaque));
    if (!compressed) return std::nullopt;
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(bitmap.width));
    appendBigEndian(header, static_cast<std::uint32_t>(bitmap.height));
    header += '\x08';                    // bits per sample
    header += opaque ? '\x02' : '\x06';  // colour type: RGB or RGBA
    header += std::string(3, '\0');      // deflate, adaptive filtering, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", *compressed);
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace quarn::PngEncoder
