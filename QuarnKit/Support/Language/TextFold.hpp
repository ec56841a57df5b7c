// TextFold: the one text fold of the system. Both full-text tables store text
// folded by fold(), and every full-text query and every comparison that must
// ignore case, accents and width goes through the same function.
//
// fold() removes, with no locale:
//   - letter case (full Unicode case folding: "Straße" -> "strasse");
//   - the diacritics of Latin, Greek and Cyrillic letters (é -> e, ά -> α,
//     ё -> е);
//   - width (full-width and half-width forms -> their ordinary forms).
// It keeps the vowel signs, viramas and tone marks of the Brahmic and South-East
// Asian scripts and the Japanese voicing marks (が stays が): dropping them would
// merge distinct words. The result is in NFC, so Hangul recomposes.
//
// Thread safety: pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarn::TextFold {

// The folded form of `text`. Accepts any bytes (ill-formed UTF-8 becomes U+FFFD).
std::string fold(std::string_view text);

}  // namespace quarn::TextFold
