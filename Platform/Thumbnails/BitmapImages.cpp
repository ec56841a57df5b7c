/*
 * Converts by copying pixels one row at a time, each side's row located by its own stride, so the
 * result shares no pixels with the source.
 */
#include "Platform/Thumbnails/BitmapImages.hpp"

#include <cstring>

namespace quarn::BitmapImages {

QImage imageOf(const Bitmap& bitmap) {
    if (bitmap.width < 1 || bitmap.height < 1) return {};
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGBA8888);
    for (int y = 0; y < bitmap.height; ++y) {
        std::memcpy(image.scanLine(y), bitmap.rgba.data() + bitmap.bytesPerRow() * static_cast<std::size_t>(y),
                    bitmap.bytesPerRow());
    }
    return image;
}

Bitmap bitmapOf(const QImage& image) {
    if (image.isNull()) return {};
    // Other pixel layouts and premultiplied alpha become straight R, G, B, A bytes here, because
    // the loop below copies raw bytes.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    Bitmap bitmap(rgba.width(), rgba.height());
    for (int y = 0; y < bitmap.height; ++y) {
        std::memcpy(bitmap.rgba.data() + bitmap.bytesPerRow() * static_cast<std::size_t>(y), rgba.constScanLine(y),
                    bitmap.bytesPerRow());
    }
    return bitmap;
}

}  // namespace quarn::BitmapImages
