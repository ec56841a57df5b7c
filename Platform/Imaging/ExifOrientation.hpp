// ExifOrientation: the orientation tag (0x0112) of a JPEG file's EXIF block,
// which says how the stored pixels must be turned to stand upright.
//
// Thread safety: pure function.
#pragma once

#include <string_view>

namespace quarn::ExifOrientation {

// The EXIF orientation of the JPEG data `bytes`: 1 (upright, also the answer
// for data without an EXIF block or with a damaged one) to 8, as the TIFF/EXIF
// standard numbers them. Never reads outside `bytes`.
int ofJpeg(std::string_view bytes);

}  // namespace quarn::ExifOrientation
