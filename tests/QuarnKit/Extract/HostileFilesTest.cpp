// Files crafted to hold an indexing worker for minutes or take gigabytes,
// one test per kind, built small with the bounds scaled down to match. The
// full-size files are measured by bench/HostileFilesTiming.cpp.
#include "support/HostileFiles.hpp"

#include <gtest/gtest.h>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/Lottie.hpp"
#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

constexpr std::size_t KB = 1000;

std::size_t count(std::string_view text, std::string_view word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

class HostileFiles : public ::testing::Test {
protected:
    test::TempDir dir_;
};

// Symptom: a 0.7 MB pptx whose slide records all point at one stream ran
// for minutes and took gigabytes; a 1.1 MB xlsx of ten aliased sheets too.
TEST_F(HostileFiles, AliasedZipEntriesAreRefused) {
    EXPECT_EQ(Extractor::extract(dir_.write("a.pptx", test::overlappingPptx(40, 200 * KB)), 0), Extraction{});
    EXPECT_EQ(Extractor::extract(dir_.write("a.xlsx", test::aliasedXlsx(10, 200 * KB)), 0), Extraction{});
}

// Symptom: a docx holding 250 MB of text took 195 s and 2.6 GB (empty
// paragraphs and one-letter runs: 2.4 and 1.4 GB). The text stops at the
// bound, as a prefix of the whole, and the zip budget bounds the XML read.
TEST_F(HostileFiles, ALargeDocumentYieldsTextUpToTheBound) {
    const std::pair<const char*, test::DocxShape> shapes[] = {
        {"paragraphs", test::DocxShape::Paragraphs},
        {"empty paragraphs", test::DocxShape::EmptyParagraphs},
        {"one-letter runs", test::DocxShape::TinyRuns},
    };
    ExtractLimits limits;
    limits.textBytes = 20 * KB;
    for (const auto& [name, shape] : shapes) {
        SCOPED_TRACE(name);
        const auto path = dir_.write("big.docx", test::largeDocx(600 * KB, shape));
        const std::string whole = Extractor::docx(path).text;
        const std::string bounded = Extractor::docx(path, limits).text;
        EXPECT_EQ(bounded, whole.substr(0, std::min(whole.size(), limits.textBytes)));
        EXPECT_EQ(Extractor::extract(path, 0, limits).text, bounded);
    }
    limits = ExtractLimits{};
    limits.containerBytes = 100 * KB;  // the XML is cut, its text collected up to there
    const auto path = dir_.write("text.docx", test::largeDocx(600 * KB, test::DocxShape::Paragraphs));
    const std::string text = Extractor::docx(path, limits).text;
    EXPECT_GT(text.size(), 90 * KB);
    EXPECT_LT(text.size(), 100 * KB);
}

// The same bound holds for presentations and spreadsheets, across parts.
TEST_F(HostileFiles, SlidesAndSheetsStopCollectingAtTheBound) {
    ExtractLimits limits;
    limits.textBytes = 5 * KB;
    std::string slide = "<p:sld>";
    std::string sheet = "<worksheet>";
    for (int i = 0; i < 500; ++i) {
        slide += "<a:p><a:r><a:t>slide words</a:t></a:r></a:p>";
        sheet += "<c><v>" + std::to_string(i) + "</v></c>";
    }
    test::ZipWriter pptx, xlsx;
    for (int i = 1; i <= 5; ++i) {
        pptx.deflated("ppt/slides/slide" + std::to_string(i) + ".xml", slide + "</p:sld>");
        xlsx.deflated("xl/worksheets/sheet" + std::to_string(i) + ".xml", sheet + "</worksheet>");
    }
    const Extraction slides = Extractor::pptx(dir_.write("a.pptx", pptx.bytes()), limits);
    EXPECT_EQ(slides.text, Extractor::pptx(dir_.path() / "a.pptx").text.substr(0, limits.textBytes));
    EXPECT_EQ(slides.pages, 5);
    const std::string sheets = Extractor::xlsx(dir_.write("a.xlsx", xlsx.bytes()), limits).text;
    EXPECT_EQ(sheets, Extractor::xlsx(dir_.path() / "a.xlsx").text.substr(0, limits.textBytes));
}

// Whatever reader a file goes to, its text stops at the bound, on a
// character boundary.
TEST_F(HostileFiles, EveryReaderHoldsTheTextBound) {
    std::string words, rtf = R"({\rtf1\ansi{\fonttbl{\f0\fcharset238 CE;}}\f0 )";
    for (int i = 0; i < 400; ++i) {
        words += "\xC4\x8Dl\xC3\xA1nek ";
        rtf += R"(\'e8l\'e1nek )";
    }
    const std::pair<const char*, std::string> files[] = {{"notes.txt", words}, {"notes.rtf", rtf + "}"}};
    ExtractLimits limits;
    limits.textBytes = 1000;  // 111 words of 9 bytes, then the first byte of a "č"
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto path = dir_.write(name, bytes);
        const std::string whole = Extractor::extract(path, 0).text;
        ASSERT_GT(whole.size(), limits.textBytes);
        EXPECT_EQ(Extractor::extract(path, 0, limits).text, whole.substr(0, 999));
    }
}

