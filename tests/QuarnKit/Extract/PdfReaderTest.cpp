/*
 * Runs Extractor::pdf on generated documents and checks which pages are sent to text recognition
 * and image classification, and what ends up in the Extraction. Most tests replace both engines
 * with fakes that count their calls and return set results; the last one uses the real
 * recognition. Two numbers govern the scanned pages: the page budget passed as second argument,
 * spent by pages that bring enough text or a new label, and a limit of four tries for each page of
 * that budget. The expected text has one line feed per text-free page, one more, then the
 * recognised text of each rendered page with its own line feed.
 */
#include <gtest/gtest.h>

#include "QuarnKit/Extract/Extractor.hpp"
#include "support/FakeImageAnalysis.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::BitmapSize;
using test::FakeImageClassification;
using test::FakeTextRecognition;
using test::PdfPageSpec;

// Stands for a page on which no text is found; such a page goes on to classification.
std::vector<TextObservation> nothing(int, const Bitmap&) { return {}; }
using test::noLabels;

const std::string kForty(40, 'a');
const std::string kFortyText = "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa";  // 39 characters
// Long enough to put a recognised page above forty characters, so that it counts against the
// budget without being classified.
const std::string kLongLine = std::string(45, 'w');

// A US Letter page in points without an image; an empty text makes it a blank page.
PdfPageSpec textPage(std::string text) { return {612, 792, std::move(text), {}}; }

// Tens of pages rendered under a sanitizer on a loaded machine can outlast the
// reading's time budget; the tests of page counting read on a clock that stands
// still.
const ExtractLimits kTimeless{.clock = [] { return 0.0; }};

class PdfReader : public ::testing::Test {
protected:
    std::filesystem::path write(const std::vector<PdfPageSpec>& pages, const char* name = "doc.pdf") {
        return dir_.write(name, test::pdfOf(pages));
    }

    test::TempDir dir_;
};

TEST_F(PdfReader, TextPagesAreNeverRendered) {
    // The fake is not handed to the reader but still counts its calls, so it must be created
    // before the reading and live until it ends.
    FakeTextRecognition recognition(nothing);
    auto pdf = write({textPage("The first page holds enough words to stay unread."),
                      textPage("So does the second one, forty and more characters.")});
    Extraction result = Extractor::pdf(pdf, 5);
    EXPECT_NE(result.text.find("The first page holds enough words"), std::string::npos);
    EXPECT_NE(result.text.find("So does the second one"), std::string::npos);
    EXPECT_EQ(result.text.back(), '\n');
    EXPECT_EQ(result.pages, 2);
    EXPECT_FALSE(result.usedOCR);
    EXPECT_EQ(result.ocrChars, 0);
    EXPECT_TRUE(result.sceneLabels.empty());
    EXPECT_TRUE(result.imageOnlyPages.empty());
    EXPECT_EQ(recognition.calls(), 0);
}

TEST_F(PdfReader, APageBelowFortyCharactersIsRecognised) {
    struct Row {
        const char* name;
        std::string text;
        int recognitions;
    } rows[] = {{"39 characters", kFortyText, 1}, {"40 characters", kForty, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fake for each row, so the count starts at zero again.
        FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"read"}); });
        Extraction result = Extractor::pdf(write({textPage(row.text)}), 5);
        EXPECT_EQ(recognition.calls(), row.recognitions);
        EXPECT_EQ(result.usedOCR, row.recognitions > 0);
        // A page of US Letter is rendered at twice its size.
        if (row.recognitions > 0) {
            EXPECT_EQ(recognition.sizes().front(), (BitmapSize{1224, 1584}));
        }
    }
}

TEST_F(PdfReader, NoRecognitionWithoutPagesToSpend) {
    FakeTextRecognition recognition(nothing);
    Extraction result = Extractor::pdf(write(test::blankPages(3)), 0);
    EXPECT_EQ(result.text, "\n\n\n\n");  // one per page, one before the empty recognised text
    EXPECT_EQ(result.pages, 3);
    EXPECT_FALSE(result.usedOCR);
    EXPECT_EQ(result.ocrChars, 0);
    EXPECT_TRUE(result.sceneLabels.empty());
    EXPECT_EQ(recognition.calls(), 0);
    // A negative budget behaves like zero: two pages and the one extra line feed give three.
    EXPECT_EQ(Extractor::pdf(write(test::blankPages(2)), -3).text, "\n\n\n");
}

