/*
 * Draws text into a bitmap with cairo and encodes bitmaps to files held in memory, through
 * Leptonica for the common raster formats and libheif for HEIF. Both encoders read only red, green
 * and blue from each RGBA pixel, so transparency is lost. Two further functions work on bytes
 * directly: one assembles a PNG whose header is independent of its data, the other splices an Exif
 * segment into a JPEG. Encoder failures surface as std::runtime_error.
 */
#include "support/ImageFixtures.hpp"

#include <allheaders.h>
#include <cairo.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/FontCaches.hpp"

namespace quarn::test {
namespace {

// pixDestroy takes the address of a pointer and nulls it; here that is the by-value parameter,
// which is why it isn't const.
struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};

// Most significant byte first, as PNG stores its integers: 640 becomes 00 00 02 80.
void appendBE32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

// The length counts only the data, while the CRC covers type and data together, so those two are
// joined in one buffer before the checksum is taken.
void appendPngChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBE32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    appendBE32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                     static_cast<uInt>(body.size()))));
}

}  // namespace

Bitmap bitmapOfText(std::string_view text, int width, int height, double fontSize) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    releaseFontCachesAtExit();
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, fontSize);
    // cairo places text by its baseline, so the first one sits 1.5 font sizes down to leave room
    // for the glyphs above it. At size 48 the baselines are 72, 139.2 and so on.
    double y = fontSize * 1.5;
    std::size_t start = 0;
    // The bound includes text.size() so that an empty last line still takes its turn. The last
    // line sets start to size + 1, which ends the loop: "a\nb" runs with start 0 and 2, then stops
    // at 4.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // cairo_show_text needs a terminated string, which a slice of a string_view is not.
        std::string line(text.substr(start, end - start));
        cairo_move_to(cr, fontSize, y);
        cairo_show_text(cr, line.c_str());
        y += fontSize * 1.4;
        start = end + 1;
    }
    cairo_destroy(cr);
    // Pending drawing must reach the pixel memory before it is read directly. That memory belongs
    // to the surface, so the surface is destroyed only after the conversion.
    cairo_surface_flush(surface);
    Bitmap bitmap = bitmapFromPremultipliedARGB32(cairo_image_surface_get_data(surface), width, height,
                                                  static_cast<std::size_t>(cairo_image_surface_get_stride(surface)));
    cairo_surface_destroy(surface);
    return bitmap;
}

std::string encodeImage(const Bitmap& bitmap, ImageFormat format) {
    std::unique_ptr<PIX, PixDeleter> pix(pixCreate(bitmap.width, bitmap.height, 32));
    l_uint32* data = pixGetData(pix.get());
    int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint8_t* p = bitmap.rgba.data() + y * bitmap.bytesPerRow() + x * 4;
            // Leptonica keeps a pixel as one 32-bit word with red in the top byte, so (255, 128,
            // 0) becomes 0xFF800000. Writing whole words keeps this independent of byte order; wpl
            // accordingly counts words, not bytes.
            data[y * wpl + x] = static_cast<l_uint32>(p[0]) << 24 | static_cast<l_uint32>(p[1]) << 16 |
                                static_cast<l_uint32>(p[2]) << 8;
        }
    }
    int leptonicaFormat = IFF_PNG;
    switch (format) {
        case ImageFormat::Png: leptonicaFormat = IFF_PNG; break;
        case ImageFormat::Jpeg: leptonicaFormat = IFF_JFIF_JPEG; break;
        case ImageFormat::Tiff: leptonicaFormat = IFF_TIFF_ZIP; break;
        case ImageFormat::Gif: leptonicaFormat = IFF_GIF; break;
        case ImageFormat::Bmp: leptonicaFormat = IFF_BMP; break;
        case ImageFormat::WebP: leptonicaFormat = IFF_WEBP; break;
    }
    PIX* source = pix.get();
    std::unique_ptr<PIX, PixDeleter> reduced;
    if (format == ImageFormat::Gif) {  // GIF holds a colour map, not full colour
        // The 1 turns dithering on. The result is a second image with its own owner, and source
        // merely points at whichever image is to be written.
        reduced.reset(pixConvertRGBToColormap(pix.get(), 1));
        source = reduced.get();
    }
    l_uint8* bytes = nullptr;
    size_t size = 0;
    // pixWriteMem returns 0 on success and allocates the buffer itself, so the bytes are copied
    // out and the buffer goes back through Leptonica's own free.
    if (pixWriteMem(&bytes, &size, source, leptonicaFormat) != 0) throw std::runtime_error("encodeImage: failed");
    std::string out(reinterpret_cast<const char*>(bytes), size);
    lept_free(bytes);
    return out;
}

