/*
 * Checks what the preview shows for a search result: which rows appear, where they stand and
 * whether they are really painted. Each test hands a SearchResult to PreviewContent, together with
 * a ThumbnailCache over a fake generator, and reads back the facts and the layout. The rendering
 * test also waits for the thumbnail, which arrives later through the event loop, then paints the
 * widget into an image and samples its pixels. Real files are written to a temporary folder where
 * the size and the picture's dimensions have to come from disk.
 */
#include "QuarnApp/PreviewPanel/PreviewContent.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "QuarnApp/Thumbnails/FileThumbnail.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
#include "desktop/FailureImage.hpp"
#include "desktop/FakeThumbnailGenerator.hpp"
#include "support/ImageFixtures.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using Fact = PreviewContent::Fact;

SearchResult resultAt(const std::filesystem::path& path) {
    return SearchResult(7, path.string(), path.filename().string(), 1, "", "keyword");
}

QImage renderedContent(PreviewContent& content) {
    // The height is taken for the same width, so the image ends exactly where the layout does.
    content.resize(280, content.heightForWidth(280));
    QImage image(content.size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels the widget leaves unpainted keep alpha 0, which the round corner check relies on.
    image.fill(Qt::transparent);
    // Without DrawWindowBackground in the flags, Qt adds no background of its own behind what the
    // widget paints.
    content.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Whether any pixel of `rect` differs clearly from the plate's colour at the
// rect's left edge.
bool holdsInk(const QImage& image, const QRect& rect) {
    // The reference colour is the top pixel of the rect's last column, so it stands for the plate
    // only while no text reaches that corner.
    const QColor plate = image.pixelColor(rect.left() + rect.width() - 1, rect.top());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up: a grey 30 levels away gives exactly 90
            // and is not ink, 31 levels away gives 93 and is.
            if (std::abs(c.red() - plate.red()) + std::abs(c.green() - plate.green()) +
                    std::abs(c.blue() - plate.blue()) > 90) {
                return true;
            }
        }
    }
    return false;
}

class PreviewContentTest : public ::testing::Test {
protected:
    test::TempDir folder;
    // Declared before the cache, whose initialiser uses it; members are initialised in the order
    // of their declaration.
    std::shared_ptr<test::FakeThumbnailGenerator> generator = std::make_shared<test::FakeThumbnailGenerator>();
    ThumbnailCache cache{generator, [] { return 1.0; }};
};

