#include "QuarnKit/Extract/XMLText.hpp"
#include "QuarnKit/Extract/XMLDepth.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(XMLText, CollectsWantedElementsByQualifiedName) {
    const std::string xml =
        R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r>)"
        R"(<w:r><w:t>!</w:t></w:r></w:p><w:p><t>not this</t><w:t xml:space="preserve"> x &amp; y </w:t></w:p>)"
        R"(</w:body></w:document>)";
    EXPECT_EQ(XMLText::collect(xml, {"w:t"}, {"w:p"}), "Hello!\n x & y \n");
    EXPECT_EQ(XMLText::collect(xml, {"t"}, {}), "not this");
}

TEST(XMLText, CollapsesRunsOfLineBreaks) {
    const std::string xml = "<d><p><t>a</t></p><p/><p/><p/><p/><p/><p><t>b</t></p></d>";
    EXPECT_EQ(XMLText::collect(xml, {"t"}, {"p"}), "a\n\nb\n");
    EXPECT_EQ(XMLText::collect("<d><t>a\n\n\n\nb</t></d>", {"t"}, {}), "a\n\nb");
}

TEST(XMLText, NestedWantedElementsMakeOnePiece) {
    const std::string xml = "<r><v>1<v>2</v>3</v><v>4</v></r>";
    EXPECT_EQ(XMLText::collectList(xml, {"v"}), (std::vector<std::string>{"123", "4"}));
}

TEST(XMLText, ListsLeaveOutBlankPiecesButKeepSpaces) {
    const std::string xml = "<sst><si><t> Total </t></si><si><t>   </t></si><si><t/></si><si><t>\n</t></si>"
                            "<si><r><t>Bold</t></r><r><t>Plain</t></r></si></sst>";
    EXPECT_EQ(XMLText::collectList(xml, {"t"}), (std::vector<std::string>{" Total ", "Bold", "Plain"}));
}

TEST(XMLText, IgnoresCDATAAndNeverLoadsExternalEntities) {
    EXPECT_EQ(XMLText::collect("<a><t>x<![CDATA[hidden]]>y</t></a>", {"t"}, {}), "xy");
    const std::string external = R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]>)"
                                 "<a><t>before&e;after</t></a>";
    EXPECT_EQ(XMLText::collect(external, {"t"}, {}).find("root"), std::string::npos);
}

TEST(XMLText, MalformedXMLKeepsWhatCameBefore) {
    struct Row {
        const char* name;
        std::string xml;
        std::string text;
    };
    const Row rows[] = {
        {"mismatched tag", "<d><t>one</t><t>two</t><t>three</x></d>", "onetwo"},
        {"cut short", "<d><t>one</t><t>tw", "one"},
        {"not XML", "this is not xml", ""},
        {"empty", "", ""},
        {"binary", std::string("\0\x01\x02<t>", 6), ""},
        {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d><t>caf\xE9</t></d>", "caf\xC3\xA9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(XMLText::collect(row.xml, {"t"}, {}), row.text);
    }
}

// A bounded collection stops at its bound, cut on a character boundary, and
// no piece grows much past it (one wanted element of any length included).
TEST(XMLText, StopsCollectingAtTheBound) {
    const std::string xml = "<d><p><t>ab</t><t>\xC4\x8D" "d</t></p><p/><p/><p/><p><t>ef</t></p></d>";
    struct Row {
        std::size_t limit;
        const char* text;
    };
    const Row rows[] = {{0, ""}, {3, "ab"}, {4, "ab\xC4\x8D"}, {7, "ab\xC4\x8D" "d\n\n"}, {100, "ab\xC4\x8D" "d\n\nef\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        EXPECT_EQ(XMLText::collect(xml, {"t"}, {"p"}, row.limit), row.text);
    }
    const std::string huge = "<d><t>" + std::string(1 << 20, 'x') + "</t></d>";
    EXPECT_EQ(XMLText::collect(huge, {"t"}, {}, 10), std::string(10, 'x'));
}

// Joined pieces go to a budget that ends the parse once full; blank pieces
// are left out as in a list.
TEST(XMLText, AppendsJoinedPiecesUpToTheBudget) {
    const std::string xml = "<s><v>1</v><v> </v><v>22</v><v>333</v><v>4444</v></s>";
    TextBudget whole(100);
    XMLText::appendJoined(xml, {"v"}, " ", whole);
    EXPECT_EQ(whole.text(), "1 22 333 4444");
    EXPECT_FALSE(whole.full());
    TextBudget cut(6);
    XMLText::appendJoined(xml, {"v"}, " ", cut);
    EXPECT_EQ(cut.text(), "1 22 3");
    EXPECT_TRUE(cut.full());
}

// Symptom: a 58 KB docx of nested elements took 2.9 GB, expat keeping about
// a hundred bytes per open element. Past the depth bound the content is left
// out; the text around it is kept, and a nesting never closed costs nothing.
TEST(XMLText, LeavesOutRunawayNestingAndKeepsTheTextAround) {
    std::string open, close;
    for (int i = 0; i < 200'000; ++i) {
        open += "<t>";
        close += "</t>";
    }
    EXPECT_EQ(XMLText::collect("<d><p><t>before</t></p><p>" + open + "deep", {"t"}, {"p"}), "before\n");
    const std::string closed = "<d><p><t>before</t></p><p>" + open + "deep" + close + "</p><p><t>after</t></p></d>";
    EXPECT_EQ(XMLText::collect(closed, {"t"}, {"p"}), "before\n\nafter\n");

    std::string atBound = "<d>";  // the root is the first level: the text sits at the bound
    for (int i = 1; i < XMLDepth::kMaxDepth; ++i) atBound += "<t>";
    atBound += "kept<t>cut</t>";
    for (int i = 1; i < XMLDepth::kMaxDepth; ++i) atBound += "</t>";
    atBound += "</d>";
    EXPECT_EQ(XMLText::collect(atBound, {"t"}, {}), "kept");
}

// An entity whose markup nests past the bound ends the parse where it starts.
TEST(XMLText, StopsAtEntitiesThatNestPastTheBound) {
    std::string deep;
    for (int i = 0; i < XMLDepth::kMaxDepth; ++i) deep += "<t>";
    deep += "x";
    for (int i = 0; i < XMLDepth::kMaxDepth; ++i) deep += "</t>";
    const std::string xml = "<!DOCTYPE d [<!ENTITY e \"" + deep + "\">]><d><t>before</t>&e;<t>after</t></d>";
    EXPECT_EQ(XMLText::collect(xml, {"t"}, {}), "before");
}

// Entity expansion that would grow without bound is stopped by the parser.
TEST(XMLText, SurvivesExponentialEntities) {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e0 \"lollollollol\">";
    for (int i = 1; i < 10; ++i) {
        xml += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) xml += "&e" + std::to_string(i - 1) + ";";
        xml += "\">";
    }
    xml += "]><a><t>&e9;</t></a>";
    EXPECT_LT(XMLText::collect(xml, {"t"}, {}).size(), std::size_t{1} << 26);
}

}  // namespace
}  // namespace quarn