TEST_F(PdfReader, ScannedPagesStopAtTheCountedLimit) {
    FakeTextRecognition recognition([](int call, const Bitmap&) {
        // The call number starts at 0, so the first page reads "page 0" and the long line, 52
        // characters in all.
        return test::linesOf({"page " + std::to_string(call) + " " + kLongLine});
    });
    FakeImageClassification classification(noLabels);
    Extraction result = Extractor::pdf(write(test::blankPages(20)), 5, kTimeless);
    EXPECT_EQ(recognition.calls(), 5);
    EXPECT_EQ(classification.calls(), 0);  // every page gave 40 characters or more
    EXPECT_TRUE(result.usedOCR);
    EXPECT_EQ(result.pages, 20);
    std::string expected = std::string(20, '\n') + "\n";
    for (int i = 0; i < 5; ++i) expected += "page " + std::to_string(i) + " " + kLongLine + "\n";
    EXPECT_EQ(result.text, expected);
    // Of the 22 line feeds left out, 21 stand before the recognised text and one after it. The
    // four between the pages are counted: 5 * 52 + 4 = 264.
    EXPECT_EQ(result.ocrChars, static_cast<int>(expected.size() - 22));  // less the line feeds around it
}

// In the first row each page brings a new label and spends the budget, so five renders are enough.
// In the second only page 0 is new, and in the third nothing counts, so both go on until the 4 * 5
// = 20 tries are used up. A page with known labels is still listed as image-only, although it
// costs nothing.
TEST_F(PdfReader, PhotographsCountOnlyWhenTheyBringNewLabels) {
    struct Row {
        const char* name;
        std::function<std::vector<ClassificationObservation>(int)> labels;
        int renders;
        std::vector<std::string> sceneLabels;
        std::size_t imageOnly;
    } rows[] = {
        {"a new label on every page",
         [](int call) { return std::vector<ClassificationObservation>{{"thing_" + std::to_string(call), 0.9F}}; },
         5, {"thing 0", "thing 1", "thing 2", "thing 3", "thing 4"}, 5},
        {"the same label on every page",
         [](int) { return std::vector<ClassificationObservation>{{"beach", 0.9F}, {"sky", 0.2F}}; },
         20, {"beach", "sky"}, 20},
        {"nothing recognisable", noLabels, 20, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeTextRecognition recognition(nothing);
        FakeImageClassification classification(row.labels);
        // Thirty pages are more than the twenty tries, so the limit ends the reading and not the
        // end of the document.
        Extraction result = Extractor::pdf(write(test::blankPages(30)), 5, kTimeless);
        EXPECT_EQ(recognition.calls(), row.renders);
        EXPECT_EQ(classification.calls(), row.renders);
        // Underscores in a label come out as spaces, and a repeated label is listed once, in order
        // of first appearance.
        EXPECT_EQ(result.sceneLabels, row.sceneLabels);
        ASSERT_EQ(result.imageOnlyPages.size(), row.imageOnly);
        // Page indices count from zero.
        for (std::size_t i = 0; i < row.imageOnly; ++i) EXPECT_EQ(result.imageOnlyPages[i], static_cast<int>(i));
        EXPECT_TRUE(result.usedOCR);
        EXPECT_EQ(result.ocrChars, 0);
        // Thirty pages and the extra line feed make 31; each rendered page adds one more although
        // no text was found. The first row thus gives 36.
        EXPECT_EQ(result.text, std::string(31 + row.renders, '\n'));
    }
}

TEST_F(PdfReader, ALittleTextAndAPictureMakeAnImageOnlyPage) {
    // Twelve characters are below forty, so the page is classified too. The label makes it
    // image-only, but its text is still kept and counted.
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"Total 12.50!"}); });
    FakeImageClassification classification([](int) {
        return std::vector<ClassificationObservation>{{"receipt", 0.7F}};
    });
    Extraction result = Extractor::pdf(write({textPage(""), textPage("")}), 1);
    EXPECT_EQ(result.imageOnlyPages, std::vector<int>{0});
    EXPECT_EQ(result.sceneLabels, std::vector<std::string>{"receipt"});
    EXPECT_EQ(result.text, "\n\n\nTotal 12.50!\n");
    EXPECT_EQ(result.ocrChars, 12);
    EXPECT_EQ(recognition.calls(), 1);  // that page counted, and one was allowed
}

