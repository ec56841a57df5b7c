/*
 * Builds small Office files in memory, writes them to a temporary directory and compares what
 * Extractor makes of them with exact strings. The free functions produce the XML of one part,
 * ZipWriter packs the parts, and the fixture's write() puts the archive on disk and returns the
 * path for the reader. Damage is made either by altering a single entry through a callback or by
 * cutting the finished bytes. The expected strings also pin down line feeds, part order and page
 * counts, so a change in any of these shows up here.
 */
#include "QuarnKit/Extract/Extractor.hpp"

#include <gtest/gtest.h>

#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

using test::ZipWriter;

// The outer list holds paragraphs, the inner one the runs of each; an empty inner list gives an
// empty paragraph. Text goes in unescaped, so callers must not pass & or <.
std::string paragraphs(const std::vector<std::vector<std::string>>& runs) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    for (const auto& paragraph : runs) {
        xml += "<w:p>";
        for (const auto& run : paragraph) xml += "<w:r><w:rPr><w:b/></w:rPr><w:t>" + run + "</w:t></w:r>";
        xml += "</w:p>";
    }
    return xml + "</w:body></w:document>";
}

std::string slide(const std::string& title, const std::string& body) {
    return R"(<p:sld xmlns:a="urn:a" xmlns:p="urn:p"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)" + title +
           "</a:t></a:r></a:p><a:p><a:r><a:t>" + body + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Each cell carries a formula before its value. The formula must not turn up in the extracted
// text.
std::string sheet(const std::vector<std::string>& values) {
    std::string xml = R"(<worksheet xmlns="urn:s"><sheetData><row r="1">)";
    for (const auto& v : values) xml += "<c><f>SUM(A1:A2)</f><v>" + v + "</v></c>";
    return xml + "</row></sheetData></worksheet>";
}

class OfficeReader : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const ZipWriter& zip) { return dir_.write(name, zip.bytes()); }
    test::TempDir dir_;
};

TEST_F(OfficeReader, WordJoinsRunsAndEndsParagraphs) {
    ZipWriter zip;
    zip.deflated("[Content_Types].xml", "<Types/>");
    // The first paragraph and the five empty ones after it would end in six line feeds; the reader
    // brings them down to two.
    zip.deflated("word/document.xml", paragraphs({{"Hel", "lo", "!"}, {}, {}, {}, {}, {}, {"Second"}}));
    const Extraction got = Extractor::docx(write("a.docx", zip));
    EXPECT_EQ(got.text, "Hello!\n\nSecond\n");
    EXPECT_EQ(got.pages, 0);
    EXPECT_FALSE(got.isImage);
}

