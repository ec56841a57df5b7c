// RichText: the plain characters of an RTF document, read by a small reader
// of our own.
//
// What is read:
//   1. Text of the body, with \par, \line, \row, \sect and \page as line
//      feeds and \tab and \cell as tabs; raw line breaks in the source are
//      ignored.
//   2. \'hh bytes decoded through the document's code page (\ansicpg N, or
//      \mac, \pc, \pca; Windows-1252 by default) with ICU's converters;
//      consecutive bytes are decoded together so double-byte code pages work.
//   3. \uN (a signed 16-bit value; surrogate pairs are joined), after which
//      the next \ucN characters (1 by default, scoped to the group) are
//      skipped as the fallback.
//   4. Named specials (\emdash, \endash, \bullet, \lquote, \rdblquote, ...)
//      and the control symbols \~ \_ \\ \{ \}.
// What is skipped: the font, colour and style tables, the information group,
// pictures, objects, headers and footers, field instructions, every group
// marked \* and the data of \binN.
//
// The parse fails when the document does not start with "{\rtf" (after
// leading white space), or when its groups nest deeper than kMaxDepth. A
// document cut short yields the text read up to its end; text after the
// outermost group closes is ignored.
//
// Thread safety: a pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::RichText {

inline constexpr std::size_t kMaxDepth = 512;

// The UTF-8 text of the RTF document `rtf`, or nothing when the parse fails.
[[nodiscard]] std::optional<std::string> plainText(std::string_view rtf);

}  // namespace quarn::RichText
