/*
 * Checks what Extractor yields for raster pictures: the recognised text, its character count, the
 * scene labels and the flags on the result. The fakes for recognition and classification are
 * constructed before the call and not passed to Extractor, so a fake takes effect by existing and
 * has to stay in scope until the call returns. Each one answers through a lambda and records what
 * it was asked, which the tests read back afterwards. A test that builds neither fake reaches the
 * real engine. Pictures are drawn, encoded and written to a temporary directory while the test
 * runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QuarnKit/Extract/Extractor.hpp"
#include "support/Eventually.hpp"
#include "support/FakeImageAnalysis.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PeakHeap.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::BitmapSize;
using test::FakeImageClassification;
using test::FakeTextRecognition;
using test::ImageFormat;

using test::noLabels;

// The one end-to-end recognition of a raster image (the real engine).
TEST(ImageReader, RecognisesTextInARealPicture) {
    test::TempDir dir;
    auto png = dir.write("receipt.png",
                         test::encodeImage(test::bitmapOfText("Coffee 3.20\nTotal 12.50", 900, 300), ImageFormat::Png));
    Extraction result = Extractor::image(png);
    EXPECT_NE(result.text.find("Total"), std::string::npos) << result.text;
    // The two lines hold 23 characters. The bound is loose because a real engine may misread a
    // few, and only the word "Total" has to come out exactly.
    EXPECT_GE(result.ocrChars, 10);
    EXPECT_TRUE(result.usedOCR);
    EXPECT_TRUE(result.isImage);
    EXPECT_EQ(result.pages, 0);
    EXPECT_TRUE(result.sceneLabels.empty());  // no classifier model ships
    EXPECT_TRUE(result.imageOnlyPages.empty());
}

TEST(ImageReader, DecodesEveryRasterFormatForRecognition) {
    struct Row {
        const char* name;
        ImageFormat format;
    } rows[] = {{"shot.png", ImageFormat::Png},  {"photo.jpg", ImageFormat::Jpeg}, {"scan.tiff", ImageFormat::Tiff},
                {"pic.webp", ImageFormat::WebP}, {"anim.gif", ImageFormat::Gif},   {"old.bmp", ImageFormat::Bmp}};
    test::TempDir dir;
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"words"}); });
    FakeImageClassification classification(noLabels);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto file = dir.write(row.name, test::encodeImage(test::bitmapOfText("x", 64, 32, 12), row.format));
        // The counter runs on across the rows, since one fake serves the whole loop, so each row
        // compares with the value just before its own call.
        int before = recognition.calls();
        Extraction result = Extractor::image(file);
        EXPECT_EQ(result.text, "words");
        EXPECT_EQ(recognition.calls(), before + 1);
        // The 64 x 32 bitmap must arrive at recognition in its own size, which shows that the file
        // was really decoded: the fake answers "words" whatever it is given.
        EXPECT_EQ(recognition.sizes().back(), (BitmapSize{64, 32}));
        EXPECT_EQ(recognition.languages().back(), Extractor::ocrLanguages());
    }
    // HEIF has its own encoder helper and so stands outside the table. The size seen by
    // recognition has its sides swapped, 64 x 32 becoming 32 x 64, so the turn happens before the
    // bitmap is handed over.
    auto heic = dir.write("phone.heic", test::encodeHeif(test::bitmapOfText("x", 64, 32, 12), 6));
    EXPECT_EQ(Extractor::image(heic).text, "words");
    EXPECT_EQ(recognition.sizes().back(), (BitmapSize{32, 64}));  // turned upright
}

// Two spaces, "Total 12.50" and a line feed: the text keeps them all, the
// count takes the 11 characters between.
TEST(ImageReader, CountsRecognisedCharactersAfterTrimming) {
    test::TempDir dir;
    auto png = dir.write("a.png", test::encodeImage(Bitmap(8, 8), ImageFormat::Png));
    // The second, empty line is what produces the line feed at the end of the expected text,
    // because lines are joined with one.
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"  Total 12.50", ""}); });
    FakeImageClassification classification(noLabels);
    Extraction result = Extractor::image(png);
    EXPECT_EQ(result.text, "  Total 12.50\n");
    EXPECT_EQ(result.ocrChars, 11);
}

TEST(ImageReader, JoinsBestCandidatesAndSkipsObservationsWithout) {
    test::TempDir dir;
    auto png = dir.write("a.png", test::encodeImage(Bitmap(8, 8), ImageFormat::Png));
    // Three observations go in and two lines come out. The first has two candidates, of which only
    // the leading one counts. The second has none and leaves no blank line behind.
    FakeTextRecognition recognition([](int, const Bitmap&) {
        return std::vector<TextObservation>{{{"first", "alternative"}}, {}, {{"second"}}};
    });
    EXPECT_EQ(Extractor::ocrText(png), "first\nsecond");
}

TEST(ImageReader, RanksLabelsByConfidence) {
    test::TempDir dir;
    auto png = dir.write("a.png", test::encodeImage(Bitmap(8, 8), ImageFormat::Png));
    // Ten labels, given out of order. With the minimum 0.15 "too_faint" drops out at 0.1 and nine
    // remain. The limit of 8 then cuts the weakest of those, "edge".
    FakeImageClassification classification([](int) {
        return std::vector<ClassificationObservation>{
            {"too_faint", 0.1F}, {"beach", 0.5F}, {"sea_shore", 0.9F}, {"sand", 0.5F}, {"edge", 0.15F},
            {"a", 0.4F},         {"b", 0.39F},    {"c", 0.38F},        {"d", 0.37F},  {"e", 0.36F}};
    });
    auto labels = Extractor::sceneLabels(png, 0.15F, 8);
    // Highest first; beach and sand tie and keep their order; the ninth and
    // the one below 0.15 are gone; underscores become spaces.
    EXPECT_EQ(labels, (std::vector<std::string>{"sea shore", "beach", "sand", "a", "b", "c", "d", "e"}));
    // "edge" sits exactly on the minimum and is kept once the limit allows nine, so the bound is
    // inclusive. Its absence above is due to the limit alone.
    EXPECT_EQ(Extractor::sceneLabels(png, 0.15F, 20).back(), "edge");
    // For a picture given as a file, the classifier is handed the path itself.
    EXPECT_EQ(classification.paths().front(), png);
}

TEST(ImageReader, SceneLabelsOfAnEmptyBitmapMakeNoRequest) {
    FakeImageClassification classification([](int) { return std::vector<ClassificationObservation>{{"x", 1}}; });
    EXPECT_TRUE(Extractor::sceneLabels(Bitmap(), 0.15F, 8).empty());
    EXPECT_EQ(classification.calls(), 0);
    // One pixel is enough for a request. The empty answer above therefore comes from the bitmap
    // having no pixels, not from a fake that was out of reach.
    EXPECT_EQ(Extractor::sceneLabels(Bitmap(1, 1), 0.15F, 8), std::vector<std::string>{"x"});
}

TEST(ImageReader, FailuresLeaveTheFlagsAndTheOtherHalf) {
    test::TempDir dir;
    // The signature is that of a PNG but no valid chunk follows, so the failure comes from
    // decoding and not from an unknown format.
    auto damaged = dir.write("damaged.png", "\x89PNG\r\n\x1a\nnot really");
    auto bomb = dir.write("bomb.png", test::pngDeclaring(60000, 60000));
    auto fine = dir.write("fine.png", test::encodeImage(Bitmap(8, 8), ImageFormat::Png));
    // The last field counts calls to recognition. It is 0 where no bitmap could be decoded and 1
    // where the recogniser was reached, even if it then threw. The labels are still expected in
    // the first three rows, because the fake classifier answers without a decoded picture.
    struct Row {
        const char* name;
        std::filesystem::path file;
        bool recognitionThrows, classificationThrows;
        std::string text;
        std::vector<std::string> labels;
        int recognitions;
    } rows[] = {
        {"undecodable file", damaged, false, false, "", {"label"}, 0},
        {"decompression bomb", bomb, false, false, "", {"label"}, 0},
        {"missing file", dir.path() / "gone.png", false, false, "", {"label"}, 0},
        {"recognition fails", fine, true, false, "", {"label"}, 1},
        {"classification fails", fine, false, true, "text", {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both fakes are built anew for each row, so the call count starts at zero and the
        // captured row is the current one.
        FakeTextRecognition recognition([&](int, const Bitmap&) {
            if (row.recognitionThrows) throw TextRecognitionError("fake: failed");
            return test::linesOf({"text"});
        });
        FakeImageClassification classification([&](int) {
            if (row.classificationThrows) throw ImageClassificationError("fake: failed");
            return std::vector<ClassificationObservation>{{"label", 0.9F}};
        });
        Extraction result = Extractor::image(row.file);
        EXPECT_EQ(result.text, row.text);
        EXPECT_EQ(result.sceneLabels, row.labels);
        // The two flags hold in every row, whether or not text was found: they tell how the file
        // was handled, not whether that succeeded.
        EXPECT_TRUE(result.usedOCR);
        EXPECT_TRUE(result.isImage);
        EXPECT_EQ(recognition.calls(), row.recognitions);
    }
}

// A PNG of a few hundred bytes that declares 12000 x 12000 pixels must not
// make the decoder take the 432 MB of its rows (libpng allocates every row
// before it finds the data missing).
TEST(ImageReader, ADecompressionBombAllocatesLittle) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the sanitizer's allocation hooks";
#else
    test::TempDir dir;
    auto bomb = dir.write("bomb.png", test::pngDeclaring(12000, 12000));
    FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({"never"}); });
    FakeImageClassification classification(noLabels);
    // Declared outside the lambda so that the text can be checked once the measurement is over.
    Extraction result;
    long long peak = test::peakHeapDuring([&] { result = Extractor::image(bomb); });
    // 4 MiB is about a hundredth of the 432 MB that the declared rows would take, which leaves
    // room for ordinary allocations without hiding a single full decode.
    EXPECT_LT(peak, 4LL << 20);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(recognition.calls(), 0);
#endif
}

// Recognition waits until classification has started: the reader would hang
// here (and fail after test::kPatience) if it ran the two one after the other.
TEST(ImageReader, RecognitionAndClassificationOverlap) {
    test::TempDir dir;
    auto png = dir.write("a.png", test::encodeImage(Bitmap(8, 8), ImageFormat::Png));
    // These three are declared ahead of the fakes that capture them by reference, so they are
    // destroyed after them.
    std::mutex mutex;
    std::condition_variable changed;
    bool classifying = false;
    FakeImageClassification classification([&](int) {
        std::lock_guard lock(mutex);
        classifying = true;
        changed.notify_all();
        return std::vector<ClassificationObservation>{{"cat", 0.8F}};
    });
    bool overlapped = false;
    FakeTextRecognition recognition([&](int, const Bitmap&) {
        std::unique_lock lock(mutex);
        // The predicate covers a classification that started before this wait: its notification
        // has passed by then, but the flag is still set. If the wait times out it returns false
        // and the recogniser answers anyway, so the test fails at the expectation and does not
        // hang for good.
        overlapped = changed.wait_for(lock, test::kPatience, [&] { return classifying; });
        return test::linesOf({"meow"});
    });
    Extraction result = Extractor::image(png);
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(result.text, "meow");
    EXPECT_EQ(result.sceneLabels, std::vector<std::string>{"cat"});
}

}  // namespace
}  // namespace quarn
