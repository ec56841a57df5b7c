// XMLText: collects the character data of chosen elements of an XML document,
// streaming it through expat. Element names are compared exactly as written,
// prefix included ("w:t", not "t"): there is no namespace processing. External
// entities are never loaded, and the text of CDATA sections is not collected.
//
// Malformed XML yields what was collected before the parser stopped; XML the
// parser rejects at once yields empty text or an empty list. A bounded
// collection stops the parser once its bound is reached, so no more than
// about the bound is ever held besides the XML itself. Elements nested deeper
// than XMLDepth::kMaxDepth are left out with their text; the text around them
// is collected.
//
// Thread safety: pure functions; each call runs its own parser.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Extract/TextBudget.hpp"

namespace quarn::XMLText {

using Names = std::set<std::string, std::less<>>;

// The character data of the `elements` of `xml`, in document order, with a
// line feed after the end of each `breakOn` element; nested wanted elements
// make one piece. Runs of three or more line feeds become two. At most
// `limit` bytes, cut on a character boundary.
[[nodiscard]] std::string collect(std::string_view xml, const Names& elements, const Names& breakOn,
                                  std::size_t limit = TextBudget::kUnlimited);

// The character data of each outermost `elements` element of `xml`, in
// document order, untrimmed; pieces of white space only are left out.
[[nodiscard]] std::vector<std::string> collectList(std::string_view xml, const Names& elements);

// Appends the pieces collectList() would return to `out`, joined by
// `separator`, until `out` is full.
void appendJoined(std::string_view xml, const Names& elements, std::string_view separator, TextBudget& out);

}  // namespace quarn::XMLText