// 6000 x 4000 units double to 12000 x 8000: never rendered, but a try. With
// one page to spend there are four tries: the third page is rendered, the
// fourth is the last try, and the sixth is never reached.
TEST_F(PdfReader, OversizedPagesAreTriesWithoutRendering) {
    FakeTextRecognition recognition(nothing);
    FakeImageClassification classification(noLabels);
    PdfPageSpec huge{6000, 4000, "", {}};
    Extraction result = Extractor::pdf(write({huge, huge, textPage(""), huge, huge, textPage("")}), 1);
    EXPECT_EQ(recognition.calls(), 1);
    EXPECT_EQ(result.pages, 6);
    EXPECT_TRUE(result.usedOCR);
    // Six pages, the extra line feed and one for the single rendered page. The oversized pages add
    // none beyond their own.
    EXPECT_EQ(result.text, std::string(8, '\n'));
    Extraction onlyHuge = Extractor::pdf(write({huge, huge, huge, huge, textPage("")}, "huge.pdf"), 1);
    // The same fake is still in use, so a total of 1 means that this second reading rendered
    // nothing: four oversized pages took all the tries before the blank one.
    EXPECT_EQ(recognition.calls(), 1);
    EXPECT_FALSE(onlyHuge.usedOCR);
    EXPECT_EQ(onlyHuge.text, "\n\n\n\n\n\n");
}

TEST_F(PdfReader, FailedRecognitionStillAppendsALineFeed) {
    FakeTextRecognition recognition([](int, const Bitmap&) -> std::vector<TextObservation> {
        throw TextRecognitionError("fake: failed");
    });
    FakeImageClassification classification([](int) -> std::vector<ClassificationObservation> {
        throw ImageClassificationError("fake: failed");
    });
    Extraction result = Extractor::pdf(write(test::blankPages(2)), 1);
    // Neither page counts when both engines throw, so the second is tried as well despite a budget
    // of 1. Two pages, the extra line feed and one for each attempt make five.
    EXPECT_EQ(result.text, "\n\n\n\n\n");
    EXPECT_TRUE(result.usedOCR);
    EXPECT_TRUE(result.sceneLabels.empty());
    EXPECT_TRUE(result.imageOnlyPages.empty());
}

TEST_F(PdfReader, DamagedFilesGiveTheEmptyExtraction) {
    FakeTextRecognition recognition(nothing);
    std::string pdf = test::pdfOf({textPage("Some text on a page that is long enough to keep.")});
    // A broken body, a file cut to a third, plain text and an empty file must all end the same
    // way, with no field set and nothing recognised.
    for (const auto& bytes : {std::string("%PDF-1.4\n1 0 obj garbage\n%%EOF"), pdf.substr(0, pdf.size() / 3),
                              std::string("not a pdf at all"), std::string()}) {
        EXPECT_EQ(Extractor::pdf(dir_.write("bad.pdf", bytes), 5), Extraction());
    }
    EXPECT_EQ(Extractor::pdf(dir_.path() / "missing.pdf", 5), Extraction());
    EXPECT_EQ(recognition.calls(), 0);
}

// The one end-to-end recognition of a scanned page (the real engine).
TEST_F(PdfReader, RecognisesAScannedPage) {
    // The page has no text of its own, only a picture of it. The picture is 1224 x 1584, the size
    // at which a Letter page is rendered.
    PdfPageSpec scan{612, 792, "", test::bitmapOfText("Invoice\nTotal 12.50", 1224, 1584, 64)};
    Extraction result = Extractor::pdf(write({scan}), 5);
    EXPECT_TRUE(result.usedOCR);
    EXPECT_NE(result.text.find("Total"), std::string::npos) << result.text;
    // A perfect reading would give 19 characters, "Invoice", a line feed and "Total 12.50". The
    // lower bound leaves room for the engine to misread some.
    EXPECT_GE(result.ocrChars, 10);
    EXPECT_TRUE(result.imageOnlyPages.empty());  // no classifier model ships
}

}  // namespace
}  // namespace quarn
