/*
 * Checks Extractor::svg, which gathers the words of a drawing from its XML and renders it to a
 * bitmap for image classification. Fakes stand in for classification and text recognition and
 * record their calls, so the tests can tell whether a drawing was rendered and at what size. The
 * two results are independent: a drawing that cannot be rendered still gives its words, and the
 * result is marked as an image even when the file is missing.
 */
#include <gtest/gtest.h>

#include "QuarnKit/Extract/Extractor.hpp"
#include "support/FakeImageAnalysis.hpp"
#include "support/FontCaches.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::BitmapSize;
using test::FakeImageClassification;
using test::FakeTextRecognition;

// The body goes in as it is, without escaping, so callers can pass elements.
std::string svgOfSize(const char* width, const char* height, const std::string& body = "") {
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")") + width + R"(" height=")" + height +
           R"(">)" + body + "</svg>";
}

// The underscore is there on purpose: the label has to come out in sceneLabels as "logo mark".
std::vector<ClassificationObservation> aLabel(int) { return {{"logo_mark", 0.6F}}; }

TEST(SvgReader, RendersTheLongerSideAt320Pixels) {
    // Both sides are scaled by 320 over the longer one: 100 x 50 is scaled by 3.2 to 320 x 160.
    // For 1000 x 3 the short side comes to 0.96 and must end up as 1, since a bitmap needs at
    // least one row.
    struct Row {
        const char* name;
        std::string svg;
        BitmapSize rendered;
    } rows[] = {
        {"16 x 16 icon", svgOfSize("16", "16"), {320, 320}},
        {"100 x 50", svgOfSize("100", "50"), {320, 160}},
        {"1000 x 3", svgOfSize("1000", "3"), {320, 1}},
        {"view box only", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 50 100"/>)", {160, 320}},
    };
    test::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so sizes() holds the rendering of this row alone.
        FakeImageClassification classification(aLabel);
        Extraction result = Extractor::svg(dir.write("a.svg", row.svg));
        EXPECT_EQ(classification.sizes(), std::vector<BitmapSize>{row.rendered});
        EXPECT_EQ(result.sceneLabels, std::vector<std::string>{"logo mark"});
        EXPECT_TRUE(result.isImage);
        EXPECT_FALSE(result.usedOCR);
        EXPECT_EQ(result.ocrChars, 0);
        EXPECT_EQ(result.pages, 0);
    }
}

TEST(SvgReader, CollectsTitleDescriptionAndTextWithoutRecognition) {
    // White space is trimmed at the ends of the whole text but kept inside it. The second row
    // gathers " Chart Sales 2024", a line feed, "Q3" and another line feed; the first space and
    // the last line feed go, while the space after "Chart" stays.
    struct Row {
        const char* name;
        std::string body;
        std::string text;
    } rows[] = {
        {"title and description run together", "<title>Logo</title><desc>Company mark</desc>", "LogoCompany mark"},
        {"text elements end with a line feed",
         "<title> Chart </title><text x='1' y='9'>Sales <tspan>2024</tspan></text><text>Q3</text>",
         "Chart Sales 2024\nQ3"},
        {"no words at all", "<rect width='4' height='4'/>", ""},
    };
    test::releaseFontCachesAtExit();  // drawing text loads fonts
    test::TempDir dir;
    // If recognition did run, it would add "never" to the text, and the call count would show it
    // as well.
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"never"}); });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Extraction result = Extractor::svg(dir.write("a.svg", svgOfSize("20", "20", row.body)));
        EXPECT_EQ(result.text, row.text);
    }
    EXPECT_EQ(recognition.calls(), 0);
}

TEST(SvgReader, FilesOfEightMillionBytesAreNotParsed) {
    test::TempDir dir;
    std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><title>Big</title><!--";
    std::string tail = "--></svg>";
    // Fills an XML comment with spaces to reach the exact size while the drawing stays valid. The
    // size must be at least that of head and tail together, or the unsigned subtraction wraps
    // around.
    auto padded = [&](std::size_t size) { return head + std::string(size - head.size() - tail.size(), ' ') + tail; };
    FakeImageClassification classification(aLabel);

    Extraction atLimit = Extractor::svg(dir.write("big.svg", padded(8'000'000)));
    // Even the title near the start of the file is missing, so the size is checked before any
    // words are taken.
    EXPECT_EQ(atLimit.text, "");
    EXPECT_TRUE(atLimit.isImage);
    EXPECT_TRUE(atLimit.sceneLabels.empty());
    EXPECT_EQ(classification.calls(), 0);

    Extraction below = Extractor::svg(dir.write("big.svg", padded(7'999'999)));
    EXPECT_EQ(below.text, "Big");
    // The fake is shared by both calls, and the first added nothing, so this one rendering makes
    // the total 1.
    EXPECT_EQ(classification.calls(), 1);
}

TEST(SvgReader, UndrawableOrBrokenDrawingsKeepTheirWords) {
    struct Row {
        const char* name;
        std::string svg;
        std::string text;
    } rows[] = {
        {"no size", R"(<svg xmlns="http://www.w3.org/2000/svg"><title>Sizeless</title></svg>)", "Sizeless"},
        {"zero width", svgOfSize("0", "10", "<title>Flat</title>"), "Flat"},
        {"malformed", R"(<svg xmlns="http://www.w3.org/2000/svg" width="5" height="5"><title>Cut</title><desc>off)",
         "Cut"},
        {"not XML", "just some words", ""},
    };
    test::TempDir dir;
    FakeImageClassification classification(aLabel);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Extraction result = Extractor::svg(dir.write("a.svg", row.svg));
        // Compares only the start, because the malformed row breaks off inside its description and
        // the test leaves open whether "off" is kept.
        EXPECT_EQ(result.text.substr(0, row.text.size()), row.text);
        EXPECT_TRUE(result.isImage);
        EXPECT_TRUE(result.sceneLabels.empty());
    }
    // The fake would have given a label to anything rendered, so zero calls over the four rows
    // shows that none reached classification.
    EXPECT_EQ(classification.calls(), 0);
    Extraction missing = Extractor::svg(dir.path() / "missing.svg");
    EXPECT_TRUE(missing.isImage);
    EXPECT_EQ(missing.text, "");
}

}  // namespace
}  // namespace quarn
