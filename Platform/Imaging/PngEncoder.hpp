// PngEncoder: writes a Bitmap as PNG file bytes (cairo), 8-bit RGB with
// alpha, no extra chunks.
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
