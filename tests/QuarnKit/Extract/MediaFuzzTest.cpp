// Damaged pictures, drawings and PDFs through the dispatch: random byte
// flips, overwritten runs and cuts of well-formed fixtures. The readers must
// neither crash nor trip the sanitizers, and each keeps the flags its kind
// always sets.
#include <gtest/gtest.h>

#include <random>

#include "QuarnKit/Extract/Extractor.hpp"
#include "support/FakeImageAnalysis.hpp"
#include "support/FontCaches.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

std::string damaged(std::string bytes, std::mt19937& rng) {
    switch (rng() % 3) {
        case 0:  // flip a few bytes
            for (int i = 0; i < 1 + static_cast<int>(rng() % 8); ++i) bytes[rng() % bytes.size()] ^= 1 << (rng() % 8);
            break;
        case 1: {  // overwrite a run with 0xFF, as a huge size field would read
            std::size_t at = rng() % bytes.size();
            for (std::size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = '\xFF';
            break;
        }
        default:  // cut
            bytes.resize(rng() % bytes.size());
    }
    return bytes;
}

TEST(MediaFuzz, DamagedPicturesAndPdfsNeverBreakAReader) {
    test::releaseFontCachesAtExit();  // drawings with text load fonts
    test::FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"text"}); });
    test::FakeImageClassification classification([](int) {
        return std::vector<ClassificationObservation>{{"thing", 0.5F}};
    });
    Bitmap picture = test::bitmapOfText("Ab", 48, 24, 14);
    struct Row {
        const char* name;
        std::string bytes;
        int mutations;
        bool isImage;
    } rows[] = {
        {"f.png", test::encodeImage(picture, test::ImageFormat::Png), 400, true},
        {"f.jpg", test::withExifOrientation(test::encodeImage(picture, test::ImageFormat::Jpeg), 6), 400, true},
        {"f.gif", test::encodeImage(picture, test::ImageFormat::Gif), 200, true},
        {"f.tiff", test::encodeImage(picture, test::ImageFormat::Tiff), 200, true},
        {"f.webp", test::encodeImage(picture, test::ImageFormat::WebP), 200, true},
        {"f.bmp", test::encodeImage(picture, test::ImageFormat::Bmp), 200, true},
        {"f.svg",
         R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20" viewBox="0 0 30 20"><title>T</title>)svg"
         R"svg(<g transform="scale(2)"><rect width="5" height="5"/><text x="1" y="9">Hi<tspan>!</tspan></text></g></svg>)svg",
         400, true},
        {"f.pdf", test::pdfOf({{200, 100, "", {}}, {200, 100, "A page of text", {}}}), 150, false},
    };
    test::TempDir dir;
    std::mt19937 rng(6);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < row.mutations; ++i) {
            Extraction result = Extractor::extract(dir.write(row.name, damaged(row.bytes, rng)), 2);
            ASSERT_EQ(result.isImage, row.isImage);
            ASSERT_LE(result.sceneLabels.size(), 8u);
        }
    }
}

}  // namespace
}  // namespace quarn
