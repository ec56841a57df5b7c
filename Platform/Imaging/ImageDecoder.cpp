/*
 * Passes an image through a chain of Leptonica pictures: libheif is tried first and its plane
 * copied into one, Leptonica reads what libheif does not deliver, and the result is scaled down
 * and unpacked into a Bitmap. Ownership moves along in PixPtr, where null means failure. Both
 * decoders test the declared size with withinBudget() before decoding pixels, and both deliver the
 * picture already upright, so the later steps need not know the format.
 */
#include "Platform/Imaging/ImageDecoder.hpp"

#include <allheaders.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "Platform/Imaging/ExifOrientation.hpp"

namespace quarn::ImageDecoder {
namespace {

struct PixDeleter {
    // pixDestroy takes the pointer's address to null it; here that is only the parameter's copy.
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

const std::uint8_t* asBytes(std::string_view bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// The severity is a setting of the whole process, so it is set once, even when several threads
// start decoding together.
void silenceLeptonica() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// Sizes below 1 are refused before the casts, which would make a negative one huge. The pixel
// limit is tested first, which also keeps the product in decodeBytes() from wrapping. 10000 x
// 10000 just meets the pixel limit: as a JPEG it needs 400,000,000 bytes and passes, as 8-bit RGBA
// with a full frame 800,000,000 and is refused, the byte limit being 536,870,912.
bool withinBudget(long long width, long long height, int bitsPerSample, int samplesPerPixel, bool fullFrame) {
    if (width < 1 || height < 1) return false;
    const auto pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    return pixels <= kMaxDecodedPixels &&
           decodeBytes(width, height, bitsPerSample, samplesPerPixel, fullFrame) <= kMaxDecodedBytes;
}

// libheif decodes into an interleaved 8-bit RGBA frame (wider samples are
// asked as 8 bits) beside the decoder's own YUV planes: about 6 bytes a pixel.
constexpr int kHeifBits = 8, kHeifSamples = 6;

// Leptonica recognises further formats, such as PNM; those not listed here are refused before
// their pixels are read.
bool isLeptonicaFormat(int format) {
    switch (format) {
        case IFF_PNG: case IFF_JFIF_JPEG: case IFF_GIF: case IFF_BMP: case IFF_WEBP:
        case IFF_TIFF: case IFF_TIFF_PACKBITS: case IFF_TIFF_RLE: case IFF_TIFF_G3:
        case IFF_TIFF_G4: case IFF_TIFF_LZW: case IFF_TIFF_ZIP: case IFF_TIFF_JPEG:
            return true;
        default:
            return false;
    }
}

// Returns a new picture, or null when a step fails; 1 and unlisted values return the picture as it
// is. 5 and 7 combine a quarter turn with a mirroring. For 5, the clockwise turn moves pixel (x,
// y) to (height - 1 - y, x) and the flip then to (y, x), which is the transposed picture.
PixPtr turnedUpright(PixPtr pix, int orientation) {
    switch (orientation) {
        case 2: return PixPtr(pixFlipLR(nullptr, pix.get()));
        case 3: return PixPtr(pixRotate180(nullptr, pix.get()));
        case 4: return PixPtr(pixFlipTB(nullptr, pix.get()));
        case 5: { PixPtr r(pixRotate90(pix.get(), 1)); return PixPtr(r ? pixFlipLR(nullptr, r.get()) : nullptr); }
        case 6: return PixPtr(pixRotate90(pix.get(), 1));
        case 7: { PixPtr r(pixRotate90(pix.get(), -1)); return PixPtr(r ? pixFlipLR(nullptr, r.get()) : nullptr); }
        case 8: return PixPtr(pixRotate90(pix.get(), -1));
        default: return pix;
    }
}

PixPtr decodeWithLeptonica(std::string_view bytes) {
    int format = 0, width = 0, height = 0, bps = 0, spp = 0, colormapped = 0;
    // Reads the header only, so the declared size is known before pixReadMem() allocates the
    // picture.
    if (pixReadHeaderMem(asBytes(bytes), bytes.size(), &format, &width, &height, &bps, &spp,
                         &colormapped) != 0 ||
        !isLeptonicaFormat(format) ||
        !withinBudget(width, height, bps, spp, /*fullFrame=*/format != IFF_JFIF_JPEG)) {
        return nullptr;
    }
    PixPtr pix(pixReadMem(asBytes(bytes), bytes.size()));
    // The budget was granted for the header's size, so a picture of another size is dropped. This
    // has to come before the turning, which may swap width and height.
    if (!pix || pixGetWidth(pix.get()) != width || pixGetHeight(pix.get()) != height) return nullptr;
    if (format == IFF_JFIF_JPEG) return turnedUpright(std::move(pix), ExifOrientation::ofJpeg(bytes));
    return pix;
}

// A 32-bit Leptonica picture of libheif's interleaved RGBA plane.
PixPtr pixOfHeifPlane(const std::uint8_t* plane, int stride, int width, int height) {
    PixPtr pix(pixCreate(width, height, 32));
    if (!pix) return nullptr;
    // Marks the fourth sample as present; bitmapOf() looks at the alpha only when the picture has
    // 4 samples.
    pixSetSpp(pix.get(), 4);
    l_uint32* data = pixGetData(pix.get());
    // wpl counts 32-bit words per row, whereas libheif's stride counts bytes.
    int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            data[y * wpl + x] = static_cast<l_uint32>(p[0]) << 24 | static_cast<l_uint32>(p[1]) << 16 |
                                static_cast<l_uint32>(p[2]) << 8 | p[3];
        }
    }
    return pix;
}

PixPtr decodeWithHeif(std::string_view bytes) {
    // The length parameter is an int, so the size is capped at 1 << 20 before the cast; the type
    // is told from the start of the file.
    if (heif_check_filetype(asBytes(bytes), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20))) !=
        heif_filetype_yes_supported) {
        return nullptr;
    }
    // Declared before the handle and the image, so it is freed after them. It reads from `bytes`
    // without a copy, which therefore must stay valid until the decoding is over.
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
            heif_error_Ok) {
        return nullptr;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return nullptr;
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    if (!withinBudget(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()),
                      kHeifBits, kHeifSamples, true)) {
        return nullptr;
    }
    heif_image* rawImage = nullptr;
    // libheif applies the file's rotation and mirroring while decoding.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok) {
        return nullptr;
    }
    std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Rotation or cropping can make the decoded size differ from the declared one, so the budget
    // is tested again before a second picture of this size is allocated.
    if (!plane || !withinBudget(width, height, kHeifBits, kHeifSamples, true)) return nullptr;
    return pixOfHeifPlane(plane, stride, width, height);
}

