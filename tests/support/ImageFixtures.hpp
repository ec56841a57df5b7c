// Image fixtures: pictures of text drawn with cairo, encoded in the raster
// formats the readers take, so no binary fixture is ever committed.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn::test {

// A white `width` x `height` bitmap with `text` in black, `fontSize` pixels
// high, one line per "\n", starting near the top left corner.
Bitmap bitmapOfText(std::string_view text, int width, int height, double fontSize = 48);

enum class ImageFormat { Png, Jpeg, Tiff, Gif, Bmp, WebP };

// `bitmap` encoded as a file of `format` (Leptonica's encoders).
std::string encodeImage(const Bitmap& bitmap, ImageFormat format);

// `bitmap` encoded as a HEIF file whose container asks for the EXIF
// `orientation` (1 to 8) to be applied on display. The picture is AV1-coded:
// libheif's HEVC encoder (x265) leaks, which the leak checker would report,
// and the container and its rotation boxes are the same either way.
std::string encodeHeif(const Bitmap& bitmap, int orientation = 1);

// A PNG file that declares `width` x `height` pixels (of `bitDepth` bits in
// the PNG colour type `colourType`; default 8-bit RGB) in its header but holds
// almost no data, as a decompression bomb does.
std::string pngDeclaring(unsigned width, unsigned height, int bitDepth = 8, int colourType = 2);

// `jpeg` with an EXIF block that carries `orientation` (1 to 8) inserted
// after its start-of-image marker.
std::string withExifOrientation(std::string_view jpeg, int orientation);

}  // namespace quarn::test
