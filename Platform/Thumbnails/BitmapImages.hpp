// BitmapImages: pictures between Qt's QImage and the Bitmap that renderers
// and decoders hand out (8-bit RGBA, straight alpha).
//
// Thread safety: pure functions.
#pragma once

#include <QImage>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn::BitmapImages {

// The same pixels as a QImage (Format_RGBA8888); the null image for an
// empty bitmap.
[[nodiscard]] QImage imageOf(const Bitmap& bitmap);

// The same pixels as a Bitmap; the empty bitmap for a null image.
[[nodiscard]] Bitmap bitmapOf(const QImage& image);

}  // namespace quarn::BitmapImages
