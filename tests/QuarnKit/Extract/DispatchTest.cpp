/*
 * Feeds small generated files to Extractor::extract and checks which reader took each one by the
 * record that comes back. The helpers build the least document each format needs, and a temporary
 * folder holds the files of one test. Recognition and classification are replaced by fakes that
 * are never passed to the extractor, so they have to stay alive while it runs. The recognition
 * fake's call counter then shows how many pictures were really sent to it, including from several
 * threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "QuarnKit/Extract/Extractor.hpp"
#include "support/FakeImageAnalysis.hpp"
#include "support/IWAWriter.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

using test::FakeImageClassification;
using test::FakeTextRecognition;

// Shares its extension with settings.json in the table below, so the content has to decide: this
// one counts as an image, the other stays plain text.
const char* kLottieJSON = R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"nm":"Spinning Logo","layers":[]})";
const char* kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><title>Icon</title></svg>)";

// The words go into the XML unescaped, so they must hold no markup characters such as & or <.
std::string docx(const std::string& words) {
    return test::ZipWriter()
        .deflated("word/document.xml",
                  "<w:document><w:body><w:p><w:r><w:t>" + words + "</w:t></w:r></w:p></w:body></w:document>")
        .bytes();
}

// A flat Keynote file: a zip of archive files with one text piece each.
std::string keynoteOfSlides(int slides) {
    namespace W = test::IWAWriter;
    test::ZipWriter zip;
    // The document archive carries text but is no slide: two slides make three archives and a page
    // count of 2, and with no slides the count is 0 while the text still starts with "Quarterly
    // review".
    zip.stored("Index/Document.iwa", W::file(W::archive({{2001, W::textMessage({"Quarterly review"})}})));
    for (int i = 1; i <= slides; ++i) {
        zip.stored("Index/Slide-" + std::to_string(i) + ".iwa",
                   W::file(W::archive({{2001, W::textMessage({"Point " + std::to_string(i)})}})));
    }
    return zip.bytes();
}

// Slides are numbered from 1, so "Slide 1" has to open the extracted text.
std::string pptxOfSlides(int slides) {
    test::ZipWriter zip;
    for (int i = 1; i <= slides; ++i) {
        zip.deflated("ppt/slides/slide" + std::to_string(i) + ".xml",
                     "<p:sld><a:t>Slide " + std::to_string(i) + "</a:t></p:sld>");
    }
    return zip.bytes();
}

// Each route leaves its signature in the record: the page count, the picture
// flag and whether recognition ran. Recognition and classification are fakes
// here; their quality is not the dispatch's business.
TEST(Dispatch, EachExtensionTakesItsRoute) {
    test::TempDir dir;
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"seen"}); });
    FakeImageClassification classification([](int) { return std::vector<ClassificationObservation>{}; });
    struct Row {
        const char* name;
        std::string bytes;
        int pages;
        bool isImage, usedOCR;
        std::string textStart;
    } rows[] = {
        {"Report.PDF", test::pdfOf({{612, 792, "A text layer long enough to be left as it stands.", {}}}), 1,
         false, false, "A text layer"},
        {"scan.pdf", test::pdfOf(test::blankPages(2)), 2, false, true, "\n\n\nseen"},
        {"letter.docx", docx("Dear reader"), 0, false, false, "Dear reader"},
        {"deck.pptx", pptxOfSlides(3), 3, false, false, "Slide 1"},
        {"Review.key", keynoteOfSlides(2), 2, false, false, "Quarterly review"},
        {"Letter.pages", keynoteOfSlides(0), 0, false, false, "Quarterly review"},
        {"icon.svg", kSvg, 0, true, false, "Icon"},
        {"spinner.json", kLottieJSON, 0, true, false, "Spinning Logo"},
        {"empty.lottie", test::ZipWriter().deflated("manifest.json", "{}").bytes(), 0, true, false, ""},
        {"photo.JPG", test::encodeImage(Bitmap(16, 16), test::ImageFormat::Jpeg), 0, true, true, "seen"},
        {"settings.json", R"({"theme": "dark"})", 0, false, false, R"({"theme")"},
        {"notes.md", "# Notes\nplain words", 0, false, false, "# Notes"},
        {"Makefile", "all:\n\tcc main.c", 0, false, false, "all:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The limit of 5 is above the two blank pages of scan.pdf, so it cuts nothing short in
        // this table.
        Extraction result = Extractor::extract(dir.write(row.name, row.bytes), 5);
        EXPECT_EQ(result.pages, row.pages);
        EXPECT_EQ(result.isImage, row.isImage);
        EXPECT_EQ(result.usedOCR, row.usedOCR);
        // Compares only the opening of the text, cut to the expected length. An empty textStart
        // matches whatever was read, so the empty.lottie row rests on its page count and flags.
        EXPECT_EQ(result.text.substr(0, row.textStart.size()), row.textStart);
    }
}

TEST(Dispatch, MaxOCRPagesReachesThePdfReader) {
    test::TempDir dir;
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"seen"}); });
    auto pdf = dir.write("scan.pdf", test::pdfOf(test::blankPages(3)));
    EXPECT_FALSE(Extractor::extract(pdf, 0).usedOCR);
    // The counter runs on over both extractions. Zero here shows that a limit of 0 keeps
    // recognition from being called at all; 2 after the next call shows that the third blank page
    // was left alone.
    EXPECT_EQ(recognition.calls(), 0);
    EXPECT_TRUE(Extractor::extract(pdf, 2).usedOCR);
    EXPECT_EQ(recognition.calls(), 2);
}

// Extractions on several threads at once: each thread gets engines of its
// own, and every result is what it would be alone.
TEST(Dispatch, ExtractionsRunInParallel) {
    test::TempDir dir;
    FakeTextRecognition recognition([](int, const Bitmap& bitmap) {
        // The photo is 16 pixels wide and a rendered page is not, so the answer names the picture
        // it was given. A bitmap that reached the wrong extraction would change that extraction's
        // text.
        return test::linesOf({bitmap.width == 16 ? "photo" : "page"});
    });
    FakeImageClassification classification([](int) { return std::vector<ClassificationObservation>{}; });
    auto pdf = dir.write("scan.pdf", test::pdfOf(test::blankPages(3)));
    auto photo = dir.write("photo.png", test::encodeImage(Bitmap(16, 16), test::ImageFormat::Png));
    constexpr int kThreads = 4, kRounds = 5;
    // One slot per thread: each thread writes only its own, so the counts need no lock, and they
    // are read after the joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                if (Extractor::extract(pdf, 2).text != "\n\n\n\npage\npage\n") ++wrong[t];
                if (Extractor::extract(photo, 2).text != "photo") ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    // Each round recognises two PDF pages, by the limit of 2, and one photo: 4 threads x 5 rounds
    // x 3 = 60 calls.
    EXPECT_EQ(recognition.calls(), kThreads * kRounds * 3);
}

// The dispatch does not repeat the container test: a ".numbers" file of
// plain text goes to the iWork reader, which makes nothing of it.
TEST(Dispatch, AnIWorkDocumentTheReaderCannotReadIsEmpty) {
    test::TempDir dir;
    EXPECT_EQ(Extractor::extract(dir.write("Budget.numbers", "just text, not a zip"), 5), Extraction());
    // A real zip this time, but without an Index entry, so there is no archive to take text from.
    auto empty = dir.write("Empty.key", test::ZipWriter().stored("Metadata/Properties.plist", "<plist/>").bytes());
    EXPECT_EQ(Extractor::extract(empty, 5), Extraction());
}

TEST(Dispatch, UnsupportedFilesGiveTheEmptyExtraction) {
    test::TempDir dir;
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"never"}); });
    // Two extensions that are not supported, a bare name that is not a known one, and a name
    // ending in a dot. The content is readable text, so only the name can be the reason for the
    // empty result.
    for (const char* name : {"archive.zip", "notes", "movie.mp4", "README."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Extractor::extract(dir.write(name, "some bytes of text"), 5), Extraction());
    }
    // The extension is a supported one here; a file that does not exist gives the same empty
    // record instead of an exception.
    EXPECT_EQ(Extractor::extract(dir.path() / "missing.txt", 5), Extraction());
    EXPECT_EQ(recognition.calls(), 0);
}

}  // namespace
}  // namespace quarn