TEST_F(PreviewContentTest, ShowsOnlyTheRowsThatSaySomething) {
    const auto png = folder.write("photo.png", test::encodeImage(test::bitmapOfText("A", 640, 480), test::ImageFormat::Png));
    const auto text = folder.write("notes.txt", "plain words\n");
    const auto missing = folder.path() / "gone.md";

    struct Row {
        const char* name;
        SearchResult result;
        std::optional<QString> title;
        std::vector<QString> labels;
    };
    SearchResult image = resultAt(png);
    image.title = "photo.png";  // the name once
    image.docType = "photo";
    SearchResult notes = resultAt(text);
    notes.title = "Meeting notes";
    // Neither "other" nor an empty type earns a "Detected" row, so both files below end at
    // "Modified".
    notes.docType = "other";
    SearchResult gone = resultAt(missing);
    gone.docType = "";
    const Row rows[] = {
        {"a picture", image, std::nullopt, {"Kind", "Size", "On disk", "Modified", "Detected"}},
        {"a text file", notes, "Meeting notes", {"Kind", "On disk", "Modified"}},
        {"a missing file", gone, std::nullopt, {"Kind", "On disk", "Modified"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PreviewContent::shownTitle(row.result), row.title);
        PreviewContent content(row.result, 280, cache);
        // The facts come from the result and from what the content read about the file. Labels are
        // compared as one list, so their order counts too.
        const std::vector<Fact> facts = PreviewContent::facts(row.result, content.fileFacts());
        std::vector<QString> labels;
        for (const Fact& fact : facts) labels.push_back(fact.label);
        EXPECT_EQ(labels, row.labels);
        EXPECT_EQ(content.layout().factRows.size(), facts.size());
        EXPECT_EQ(content.layout().title.has_value(), row.title.has_value());
        EXPECT_FALSE(content.layout().caption.has_value());  // empty caption
    }

    PreviewContent picture(image, 280, cache);
    const std::vector<Fact> pictureFacts = PreviewContent::facts(image, picture.fileFacts());
    // The fixed indexes 1 and 4 hold because the loop above has checked the order of the labels.
    EXPECT_EQ(pictureFacts[1], (Fact{"Size", "640 \u00d7 480"}));
    EXPECT_EQ(pictureFacts[4], (Fact{"Detected", "photo"}));

    PreviewContent absent(gone, 280, cache);
    const std::vector<Fact> absentFacts = PreviewContent::facts(gone, absent.fileFacts());
    // "Kind" comes from the file name alone and so survives a missing file; size and date need the
    // disk and become a dash.
    EXPECT_EQ(absentFacts[0], (Fact{"Kind", "MD"}));
    EXPECT_EQ(absentFacts[1], (Fact{"On disk", "\u2014"}));
    EXPECT_EQ(absentFacts[2], (Fact{"Modified", "\u2014"}));
}

TEST_F(PreviewContentTest, RendersTheSquareTheNameAndALabelPerFact) {
    test::ScopedEnvironment render("QUARN_RENDER", "1");
    const auto png = folder.write("photo.png", test::encodeImage(test::bitmapOfText("A", 640, 480), test::ImageFormat::Png));
    SearchResult result = resultAt(png);
    result.caption = "A sunny beach with two boats and a lighthouse far away on the hill.";
    result.docType = "photo";
    PreviewContent content(result, 280, cache);
    // The blue pixel test below needs the finished thumbnail. The two minutes are only an upper
    // limit for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return content.thumbnail().thumbnail().has_value(); }, 120'000));

    const PreviewContent::Layout& layout = content.layout();
    // The square fills the width between two insets: 18 + 244 + 18 = 280.
    EXPECT_EQ(layout.thumbnail, QRectF(18, 18, 244, 244));
    EXPECT_EQ(content.thumbnail().geometry(), QRect(18, 18, 244, 244));
    const QImage image = renderedContent(content);
    EXPECT_EQ(image.width(), 280);
    EXPECT_EQ(image.height(), content.heightForWidth(280));
    // The fake's picture is blue; the plate is not.
    EXPECT_GT(image.pixelColor(140, 140).blue(), 150);
    EXPECT_TRUE(holdsInk(image, layout.name.toAlignedRect()));
    ASSERT_TRUE(layout.caption);
    EXPECT_TRUE(holdsInk(image, layout.caption->toAlignedRect()));
    ASSERT_EQ(layout.factRows.size(), 5U);
    for (const QRectF& row : layout.factRows) {
        SCOPED_TRACE(row.top());
        // Each row is narrowed to its label column, so a painted value cannot stand in for a
        // missing label.
        EXPECT_TRUE(holdsInk(image, QRectF(row.left(), row.top(), PreviewContent::labelWidth, row.height()).toAlignedRect()));
    }
    // Past the last row there is only the plate and the bottom inset.
    EXPECT_NEAR(layout.height, layout.factRows.back().bottom() + 14, 0.01);
    // The render plate is opaque enough at the centre of the stack.
    const QPoint centre(140, static_cast<int>(layout.divider.top()) + 2);
    EXPECT_GE(image.pixelColor(centre).alpha(), 242);
    // The corners are cut round.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    test::keepImageIfFailed(image, "preview");
}

TEST_F(PreviewContentTest, KeepsEachTextWithinItsLines) {
    SearchResult result = resultAt(folder.path() / "x.txt");
    // Long runs without a space: the line limits must hold even where there is no word break to
    // wrap at.
    result.name = std::string(400, 'n');
    result.title = std::string(400, 't');
    result.caption = std::string(20000, 'c');
    PreviewContent content(result, 280, cache);
    const PreviewContent::Layout& layout = content.layout();
    ASSERT_TRUE(layout.title && layout.caption);
    // 2, 2 and 4 lines at most, whatever the length.
    EXPECT_NEAR(layout.caption->height() / layout.title->height(), 2.0, 0.01);
    EXPECT_LT(layout.height, 600);
}

}  // namespace
}  // namespace quarn