// Each libheif object moves into a unique_ptr as soon as it exists, because check() throws and a
// later failure must still release the earlier ones.
std::string encodeHeif(const Bitmap& bitmap, int orientation) {
    auto check = [](heif_error error) {
        if (error.code != heif_error_Ok) throw std::runtime_error(std::string("encodeHeif: ") + error.message);
    };
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &rawEncoder));
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    heif_image* rawImage = nullptr;
    check(heif_image_create(bitmap.width, bitmap.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage));
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, bitmap.width, bitmap.height, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint8_t* in = bitmap.rgba.data() + y * bitmap.bytesPerRow() + x * 4;
            // Copies three of the four source bytes and leaves out alpha. Rows advance by
            // libheif's stride, which may be wider than width * 3.
            std::copy(in, in + 3, plane + y * stride + x * 3);
        }
    }
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                     heif_encoding_options_free);
    // libheif numbers its orientations as EXIF does, so a cast is enough. The pixels are encoded
    // as given; only the container records the turn.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr));
    std::string out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The callback is a C function pointer, so the lambda can't capture and reaches the output
    // string through userdata. Appending keeps the result right even if the data comes in several
    // pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    check(heif_context_write(context.get(), &writer, &out));
    return out;
}

std::string pngDeclaring(unsigned width, unsigned height, int bitDepth, int colourType) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBE32(header, width);
    appendBE32(header, height);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colourType);
    // The explicit length is needed because the literal would otherwise end at its first zero
    // byte.
    header += std::string("\x00\x00\x00", 3);  // deflate, adaptive filters, no interlace
    appendPngChunk(png, "IHDR", header);
    // A few compressed rows of zeros stand for a stream that would inflate to gigabytes.
    std::string zeros(4096, '\0');
    // compressBound gives the worst-case size for the buffer; compress then overwrites packedSize
    // with the size really used, and the resize trims the rest.
    uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(zeros.data()),
             static_cast<uLong>(zeros.size()));
    packed.resize(packedSize);
    appendPngChunk(png, "IDAT", packed);
    appendPngChunk(png, "IEND", "");
    return png;
}

// The input must start with the two-byte start-of-image marker, since the new segment goes in
// right after byte 2. Input shorter than two bytes makes substr throw std::out_of_range.
std::string withExifOrientation(std::string_view jpeg, int orientation) {
    // Big-endian TIFF header, one IFD with one entry: orientation, SHORT, 1 value.
    std::string tiff("MM\0*\0\0\0\x08", 8);
    tiff += std::string("\0\x01", 2);
    tiff += std::string("\x01\x12\0\x03\0\0\0\x01", 8);
    // A SHORT fills the first two bytes of the entry's four-byte value field, and the other two
    // are padding: orientation 6 is stored as 00 06 00 00.
    tiff += static_cast<char>(0);
    tiff += static_cast<char>(orientation);
    tiff += std::string("\0\0", 2);
    tiff += std::string("\0\0\0\0", 4);  // no next IFD
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    std::string segment("\xFF\xE1", 2);
    // A JPEG segment length counts its own two bytes but not the marker. Here it is 6 for the Exif
    // prefix, 26 for the TIFF block and 2 for itself: 34, written as 00 22.
    std::size_t length = payload.size() + 2;
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += payload;
    return std::string(jpeg.substr(0, 2)) + segment + std::string(jpeg.substr(2));
}

}  // namespace quarn::test
