// PngEncoder: writes a Bitmap as PNG file bytes: 8-bit RGB (RGBA when a pixel
// is not opaque), no filtering, zlib's fastest deflate, no extra chunks. Meant
// for pictures that are read back at once, not for keeping.
//
// Thread safety: pure function; any thread.
#pragma once

#include <optional>
#include <string>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn::PngEncoder {

// The PNG bytes of `bitmap`; nothing when it is empty or encoding fails.
std::optional<std::string> encode(const Bitmap& bitmap);

}  // namespace quarn::PngEncoder