// The factor applies to both sides, hence the square root: 4000 x 3000 with maxPixels 3,000,000
// gives sqrt(0.25) = 0.5, so 2000 x 1500. Smaller pictures are never enlarged. Null when the
// scaling fails.
PixPtr scaledToFit(PixPtr pix, std::size_t maxPixels) {
    double pixels = static_cast<double>(pixGetWidth(pix.get())) * pixGetHeight(pix.get());
    if (pixels <= static_cast<double>(maxPixels)) return pix;
    auto factor = static_cast<float>(std::sqrt(static_cast<double>(maxPixels) / pixels));
    return PixPtr(pixScale(pix.get(), factor, factor));
}

// Borrows `pix`; a replacement made here is owned by the local PixPtrs. An empty bitmap reports
// failure, which decode() recognises by its size.
Bitmap bitmapOf(PIX* pix, Alpha alpha) {
    // pixConvertTo32 reads a 1-bit picture as black on white whatever its
    // colour map says, so colour maps are resolved first.
    PixPtr uncoloured;
    if (pixGetColormap(pix)) {
        uncoloured.reset(pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC));
        if (!uncoloured) return {};
        pix = uncoloured.get();
    }
    PixPtr rgb(pixConvertTo32(pix));
    if (!rgb) return {};
    const bool withAlpha = pixGetSpp(rgb.get()) == 4;
    if (withAlpha && alpha == Alpha::OverWhite) {
        PixPtr blended(pixAlphaBlendUniform(rgb.get(), 0xFFFFFF00));
        if (!blended) return {};
        rgb = std::move(blended);
    }
    Bitmap bitmap(pixGetWidth(rgb.get()), pixGetHeight(rgb.get()));
    const l_uint32* data = pixGetData(rgb.get());
    int wpl = pixGetWpl(rgb.get());
    for (int y = 0; y < bitmap.height; ++y) {
        std::uint8_t* out = bitmap.rgba.data() + y * bitmap.bytesPerRow();
        for (int x = 0; x < bitmap.width; ++x, out += 4) {
            l_uint32 word = data[y * wpl + x];
            out[0] = static_cast<std::uint8_t>(word >> 24);
            out[1] = static_cast<std::uint8_t>(word >> 16);
            out[2] = static_cast<std::uint8_t>(word >> 8);
            // Without an alpha sample the low byte says nothing about opacity, and after blending
            // the picture is opaque, so both cases write 0xFF.
            out[3] = withAlpha && alpha == Alpha::Kept ? static_cast<std::uint8_t>(word) : 0xFF;
        }
    }
    return bitmap;
}

}  // namespace

std::uint64_t decodeBytes(long long width, long long height, int bitsPerSample, int samplesPerPixel,
                          bool fullFrame) {
    if (width < 1 || height < 1) return 0;
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // Bits are rounded up to whole bytes: 1 bit takes (1 + 7) / 8 = 1 byte, 16 bits take 2. 16-bit
    // RGBA thus has a frame of 2 * 4 = 8 bytes, 12 a pixel with the 32-bit picture. Values below 1
    // count as 1.
    const std::uint64_t sampleBytes = (static_cast<std::uint64_t>(std::max(bitsPerSample, 1)) + 7) / 8;
    const std::uint64_t frame = fullFrame ? sampleBytes * static_cast<std::uint64_t>(std::max(samplesPerPixel, 1)) : 0;
    return pixels * (4 + frame);
}

std::optional<Bitmap> decode(std::string_view bytes, std::size_t maxPixels, Alpha alpha) {
    silenceLeptonica();
    if (bytes.size() < 8) return std::nullopt;
    // Null covers both data that is not HEIF and a failed decoding; either way Leptonica gets the
    // same bytes and judges them by their header.
    PixPtr pix = decodeWithHeif(bytes);
    if (!pix) pix = decodeWithLeptonica(bytes);
    if (!pix) return std::nullopt;
    pix = scaledToFit(std::move(pix), maxPixels);
    if (!pix) return std::nullopt;
    Bitmap bitmap = bitmapOf(pix.get(), alpha);
    if (bitmap.width < 1 || bitmap.height < 1) return std::nullopt;
    return bitmap;
}

}  // namespace quarn::ImageDecoder
