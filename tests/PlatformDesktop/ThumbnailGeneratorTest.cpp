/*
 * Checks a thumbnail generator from the outside: a test writes a file into a temporary home, asks
 * for a thumbnail of a given side, and judges the answer by its size and by how dark chosen areas
 * are, or expects no image. The first fixture points the generator at a shared cache below that
 * home, which its own tests leave unfilled, so their images come from the files themselves. The
 * derived fixture fills that cache with squares of one colour, and the colour of an answer then
 * tells which entry was taken.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <fcntl.h>
#include <future>
#include <map>
#include <utility>
#include <vector>
#include <unistd.h>

#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "support/Eventually.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::ImageFormat;

// A 300 x 200 picture: white, with black text at its top left.
Bitmap landscape() { return test::bitmapOfText("Hi", 300, 200, 60); }

std::string encoded(ImageFormat format) { return test::encodeImage(landscape(), format); }

// The share of dark pixels in `area` of `image`.
double darkShare(const QImage& image, QRect area) {
    // QRect's bottom() and right() are the last row and column inside it, so the inclusive loops
    // visit exactly the pixels counted by the divisor: 38 x 38 gives 1,444. The area must lie
    // inside the image and must not be empty, since that would divide zero by zero.
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) ++dark;
        }
    }
    return static_cast<double>(dark) / (area.width() * area.height());
}

class ThumbnailGeneratorTest : public ::testing::Test {
protected:
    std::filesystem::path cacheRoot() const { return home.path() / "cache" / "thumbnails"; }

    test::TempDir home;
    // Built from cacheRoot(), which reads home, so home has to stay declared above it: members are
    // initialised in order of declaration.
    LinuxThumbnailGenerator generator{SharedThumbnails(cacheRoot())};
};

TEST_F(ThumbnailGeneratorTest, RendersEachKindItCanReadWithinTheSquare) {
    struct Row {
        const char* name;
        std::string bytes;
        int side;
        QSize size;
    };
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
        "<rect x='0' y='0' width='100' height='100' fill='black'/></svg>";
    // The side bounds both dimensions and fractions are dropped: 300 x 200 at 76 gets a height of
    // 76 * 200 / 300 = 50.67, so 50. The PDF pages are taller than wide, so there the height takes
    // the full side.
    const Row rows[] = {
        {"photo.png", encoded(ImageFormat::Png), 76, {76, 50}},
        {"photo.jpg", encoded(ImageFormat::Jpeg), 76, {76, 50}},
        {"photo.webp", encoded(ImageFormat::WebP), 76, {76, 50}},
        {"photo.tiff", encoded(ImageFormat::Tiff), 76, {76, 50}},
        {"photo.gif", encoded(ImageFormat::Gif), 76, {76, 50}},
        {"photo.heic", test::encodeHeif(landscape()), 76, {76, 50}},
        // Never enlarged past the picture's own size.
        {"small.png", encoded(ImageFormat::Png), 488, {300, 200}},
        {"letter.pdf", test::pdfOf({{.text = "Page one"}}), 76, {58, 76}},
        {"many.pdf", test::pdfOf(test::blankPages(2000)), 488, {377, 488}},
        {"drawing.svg", svg, 76, {76, 38}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto image = generator.thumbnail(home.write(row.name, row.bytes), row.side);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), row.size);
    }
    // The drawing's black left half stays on the left.
    const auto drawing = generator.thumbnail(home.path() / "drawing.svg", 76);
    ASSERT_TRUE(drawing);
    // At 76 x 38 the black square covers x 0 to 37 and the blank part x 38 to 75. The slack of a
    // tenth leaves room for blended pixels where they meet.
    EXPECT_GT(darkShare(*drawing, {0, 0, 38, 38}), 0.9);
    EXPECT_LT(darkShare(*drawing, {38, 0, 38, 38}), 0.1);
}

// The self-check's thumbnail check failed on a healthy index whose first
// result was a text file: text documents are drawn as a page with their
// first lines, as file managers draw them.
TEST_F(ThumbnailGeneratorTest, DrawsTextMarkdownAndSourceFilesAsAPageOfTheirFirstLines) {
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + " of words and more words\tthen a tab\n";
    // The last row has a byte in its name and two in its text that are not valid UTF-8, and must
    // give a page like the others.
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"notes.txt", lines},
        {"README.md", "# Title\n\n" + lines},
        {"main.cpp", "int main() {\n    return 0;\n}\n" + lines},
        {"nar\xe9whal.txt", "bytes that are not UTF-8: \xff\xfe\n" + lines},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto page = generator.thumbnail(home.write(row.name, row.bytes), 152);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->height(), 152);
        // 152 / 1.4142 is about 107.5, so a width of 107 or 108 passes.
        EXPECT_NEAR(page->width(), 152 / 1.4142, 1) << "a sheet of A4's proportions";
        // White paper with lines of text at the top; the margins stay white.
        EXPECT_GT(qGray(page->pixel(page->width() / 2, 3)), 240);
        // For a page 107 wide this is an area of 53 x 40 pixels. One percent, about 21 dark
        // pixels, shows that there is text, and the ceiling of 60 percent fails a solid block.
        const double inked = darkShare(*page, {10, 10, page->width() / 2, 40});
        EXPECT_GT(inked, 0.01);
        EXPECT_LT(inked, 0.6);
    }
    const auto empty = generator.thumbnail(home.write("empty.txt", ""), 76);
    ASSERT_TRUE(empty.has_value()) << "an empty page";
    // A sheet 76 high is about 54 wide, so this area, x 8 to 37 and y 8 to 67, lies within it. An
    // empty file must leave no ink at all, yet still give a page.
    EXPECT_EQ(darkShare(*empty, {8, 8, 30, 60}), 0);
}

// Pictures, PDF and SVG files go to the renderer (a helper process in the
// application); text pages are drawn here, and the shared cache is read here.
TEST_F(ThumbnailGeneratorTest, RendersNativelyParsedKindsThroughItsRendererOnly) {
    std::vector<std::pair<std::filesystem::path, int>> asked;
    // The lambda refers to `asked`, which is declared first and so outlives the generator. Its 3 x
    // 5 answer is not what a 300 x 200 picture gives at 76, so that size below shows that the
    // renderer's image is handed on unchanged.
    const LinuxThumbnailGenerator routed(SharedThumbnails(cacheRoot()), [&](const std::filesystem::path& path, int side) {
        asked.emplace_back(path, side);
        return std::optional<QImage>(QImage(3, 5, QImage::Format_RGBA8888));
    });
    // The HEIC row holds plain text and must still reach the renderer, so the choice of route does
    // not wait for the bytes to prove a valid picture.
    const struct {
        const char* name;
        std::string bytes;
        bool rendered;
    } rows[] = {
        {"photo.png", encoded(ImageFormat::Png), true},
        {"scan.heic", "not really a picture", true},
        {"page.pdf", test::pdfOf({{.text = "harbour"}}), true},
        {"drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", true},
        {"notes.txt", "harbour lights\n", false},
        {"archive.zip", "PK", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so that the count below covers this row alone: one request leads
        // to exactly one rendering.
        asked.clear();
        const std::filesystem::path path = home.write(row.name, row.bytes);
        const auto image = routed.thumbnail(path, 76);
        if (row.rendered) {
            ASSERT_EQ(asked.size(), 1U);
            EXPECT_EQ(asked[0], std::make_pair(path, 76));
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(image->size(), QSize(3, 5));
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
}

TEST_F(ThumbnailGeneratorTest, TurnsAJpegUprightByItsExifOrientation) {
    // Orientation 6: the stored picture is shown turned a quarter clockwise,
    // so the text at its top left appears at the top right.
    const auto path = home.write("turned.jpg", test::withExifOrientation(encoded(ImageFormat::Jpeg), 6));
    const auto image = generator.thumbnail(path, 76);
    ASSERT_TRUE(image);
    // The upright picture is 200 x 300, which fits 76 as 50 x 76; without the turn it would be 76
    // x 50.
    ASSERT_EQ(image->size(), QSize(50, 76));
    // The size cannot tell a clockwise turn from the opposite one, so the place of the text
    // decides. The quarters compared are 25 x 38 pixels, and the floor of 0.02 keeps the
    // comparison from being made between nearly blank areas.
    const double topRight = darkShare(*image, {25, 0, 25, 38});
    EXPECT_GT(topRight, 0.02);
    EXPECT_LT(darkShare(*image, {0, 0, 25, 38}), topRight / 4);
    EXPECT_LT(darkShare(*image, {25, 38, 25, 38}), topRight / 4);
}

TEST_F(ThumbnailGeneratorTest, GivesNothingForWhatItCannotOrMustNotRead) {
    const std::string png = encoded(ImageFormat::Png);
    const std::string jpeg = encoded(ImageFormat::Jpeg);
    const std::string pdf = test::pdfOf({{.text = "Page one"}});
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Some cut files keep a good start, so that reading begins before the data runs out: 60 bytes
    // of a PNG hold the 8-byte signature and the whole 25-byte header chunk. The MP4 gives nothing
    // because the cache has no entry for it.
    const Row rows[] = {
        {"movie.mp4", std::string(4096, 'v')},
        {"damaged.png", png.substr(0, 60)},
        {"damaged.jpg", jpeg.substr(0, 100)},
        {"damaged.pdf", pdf.substr(0, pdf.size() / 2) + "garbage"},
        {"damaged.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect"},
        {"damaged.heic", std::string(1000, 'h')},
        {"text.png", "this is not a picture"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(generator.thumbnail(home.write(row.name, row.bytes), 76), std::nullopt);
    }
    // A readable picture, so that the refusal of side 0 below is due to the side alone.
    const auto picture = home.write("real.png", png);
    EXPECT_EQ(generator.thumbnail(home.path() / "missing.png", 76), std::nullopt);
    EXPECT_EQ(generator.thumbnail(picture, 0), std::nullopt);
}

TEST_F(ThumbnailGeneratorTest, RefusesAPictureThatDeclaresTooManyPixelsWithoutDecodingIt) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // 10,001 x 10,000 is 100,010,000 pixels, just over 100 million; the other pair makes 10
    // billion. The widths are map keys and also name the files, so they must differ.
    for (const auto& [width, height] : std::map<unsigned, unsigned>{{100'000, 100'000}, {10'001, 10'000}}) {
        SCOPED_TRACE(width);
        const auto path = home.write("bomb-" + std::to_string(width) + ".png", test::pngDeclaring(width, height));
        EXPECT_EQ(generator.thumbnail(path, 488), std::nullopt);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Decoding the smaller of them would take 400 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);
}

TEST_F(ThumbnailGeneratorTest, OpensOnlyRegularFilesAndNeverBlocks) {
    const auto picture = home.write("real.png", encoded(ImageFormat::Png));
    const auto fifo = home.path() / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", home.path() / "zero.png");
    std::filesystem::create_symlink(picture, home.path() / "link.png");
    std::filesystem::create_directory(home.path() / "folder.png");

    // The names all end as a picture's would, so what they stand for must decide. Opening a FIFO
    // with no writer can block, and /dev/zero has no end.
    for (const char* name : {"fifo.png", "zero.png", "link.png", "folder.png"}) {
        SCOPED_TRACE(name);
        // On its own thread, a blocked open shows as a timeout instead of hanging the test here. A
        // future from std::async waits for its task when it is destroyed, so the task must be
        // released before FAIL returns.
        auto answer = std::async(std::launch::async, [&] { return generator.thumbnail(home.path() / name, 76); });
        if (answer.wait_for(test::kPatience) != std::future_status::ready) {
            // Lets a reader blocked on the FIFO go before failing.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            FAIL() << "blocked";
        }
        EXPECT_EQ(answer.get(), std::nullopt);
    }
    // By its real path the same picture works, so link.png was refused for being a link.
    EXPECT_TRUE(generator.thumbnail(picture, 76));
}

TEST_F(ThumbnailGeneratorTest, AHugePdfGivesItsFirstPageAndADrawingFetchesNothing) {
    // 100,000 pages: only the first is parsed and drawn (timing_Thumbnails
    // gives the time this takes).
    const auto many = home.write("many.pdf", test::pdfOf(test::blankPages(100'000)));
    const auto page = generator.thumbnail(many, 76);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height(), 76);

    // A drawing that names a black picture beside it, by path and by URL:
    // the picture is never read into the drawing.
    QImage black(50, 50, QImage::Format_RGB32);
    black.fill(Qt::black);
    const auto picture = home.path() / "black.png";
    ASSERT_TRUE(black.save(QString::fromStdString(picture.string())));
    // The black picture would be stretched over the whole white drawing, so loading it through any
    // of these references would turn the thumbnail dark.
    for (const std::string& reference : {picture.string(), "file://" + picture.string(), std::string("black.png"),
                                         std::string("http://127.0.0.1:9/black.png")}) {
        SCOPED_TRACE(reference);
        const std::string svg =
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='100' "
            "height='100'><rect width='100' height='100' fill='white'/><image width='100' height='100' "
            "xlink:href='" + reference + "' href='" + reference + "'/></svg>";
        const auto drawing = generator.thumbnail(home.write("external.svg", svg), 76);
        // Refusing the drawing altogether is accepted too.
        if (drawing) {
            EXPECT_LT(darkShare(*drawing, drawing->rect()), 0.01);
        }
    }
}

TEST_F(ThumbnailGeneratorTest, RefusesFilesPastTheirKindsByteLimit) {
    // A PDF of more than 64 MiB and an SVG of 8,000,000 bytes, both valid.
    std::string pdf = test::pdfOf({{.text = "Page one"}});
    // In a PDF, % starts a comment, so the padding keeps the document valid. The old size, the %,
    // the filler and the newline add up to 64 MiB plus 2 bytes.
    pdf += "%" + std::string((std::size_t{64} << 20) - pdf.size(), 'x') + "\n";
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><!--";
    // The 9 is the length of the closing "--></svg>".
    svg += std::string(8'000'000 - svg.size() - 9, ' ') + "--></svg>";
    ASSERT_EQ(svg.size(), 8'000'000U);
    EXPECT_EQ(generator.thumbnail(home.write("large.pdf", pdf), 76), std::nullopt);
    EXPECT_EQ(generator.thumbnail(home.write("large.svg", svg), 76), std::nullopt);
    // Takes one space out of the padding. The 7,999,999 bytes left are drawn, so the limit already
    // refuses a file of exactly 8,000,000.
    svg.erase(svg.size() - 20, 1);
    EXPECT_TRUE(generator.thumbnail(home.write("fits.svg", svg), 76));
}

// The desktop's shared cache, written as a file manager writes it.
class SharedThumbnailCacheTest : public ThumbnailGeneratorTest {
protected:
    // In seconds. file() gives it to each file and entry() records it unless told otherwise; the
    // two must agree for an entry to be taken.
    static constexpr std::int64_t kModified = 1'700'000'000;

    std::filesystem::path file(const std::string& name, const std::string& bytes) const {
        const auto path = home.write(name, bytes);
        // Access time first, then modification time. This has to follow the write, which sets the
        // current time.
        const timespec times[2] = {{kModified, 0}, {kModified, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
    static QByteArray uriOf(const std::filesystem::path& path) {
        // Escapes spaces alone, so a path with other characters that need escaping must not be
        // passed here.
        return "file://" + QByteArray::fromStdString(path.string()).replace(" ", "%20");
    }
    // Writes a `side` square of `colour` for `uri` into `folder`.
    void entry(const std::string& folder, const QByteArray& uri, int side, QColor colour,
               std::int64_t modified = kModified, const QByteArray& named = {}) const {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(colour);
        image.setText("Thumb::URI", QString::fromUtf8(uri));
        image.setText("Thumb::MTime", QString::number(modified));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        // `named` files the image under another URI's hash while the image itself still records
        // `uri`, which makes an entry that contradicts its own name.
        write(folder, named.isEmpty() ? uri : named, png.toStdString());
    }
    void write(const std::string& folder, const QByteArray& uri, const std::string& bytes) const {
        // The hash covers the whole URI, so a single character escaped differently leads to
        // another file.
        const QByteArray name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
        home.write(std::filesystem::path("cache/thumbnails") / folder / name.toStdString(), bytes);
    }
    // Every file under the cache, with its size and modification time.
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> cacheListing() const {
        std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> listing;
        for (const auto& item : std::filesystem::recursive_directory_iterator(cacheRoot())) {
            // Folders count as size 0 but keep their time, which changes when an entry in them is
            // added or removed.
            listing[item.path().string()] = {item.is_regular_file() ? item.file_size() : 0, item.last_write_time()};
        }
        return listing;
    }
    static bool isColour(const std::optional<QImage>& image, QColor colour) {
        // The centre pixel is enough for squares of one colour, which scaling does not alter. No
        // image counts as a mismatch, so after a true result the optional may be dereferenced.
        return image && image->pixelColor(image->width() / 2, image->height() / 2) == colour;
    }
};

TEST_F(SharedThumbnailCacheTest, TakesOnlyValidEntriesOfALargeEnoughSize) {
    // Colours stand for sizes: red 128, green 256, blue 512. An MP4 cannot be rendered here, so an
    // image for one must come from the cache, and no image means that its entry was turned down.
    const auto video = file("My Video.mp4", std::string(4096, 'v'));
    const auto photo = file("photo.png", encoded(ImageFormat::Png));
    const auto stale = file("stale.mp4", "v");
    const auto other = file("other.mp4", "v");
    const auto small = file("small.mp4", "v");
    const auto failed = file("failed.mp4", "v");
    const auto bomb = file("bomb.mp4", "v");
    entry("normal", uriOf(video), 128, Qt::red);
    entry("large", uriOf(video), 256, Qt::green);
    entry("x-large", uriOf(video), 512, Qt::blue);
    entry("normal", uriOf(photo), 128, Qt::red);
    entry("large", uriOf(photo), 256, Qt::green);
    // One second of difference is enough to make an entry stale.
    entry("large", uriOf(stale), 256, Qt::green, kModified - 1);
    entry("large", uriOf("/somewhere/else.mp4"), 256, Qt::green, kModified, uriOf(other));
    entry("normal", uriOf(small), 128, Qt::red);
    entry("fail/gnome-thumbnail-factory", uriOf(failed), 256, Qt::green);
    entry("fail", uriOf(failed), 256, Qt::green);
    write("large", uriOf(bomb), test::pngDeclaring(100'000, 100'000));
    const auto before = cacheListing();

    // The smallest entry at least as large as the side, scaled into it.
    auto image = generator.thumbnail(video, 152);
    ASSERT_TRUE(isColour(image, Qt::green));
    EXPECT_EQ(image->size(), QSize(152, 152));
    // An entry of exactly the asked side is large enough, while 300 passes over 256 and takes 512.
    EXPECT_TRUE(isColour(generator.thumbnail(video, 256), Qt::green));
    EXPECT_TRUE(isColour(generator.thumbnail(video, 300), Qt::blue));
    // None large enough: the largest, for a kind that cannot be rendered here...
    image = generator.thumbnail(video, 976);
    ASSERT_TRUE(isColour(image, Qt::blue));
    EXPECT_EQ(image->size(), QSize(512, 512));
    EXPECT_TRUE(isColour(generator.thumbnail(small, 488), Qt::red));
    // ... while a picture is rendered from the file itself.
    EXPECT_TRUE(isColour(generator.thumbnail(photo, 152), Qt::green));
    // Both entries of the photo, 128 and 256, are too small for 488. The white corner below shows
    // that the answer is the picture and not a coloured square.
    image = generator.thumbnail(photo, 488);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(300, 200));
    EXPECT_EQ(image->pixelColor(299, 199), QColor(Qt::white));

    for (const auto& path : {stale, other, failed, bomb}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(generator.thumbnail(path, 152), std::nullopt);
    }
    EXPECT_EQ(cacheListing(), before);
}

TEST_F(SharedThumbnailCacheTest, NamesAFileByItsUriAsTheFileManagersEscapeIt) {
    // Written by a file manager under the URI it makes: ";", "[" and "]"
    // escaped, and a name that is not UTF-8 by its own bytes.
    const struct {
        const char* name;
        const char* escaped;
    } cases[] = {
        {"a;b [1].mp4", "a%3Bb%20%5B1%5D.mp4"},
        {"\xff\xfe.mp4", "%FF%FE.mp4"},
        {"x!$&'()*+,=:@~.mp4", "x!$&'()*+,=:@~.mp4"},
        {"#?%.mp4", "%23%3F%25.mp4"},
    };
    for (const auto& [name, escaped] : cases) {
        SCOPED_TRACE(escaped);
        const auto video = file(name, "v");
        // The name is joined already escaped, so the expected URI does not rest on the code being
        // tested.
        const QByteArray uri = uriOf(video.parent_path()) + "/" + escaped;
        EXPECT_EQ(SharedThumbnails::fileURI(video), uri);
        entry("normal", uri, 128, Qt::red);
        EXPECT_TRUE(isColour(generator.thumbnail(video, 76), Qt::red));
    }
}

TEST_F(SharedThumbnailCacheTest, TheUsersCacheIsUnderXdgCacheHomeElseTheHomeFolder) {
    const auto video = file("video.mp4", "v");
    entry("normal", uriOf(video), 128, Qt::red);
    {
        test::ScopedEnvironment environment("XDG_CACHE_HOME", (home.path() / "cache").string());
        EXPECT_TRUE(isColour(LinuxThumbnailGenerator().thumbnail(video, 76), Qt::red));
    }
    test::ScopedEnvironment environment("XDG_CACHE_HOME", "relative/cache");
    environment.set("HOME", (home.path() / "elsewhere").string());
    // The relative value is ignored and the new home has no cache yet, so nothing is found. Once
    // the folder is moved to .cache there, the entry fits again, because the video's own path, and
    // so its URI and hash, stay the same.
    EXPECT_EQ(LinuxThumbnailGenerator().thumbnail(video, 76), std::nullopt);
    std::filesystem::create_directories(home.path() / "elsewhere");
    std::filesystem::rename(home.path() / "cache", home.path() / "elsewhere" / ".cache");
    EXPECT_TRUE(isColour(LinuxThumbnailGenerator().thumbnail(video, 76), Qt::red));
}

}  // namespace
}  // namespace quarn