TEST_F(OfficeReader, DamagedDocumentsYieldTheEmptyExtraction) {
    ZipWriter noDocument;
    noDocument.deflated("word/styles.xml", "<w:t>style</w:t>");
    ZipWriter badMethod;
    badMethod.add("word/document.xml", paragraphs({{"x"}}), [](auto& e) { e.method = 14; });
    const std::string good = ZipWriter().deflated("word/document.xml", paragraphs({{"x"}})).bytes();
    struct Row {
        const char* name;
        std::string bytes;
    };
    // The last two rows cut a good archive from its end, where the end record lies: one loses half
    // the file, the other just ten bytes.
    const Row rows[] = {
        {"no document part", noDocument.bytes()},
        {"unreadable document part", badMethod.bytes()},
        {"not a zip", "just text"},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"end record damaged", good.substr(0, good.size() - 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For docx the whole Extraction must equal a default one, so no field may be set on
        // failure; for the other two only the text is checked.
        EXPECT_EQ(Extractor::docx(dir_.write("bad.docx", row.bytes)), Extraction{});
        EXPECT_EQ(Extractor::xlsx(dir_.write("bad.xlsx", row.bytes)).text, "");
        EXPECT_EQ(Extractor::pptx(dir_.write("bad.pptx", row.bytes)).text, "");
    }
    EXPECT_EQ(Extractor::docx(dir_.path() / "missing.docx"), Extraction{});
}

TEST_F(OfficeReader, SpreadsheetsReadTenWorksheetsInStringOrder) {
    ZipWriter zip;
    zip.deflated("xl/sharedStrings.xml",
                 R"(<sst><si><t>Name</t></si><si><r><t>Bold</t></r><r><t>Run</t></r></si><si><t> </t></si></sst>)");
    for (int i = 1; i <= 12; ++i) {
        zip.deflated("xl/worksheets/sheet" + std::to_string(i) + ".xml", sheet({"s" + std::to_string(i)}));
    }
    // Sorted by name this part would come before sheet1, so if it were taken for a worksheet,
    // "rels" would appear and sheet7 would drop out.
    zip.deflated("xl/worksheets/_rels/sheet1.xml.rels", sheet({"rels"}));
    const Extraction got = Extractor::xlsx(write("a.xlsx", zip));
    // As strings, sheet10 to sheet12 sort before sheet2, so the limit of ten leaves out sheet8 and
    // sheet9. The shared strings form the first line, with runs joined by a space and the blank
    // string leaving no trace.
    EXPECT_EQ(got.text, "Name Bold Run\ns1\ns10\ns11\ns12\ns2\ns3\ns4\ns5\ns6\ns7");
    EXPECT_EQ(got.pages, 0);
}

TEST_F(OfficeReader, SharedStringCellsGiveTheirIndexNumbers) {
    ZipWriter zip;
    zip.deflated("xl/sharedStrings.xml", "<sst><si><t>alpha</t></si><si><t>beta</t></si></sst>");
    zip.deflated("xl/worksheets/sheet1.xml",
                 R"(<worksheet><row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row></worksheet>)");
    zip.deflated("xl/worksheets/sheet2.xml", R"(<worksheet><row><c t="inlineStr"><is><t>inline</t></is></c></row></worksheet>)");
    zip.add("xl/worksheets/sheet3.xml", sheet({"lost"}), [](auto& e) { e.payload = "\xFF\xFF"; });
    // The cells print 0 and 1, not the strings they point to. The undecodable third sheet adds
    // nothing, not even an empty line.
    EXPECT_EQ(Extractor::xlsx(write("a.xlsx", zip)).text, "alpha beta\n0 1\ninline");

    ZipWriter noShared;
    noShared.deflated("xl/worksheets/sheet1.xml", sheet({"42", "7"}));
    // Without shared strings their line is still there, but empty, hence the leading line feed.
    EXPECT_EQ(Extractor::xlsx(write("b.xlsx", noShared)).text, "\n42 7");
}

TEST_F(OfficeReader, PresentationsReadSlidesInNumberOrder) {
    ZipWriter zip;
    zip.deflated("ppt/slides/slide10.xml", slide("Ten", "last"));
    zip.deflated("ppt/slides/slide2.xml", slide("Two", "middle"));
    zip.deflated("ppt/slides/slide1.xml", slide("One", "first"));
    zip.deflated("ppt/slides/slide.xml", slide("None", "unnumbered"));
    zip.deflated("ppt/slides/_rels/slide1.xml.rels", "<Relationships/>");
    zip.deflated("ppt/notesSlides/notesSlide1.xml", slide("Notes", "hidden"));
    const Extraction got = Extractor::pptx(write("a.pptx", zip));
    // The parts were added out of order. A slide without a number counts as 0 and comes first, 10
    // follows 2, and the notes and relationship parts are neither read nor counted.
    EXPECT_EQ(got.text, "None\nunnumbered\n\n\nOne\nfirst\n\n\nTwo\nmiddle\n\n\nTen\nlast\n\n\n");
    EXPECT_EQ(got.pages, 4);
}

TEST_F(OfficeReader, AnUnreadableSlideStillCounts) {
    ZipWriter zip;
    zip.deflated("ppt/slides/slide1.xml", slide("One", "a"));
    zip.add("ppt/slides/slide2.xml", slide("Two", "b"), [](auto& e) { e.badLocalSignature = true; });
    zip.deflated("ppt/slides/slide3.xml", slide("Three", "c"));
    const Extraction got = Extractor::pptx(write("a.pptx", zip));
    // The damaged slide leaves no gap in the text, yet pages includes it.
    EXPECT_EQ(got.text, "One\na\n\n\nThree\nc\n\n\n");
    EXPECT_EQ(got.pages, 3);
}

TEST(SlideNumber, ReadsTheFirstRunOfDigits) {
    struct Row {
        const char* name;
        std::int64_t number;
    };
    // Zero stands both for no digits and for a run that cannot be used. In a mixed run the leading
    // 4 is not kept, while in slide2b3 the letter ends the run and 2 is the answer.
    const Row rows[] = {
        {"ppt/slides/slide1.xml", 1},
        {"ppt/slides/slide10.xml", 10},
        {"ppt/slides/slide.xml", 0},
        {"ppt/slides/slide007.xml", 7},
        {"ppt/slides/slide2b3.xml", 2},
        {"ppt/slides/slide99999999999999999999.xml", 0},     // too large
        {"ppt/slides/slide\xD9\xA3.xml", 0},                 // Arabic-Indic three
        {"ppt/slides/slide4\xD9\xA3.xml", 0},                // a mixed run
        {"ppt/slides/slide\xC2\xBD.xml", 0},                 // one half, a numeral sign
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Extractor::slideNumber(row.name), row.number);
    }
}

}  // namespace
}  // namespace quarn
