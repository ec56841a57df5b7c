/*
 * Checks that a scan of XML hands out the stretches of a document within a depth bound, leaves out
 * deeper elements with their content, and stops when its callback says so.
 */
#include "QuarnKit/Extract/XMLDepth.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// Returns true from the callback to keep the scan going. The bar after each span makes the cuts
// visible in the joined string.
std::string shallow(std::string_view xml, int maxDepth) {
    std::string kept;
    XMLDepth::forEachShallowSpan(xml, maxDepth, [&](std::string_view span) {
        kept += span;
        kept += '|';
        return true;
    });
    return kept;
}

// Each row: the document, cut at depth 2, and the spans that remain (each
// followed by '|').
TEST(XMLDepth, LeavesOutElementsPastTheBound) {
    struct Row {
        const char* name;
        const char* xml;
        const char* kept;
    };
    // The root is level 1, so with a bound of 2 the c elements go. In the second row the text 3
    // and the nested d go with c, leaving two spans around the gap.
    const Row rows[] = {
        {"shallow document whole", "<a><b>x</b></a>", "<a><b>x</b></a>|"},
        {"deep element cut with its text", "<a>1<b>2<c>3<d/></c>4</b>5</a>", "<a>1<b>2|4</b>5</a>|"},
        {"empty element at the bound", "<a><b><c/>x<c/></b></a>", "<a><b>|x|</b></a>|"},
        {"quoted '>' in a value", R"(<a><b t=">"><c q='>'>x</c>y</b></a>)", R"(<a><b t=">">|y</b></a>|)"},
        {"markup in comments, CDATA and PIs",
         "<a><b><!--<c>--><![CDATA[<c>]]><?p <c>?>z</b></a>", "<a><b><!--<c>--><![CDATA[<c>]]><?p <c>?>z</b></a>|"},
        {"DOCTYPE subset with '>'", R"(<!DOCTYPE a [<!ENTITY e "<c>">]><a><b>&e;</b></a>)",
         R"(<!DOCTYPE a [<!ENTITY e "<c>">]><a><b>&e;</b></a>|)"},
        {"unclosed deep element", "<a><b><c>never closed", "<a><b>|"},
        {"stray end tags", "</x></y><a>t</a>", "</x></y><a>t</a>|"},
        {"cut inside a tag", "<a><b><c att=\"", "<a><b>|"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shallow(row.xml, 2), row.kept);
    }
}

TEST(XMLDepth, AScanEndsWhenRefused) {
    int calls = 0;
    // The callback accepts the first span and refuses the second. A scan that ignored the refusal
    // would also deliver the closing tags as a third.
    XMLDepth::forEachShallowSpan("<a><b><c/></b><b><c/></b></a>", 2, [&](std::string_view) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quarn
