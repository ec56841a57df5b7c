/*
 * Runs small PDFs, built as strings by the test fixtures, through loading, page lookup, text
 * extraction and rendering. A document comes first, pages are taken from it by index, and text,
 * size and bitmap are then read from a page. A failed load, page or render shows as an empty
 * result, which is why each one is asserted before it is dereferenced.
 */
#include "Platform/Pdf/PdfDocument.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/HostileFiles.hpp"
#include "support/PdfFixtures.hpp"

namespace quarn {
namespace {

TEST(PdfDocument, ReadsPagesTextAndMediaBoxes) {
    auto document = PdfDocument::load(test::pdfOf({{612, 792, "Hello PDF world", {}}, {300, 200, "", {}}}));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 2);
    auto first = document->page(0);
    ASSERT_TRUE(first);
    std::string text = first->text();
    EXPECT_EQ(text.find('\f'), std::string::npos);
    // Only the first line is compared, so line ends after the text don't matter; with no newline,
    // find gives npos and substr keeps the whole string.
    EXPECT_EQ(text.substr(0, text.find('\n')), "Hello PDF world");
    EXPECT_DOUBLE_EQ(first->mediaBoxSize().width, 612);
    EXPECT_DOUBLE_EQ(first->mediaBoxSize().height, 792);
    auto second = document->page(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), "");
    EXPECT_DOUBLE_EQ(second->mediaBoxSize().width, 300);
    // Page indexes start at zero: with two pages, 2 is already one past the end.
    EXPECT_FALSE(document->page(2));
    EXPECT_FALSE(document->page(-1));
}

// The size check decodes a page's streams, its content and the forms it
// draws, only up to the bound; Poppler never parses them.
TEST(PdfDocument, TellsWhetherAPageContentFitsABound) {
    for (const test::PdfStream place : {test::PdfStream::Contents, test::PdfStream::Form}) {
        SCOPED_TRACE(place == test::PdfStream::Form ? "form XObject" : "content stream");
        auto document = PdfDocument::load(test::pdfContentBomb(2, 50'000, place));
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->contentFits(0, 60'000));
        EXPECT_FALSE(document->contentFits(1, 40'000));
        auto page = document->page(0);
        ASSERT_TRUE(page);
        EXPECT_NE(page->text().find("The quick brown fox"), std::string::npos);
    }
    auto document = PdfDocument::load(test::pdfOf({{612, 792, "", {}}}));
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->contentFits(0, 1000));
    EXPECT_TRUE(document->contentFits(5, 0));  // no such page: nothing to parse
}

TEST(PdfDocument, RendersAPageAtTheAskedSizeOnWhite) {
    auto document = PdfDocument::load(test::pdfOf({{300, 200, "", {}}}));
    ASSERT_TRUE(document);
    auto page = document->page(0);
    ASSERT_TRUE(page);
    auto bitmap = page->render(600, 400);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 600);
    EXPECT_EQ(bitmap->height, 400);
    // This is the red byte of the pixel at column 300, row 200, the middle of the 600 by 400
    // bitmap; each pixel takes four bytes.
    EXPECT_EQ(bitmap->rgba[200 * bitmap->bytesPerRow() + 300 * 4], 0xFF);
}

TEST(PdfDocument, RefusesDamagedData) {
    EXPECT_FALSE(PdfDocument::load(""));
    EXPECT_FALSE(PdfDocument::load("%PDF-1.7\nthis is not really a pdf\n%%EOF"));
    std::string pdf = test::pdfOf({{612, 792, "text", {}}});
    EXPECT_FALSE(PdfDocument::load(pdf.substr(0, 40)));
}

}  // namespace
}  // namespace quarn
