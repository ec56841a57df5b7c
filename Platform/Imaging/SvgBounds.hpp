// SvgBounds: a pre-scan of an SVG document (with expat) that refuses the
// drawings whose rendering costs far more than their size: librsvg aborts on a
// convolution of order 50, overflows its stack on a chain of 2,000 <use>
// references or 1,000 nested masks, and takes minutes over a turbulence of a
// billion octaves, 100,000 chained blurs or 110,000 text elements.
//
// The bounds sit well above what drawn and exported artwork holds (icon sets
// and maps of tens of thousands of elements, a few levels of <use> and masks,
// a handful of filter primitives, octaves below 10):
//   1. at most kMaxElements elements, nested at most kMaxDepth deep;
//   2. at most kMaxTextElements text, tspan and textPath elements;
//   3. at most kMaxFilterPrimitives filter primitives (fe* elements) and
//      kMaxFilteredElements elements that name a filter;
//   4. feConvolveMatrix orders of at most kMaxConvolveOrder, feTurbulence
//      numOctaves of at most kMaxOctaves;
//   5. no chain of references longer than kMaxReferenceChain: a reference is
//      an href="#id" or a url(#id) in any attribute (style included), made
//      from the element's nearest ancestor-or-self with an id; an element
//      with an id also stands for the elements with ids inside it. A cycle
//      counts as too long.
// References from <style> sheets are not followed.
//
// Thread safety: pure function.
#pragma once

#include <string_view>

namespace quarn::SvgBounds {

inline constexpr int kMaxElements = 200'000;
inline constexpr int kMaxDepth = 256;
inline constexpr int kMaxTextElements = 5'000;
inline constexpr int kMaxFilterPrimitives = 1'000;
inline constexpr int kMaxFilteredElements = 2'000;
inline constexpr int kMaxConvolveOrder = 16;
inline constexpr int kMaxOctaves = 16;
inline constexpr int kMaxReferenceChain = 24;

// True iff `svg` parses as XML and keeps every bound above; a document that
// is not well-formed answers false.
[[nodiscard]] bool acceptable(std::string_view svg);

}  // namespace quarn::SvgBounds
