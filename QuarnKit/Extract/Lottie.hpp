// Lottie: recognises Lottie animations (JSON, as ".json" files or inside
// ".lottie" zip archives) and harvests the words a person wrote into one: the
// animation's name, marker comments, hand-made layer and asset names, and the
// strings of text layers. Names that animation tools generate ("Shape Layer
// 24", "Ellipse 3", long XMLID identifiers) are left out.
//
// Thread safety: pure functions; the word table is built once on first use
// and only read afterwards.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::Lottie {

// True iff the first 2,048 bytes of `data` (decoded lossily as UTF-8) contain
// "\"layers\"", "\"fr\"" and either "\"op\"" or "\"ip\"", quotes included.
// Plain substring tests: whether the bytes are JSON at all does not matter.
[[nodiscard]] bool looksLikeLottie(std::string_view data);

// The animation's JSON bytes. For a ".lottie" file: the first entry, in
// ascending name order, that starts with "animations/" and ends in ".json",
// when it inflates to at most 19,999,999 bytes (no sniff). For anything else:
// the regular file's bytes when they are at most 19,999,999 long and pass
// looksLikeLottie(). Nothing when the file cannot be read or holds no
// animation. (The parse of a JSON document takes several times its size, so
// both kinds of animation share the one bound.)
[[nodiscard]] std::optional<std::string> animationJSON(const std::filesystem::path& path);

// The authored words of an animation, joined by single spaces, duplicates
// (compared lower-cased) dropped, in the order: root name, marker comments,
// layers depth first, then each asset's name and layers. Empty when `json` does
// not parse or its top level is not an object. At most `limit` bytes, cut on
// a character boundary; the walk stops once that many are found.
[[nodiscard]] std::string authoredText(std::string_view json,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max());

// True iff `name` looks hand-made: 2 to 60 characters once trimmed, with a
// word of at least 2 characters that is neither a generated word, an integer
// nor a machine identifier.
[[nodiscard]] bool isAuthored(std::string_view name);

// True iff `word` holds 5 or more consecutive numeric characters.
[[nodiscard]] bool isMachineID(std::string_view word);

}  // namespace quarn::Lottie
