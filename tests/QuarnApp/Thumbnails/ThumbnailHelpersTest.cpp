// Thumbnails rendered behind the process boundary: the real helper renders
// as the renderers do in process and refuses hostile drawings; the
// fault-injecting helper crashes, hangs and swells by file name, and the next
// picture is rendered by a fresh helper while this process goes on.
#include "QuarnApp/Thumbnails/ThumbnailHelpers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "QuarnKit/Extract/ExtractionWire.hpp"
#include "support/HostileFiles.hpp"
#include "support/PdfFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

const std::filesystem::path kRealHelper = QUARN_BINARY_DIR "/bin/quarn-thumbnail";
const std::filesystem::path kFakeHelper = QUARN_BINARY_DIR "/tests/helpers/quarn_fake_extract";

ThumbnailHelpers::Options helperOptions(const std::filesystem::path& helper, std::chrono::seconds deadline) {
    ThumbnailHelpers::Options options;
    options.helper = helper;
    options.deadline = deadline;
    options.memoryBytes = std::uint64_t{768} << 20;
    return options;
}

const std::string kDrawing =
    "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
    "<rect x='0' y='0' width='100' height='100' fill='black'/></svg>";

class ThumbnailHelpersTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

TEST_F(ThumbnailHelpersTest, TheHelperRendersAsThisProcessDoesAndRefusesHostileDrawings) {
    // Long enough for a first start under the sanitizers on a loaded machine.
    ThumbnailHelpers helpers(helperOptions(kRealHelper, std::chrono::seconds(60)));
    struct Row {
        const char* name;
        std::string bytes;
        bool rendered;
    } rows[] = {
        {"drawing.svg", kDrawing, true},
        {"page.pdf", test::pdfOf({{.text = "harbour lights"}}), true},
        {"convolve.svg", test::hostileSvg(test::SvgShape::ConvolveOrder, 60), false},
        {"uses.svg", test::hostileSvg(test::SvgShape::UseChain, 2000), false},
        {"after.svg", kDrawing, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = dir_.write(row.name, row.bytes);
        const std::optional<QImage> image = helpers.render(path, 64);
        const std::optional<QImage> inProcess = LinuxThumbnailGenerator::renderContent(path, 64);
        ASSERT_EQ(image.has_value(), row.rendered);
        ASSERT_EQ(inProcess.has_value(), row.rendered);
        if (!row.rendered) continue;
        EXPECT_EQ(image->size(), inProcess->size());
        EXPECT_EQ(image->convertToFormat(QImage::Format_RGBA8888),
                  inProcess->convertToFormat(QImage::Format_RGBA8888));
    }
}

// Each fault ends the helper and gives no picture; the next file is rendered
// by a fresh helper.
TEST_F(ThumbnailHelpersTest, AFaultEndsTheHelperOnlyAndTheNextPictureIsRendered) {
    struct Row {
        const char* name;
        std::chrono::seconds deadline;
    } rows[] = {
        {"crash.svg", std::chrono::seconds(60)},
        {"abort.pdf", std::chrono::seconds(60)},
        {"hang.png", std::chrono::seconds(4)},
        {"swell.heic", std::chrono::seconds(60)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ThumbnailHelpers helpers(helperOptions(kFakeHelper, row.deadline));
        EXPECT_EQ(helpers.render(dir_.write(row.name, kDrawing), 64), std::nullopt);
        const std::optional<QImage> next = helpers.render(dir_.write("plain.svg", kDrawing), 64);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->size(), QSize(32, 64));  // the fake helper's picture
    }
}

TEST_F(ThumbnailHelpersTest, APictureLargerThanTheHelperMayReturnIsRenderedAtItsLargestSide) {
    ThumbnailHelpers helpers(helperOptions(kFakeHelper, std::chrono::seconds(60)));
    const std::optional<QImage> image = helpers.render(dir_.write("plain.svg", kDrawing), 10'000);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->height(), ExtractionWire::kMaxPictureSide);
}

TEST_F(ThumbnailHelpersTest, WithoutAHelperPicturesAreRenderedInProcess) {
    ThumbnailHelpers helpers(helperOptions("", std::chrono::seconds(60)));
    const std::optional<QImage> image = helpers.render(dir_.write("drawing.svg", kDrawing), 64);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(64, 32));
}

}  // namespace
}  // namespace quarn
