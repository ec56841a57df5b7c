// XMLDepth: a light scan of raw XML that finds the elements nested deeper
// than a bound, so that a parser can be handed the document without them.
// expat keeps about a hundred bytes for every element open at once, so a
// document of nothing but nested start tags would otherwise cost some fifty
// times its size in memory.
//
// The scan knows start, end and empty-element tags (quoted attribute values
// included), comments, CDATA sections, processing instructions and
// declarations (a DOCTYPE's internal subset included), and nothing else: it
// does not check that the document is well-formed, which the parser that
// receives the spans still does. Malformed input is split somewhere, never
// read out of bounds.
//
// Thread safety: pure function.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quarn::XMLDepth {

// The element depth the XML readers keep: elements nested deeper (the root
// is depth 1) are left out, with all they hold.
inline constexpr int kMaxDepth = 256;

// Receives each span; returns false to end the scan.
using Take = std::function<bool(std::string_view)>;

// Hands `take` the consecutive pieces of `xml` that lie outside every element
// at a depth greater than `maxDepth`, in order; together they are `xml` less
// those elements (from the '<' of the start tag to the '>' of the matching
// end tag). An unclosed deep element is left out to the end.
// Requires: maxDepth >= 1.
void forEachShallowSpan(std::string_view xml, int maxDepth, const Take& take);

}  // namespace quarn::XMLDepth
