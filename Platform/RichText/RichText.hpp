// RichText: the plain characters of an RTF document, read by a small reader
// of our own.
//
// What is read:
//   1. Text of the body, with \par, \line, \row, \sect and \page as line
//      feeds and \tab and \cell as tabs; raw line breaks in the source are
//      ignored.
//   2. \'hh bytes decoded through the code page of the font in use: \fN
//      selects the font, whose \fcharsetN (or \cpgN) in the font table names
//      it (Shift-JIS, GBK, Hangul, Big5, the Windows code pages of Greek,
//      Turkish, Hebrew, Arabic, Baltic, Cyrillic, Thai and Central Europe,
//      and Mac Roman). ANSI, symbol, unknown and missing character sets, and
//      text in no font (nor \deffN), take the document's code page (\ansicpg N,
//      or \mac, \pc, \pca; Windows-1252 by default). ICU's converters decode;
//      consecutive bytes are decoded together, and in a double-byte code page
//      a lead byte takes the next byte, escaped or not, as its trail byte.
//   3. \uN (a signed 16-bit value; surrogate pairs are joined), after which
//      the next \ucN characters (1 by default, scoped to the group) are
//      skipped as the fallback.
//   4. Named specials (\emdash, \endash, \bullet, \lquote, \rdblquote, ...)
//      and the control symbols \~ \_ \\ \{ \}.
// What is skipped: the font names, the colour and style tables, the
// information group, pictures, objects, headers and footers, field
// instructions, every group marked \* and the data of \binN.
//
// The parse fails when the document does not start with "{\rtf" (after
// leading white space), or when its groups nest deeper than kMaxDepth. A
// document cut short yields the text read up to its end; text after the
// outermost group closes is ignored.
//
// Thread safety: a pure function; any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::RichText {

inline constexpr std::size_t kMaxDepth = 512;

// The UTF-8 text of the RTF document `rtf`, or nothing when the parse fails.
// Reading stops once the text holds `maxBytes`; it is cut there on a
// character boundary.
[[nodiscard]] std::optional<std::string> plainText(std::string_view rtf,
                                                   std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace quarn::RichText
