// Base64: the standard alphabet with padding (RFC 4648, section 4), for data
// kept in text files.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Defaults/Defaults.hpp"

namespace quarn::Base64 {

[[nodiscard]] std::string encode(const DefaultsData& bytes);

// The bytes of `text`; none when it is not padded base64 of the standard
// alphabet (no white space, no missing padding).
[[nodiscard]] std::optional<DefaultsData> decode(std::string_view text);

}  // namespace quarn::Base64
