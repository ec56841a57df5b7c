// Drawings made to crash or stall librsvg, built small: each passes exactly
// one bound, beside an ordinary drawing of the same shape that stays within.
#include "Platform/Imaging/SvgBounds.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Imaging/SvgImage.hpp"
#include "support/HostileFiles.hpp"

namespace quarn {
namespace {

using test::hostileSvg;
using test::SvgShape;

// The root declares the xlink prefix because one body uses xlink:href, and an undeclared prefix is
// a namespace error of its own. It also adds one level of nesting.
std::string svg(const std::string& body) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)" + body + "</svg>";
}

// Depth 2 gives <g id="layer0"><g id="layer1"></g></g>. Nothing refers to these ids, so having one
// on every level must not make the drawing count as a long chain of references.
std::string groupedWithIds(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<g id=\"layer" + std::to_string(i) + "\">";
        close += "</g>";
    }
    return svg(open + close);
}

TEST(SvgBounds, RefusesDrawingsPastABoundAndKeepsTheirOrdinaryPeers) {
    struct Row {
        const char* name;
        std::string svg;
        bool acceptable;
    };
    // The bounds lie in the gaps between peers: nesting of 200 passes and 300 does not, so a bound
    // moved within that gap leaves the table passing. The order "3 60" needs both of its numbers
    // checked, and octaves that cannot be read are refused, not taken as a default. A use inside
    // the group it names is a chain without end, however short its text.
    const Row rows[] = {
        {"convolution of order 3", hostileSvg(SvgShape::ConvolveOrder, 3), true},
        {"convolution of order 50 (librsvg aborts)", hostileSvg(SvgShape::ConvolveOrder, 50), false},
        {"convolution of order 3 by 60", svg(R"(<filter><feConvolveMatrix order="3 60"/></filter>)"), false},
        {"turbulence of 4 octaves", hostileSvg(SvgShape::Octaves, 4), true},
        {"turbulence of a billion octaves", hostileSvg(SvgShape::Octaves, 1'000'000'000), false},
        {"turbulence of unreadable octaves", svg(R"(<filter><feTurbulence numOctaves="lots"/></filter>)"), false},
        {"use chain of 10", hostileSvg(SvgShape::UseChain, 10), true},
        {"use chain of 2,000 (stack overflow)", hostileSvg(SvgShape::UseChain, 2000), false},
        {"mask chain of 5", hostileSvg(SvgShape::MaskChain, 5), true},
        {"mask chain of 1,000 (stack overflow)", hostileSvg(SvgShape::MaskChain, 1000), false},
        {"a use that draws itself", svg(R"(<g id="a"><use xlink:href="#a"/></g>)"), false},
        {"groups 100 deep", hostileSvg(SvgShape::Nesting, 100), true},
        {"groups 300 deep", hostileSvg(SvgShape::Nesting, 300), false},
        {"groups with ids 200 deep", groupedWithIds(200), true},
        {"10 chained blurs", hostileSvg(SvgShape::Blurs, 10), true},
        {"5,000 chained blurs", hostileSvg(SvgShape::Blurs, 5000), false},
        {"1,000 texts", hostileSvg(SvgShape::Texts, 1000), true},
        {"6,000 texts", hostileSvg(SvgShape::Texts, 6000), false},
        {"not well-formed", "<svg><g></svg>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SvgBounds::acceptable(row.svg), row.acceptable);
    }
}

// The drawing itself is never handed to librsvg when refused: loading it
// answers nothing, where its ordinary peer loads and renders.
TEST(SvgBounds, GuardsLoading) {
    // Without the guard these two could take down the whole test program instead of failing one
    // expectation.
    EXPECT_FALSE(SvgImage::load(hostileSvg(SvgShape::ConvolveOrder, 50)));
    EXPECT_FALSE(SvgImage::load(hostileSvg(SvgShape::UseChain, 2000)));
    // Keeps a loader that refuses everything from passing: the same filter at order 3 has to load
    // and draw.
    auto ordinary = SvgImage::load(hostileSvg(SvgShape::ConvolveOrder, 3));
    ASSERT_TRUE(ordinary);
    EXPECT_TRUE(ordinary->render(16, 16));
}

}  // namespace
}  // namespace quarn