// Symptom: a .lottie whose animation JSON inflated to 250 MB took 2.1 GB to
// parse. Inside an archive the JSON is held to the bound of a JSON file.
TEST_F(HostileFiles, AHugeLottieAnimationIsNotParsed) {
    const auto huge = dir_.write("huge.lottie", test::largeLottie(20'000'000));
    EXPECT_EQ(Lottie::animationJSON(huge), std::nullopt);
    const Extraction extraction = Extractor::extract(huge, 0);
    EXPECT_EQ(extraction.text, "");
    EXPECT_TRUE(extraction.isImage);

    const auto small = dir_.write("small.lottie", test::largeLottie(100 * KB));
    EXPECT_EQ(Extractor::extract(small, 0).text, "Hostile Harbour lights last");
}

// Symptom: a 0.6 MB PDF whose page inflates to 200 MB of text operators was
// not done after 120 s. Such a page is taken as empty; the others are read.
TEST_F(HostileFiles, APdfPageBeyondTheContentBoundIsSkipped) {
    ExtractLimits limits;
    limits.pdfPageContentBytes = 16 * KB;
    const auto bomb = dir_.write("bomb.pdf", test::pdfContentBomb(3, 200 * KB));
    const Extraction skipped = Extractor::pdf(bomb, 0, limits);
    EXPECT_EQ(skipped.pages, 3);
    EXPECT_EQ(skipped.text, "\n\n\n");
    EXPECT_FALSE(skipped.usedOCR);

    const auto fits = dir_.write("fits.pdf", test::pdfContentBomb(3, 8 * KB));
    const Extraction read = Extractor::pdf(fits, 0, limits);
    EXPECT_EQ(count(read.text, "Page"), 3u);
    EXPECT_NE(read.text.find("The quick brown fox"), std::string::npos);
}

// A document that takes longer than its time budget stops between pages with
// the text read so far; the clock here moves one second per look.
TEST_F(HostileFiles, APdfStopsBetweenPagesOnceItsTimeIsUp) {
    double now = 0;
    ExtractLimits limits;
    limits.pdfSeconds = 3;
    limits.clock = [&now] { return now++; };
    const auto pdf = dir_.write("long.pdf", test::pdfContentBomb(20, 8 * KB));
    const Extraction result = Extractor::pdf(pdf, 0, limits);
    EXPECT_EQ(result.pages, 20);
    EXPECT_EQ(count(result.text, "Page"), 3u);
    EXPECT_FALSE(result.usedOCR);

    limits = ExtractLimits{};
    limits.textBytes = 5 * KB;  // a page holds about 3 KB of text
    const Extraction bounded = Extractor::pdf(pdf, 0, limits);
    EXPECT_EQ(bounded.pages, 20);
    EXPECT_EQ(bounded.text.size(), limits.textBytes);
    EXPECT_EQ(count(bounded.text, "Page"), 2u);
}

// Symptom: a form counted once but drawn 140,000 times, forms fanning out 5
// levels, an annotation's appearance stream of 7 KB of deflated operators
// (131 s) and a text-less page drawing one image 30,000 times each ran for
// minutes. The work is counted as drawn: such a page is taken as empty and
// never rendered, while its ordinary peer is read.
TEST_F(HostileFiles, APdfPageIsBoundedByTheWorkItDraws) {
    struct Row {
        const char* name;
        std::string pdf;
        bool read;
    };
    const Row rows[] = {
        {"a form drawn twice", test::pdfFormDrawnOften(2, 4 * KB), true},
        {"a form drawn 1,000 times", test::pdfFormDrawnOften(1000, 4 * KB), false},
        {"forms fanning out 2 levels of 3", test::pdfFormFanOut(2, 3), true},
        {"forms fanning out 6 levels of 10", test::pdfFormFanOut(6, 10), false},
        {"a small appearance stream", test::pdfAnnotationAppearance(4 * KB), true},
        {"a huge appearance stream", test::pdfAnnotationAppearance(200 * KB), false},
    };
    ExtractLimits limits;
    limits.pdfPageContentBytes = 64 * KB;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Extraction result = Extractor::pdf(dir_.write("drawn.pdf", row.pdf), 0, limits);
        EXPECT_EQ(result.pages, 1);
        EXPECT_EQ(result.text != "\n", row.read) << result.text.substr(0, 80);
    }

    const Row pictures[] = {
        {"an image drawn once", test::pdfImageDrawnOften(1, 100), true},
        {"an image drawn 30,000 times", test::pdfImageDrawnOften(30'000, 100), false},
        {"a tiny image drawn 10,001 times", test::pdfImageDrawnOften(10'001, 1), false},
    };
    for (const Row& row : pictures) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Extractor::pdf(dir_.write("picture.pdf", row.pdf), 1).usedOCR, row.read);
    }
}

}  // namespace
}  // namespace quarn
