/*
 * Builds FileFacts for many paths and compares the kind, pixel dimensions, size and modification
 * time it reports. The first test writes ordinary and awkward files into a temporary folder, runs
 * one table over them, and watches the process's peak memory so that decoding a huge picture would
 * show. It pins the process-wide default locale while it runs, because the constructor takes only
 * a path. The second test calls the static formatting functions directly, with the locale passed
 * in.
 */
#include "QuarnApp/Thumbnails/FileFacts.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QLocale>
#include <filesystem>
#include <fstream>

#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Stands in the size and time fields when the fact is not available, so the table can test
// presence without knowing the exact text.
const QString kDash = QStringLiteral("\u2014");

// On Linux ru_maxrss is a high-water mark in KiB. It does not fall when memory is freed, so a
// difference between two calls also reveals a buffer that was released in between.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(FileFacts, DescribesAFileFromItsMetadataAndAPicturesHeader) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::TempDir folder;
    const auto png = folder.write("photo.png", test::encodeImage(test::bitmapOfText("A", 640, 480), test::ImageFormat::Png));
    const auto text = folder.write("notes.txt", "plain words\n");
    // With no extension to go by, the kind has to come from the leading %PDF-1.4.
    const auto unnamed = folder.write("blob", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n");
    // Qt's SVG reader would parse the whole drawing to tell a size.
    const std::string drawing = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'/>";
    const auto svg = folder.write("drawing.svg", drawing);
    // The same SVG bytes under a .png name: the kind follows the name, while the dimensions stay
    // empty because there is no PNG header to read.
    const auto svgAsPng = folder.write("drawing.png", drawing);
    fs::create_directories(folder.path() / "album");
    const auto bomb = folder.write("bomb.png", test::pngDeclaring(100'000, 100'000));
    const auto fifo = folder.path() / "camera.jpg";
    // Opening a FIFO for reading blocks until a writer appears, so code that opened this one would
    // hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = folder.path() / "zero.png";
    // The link's target yields zeros without end; reading it to the end would not finish.
    fs::create_symlink("/dev/zero", zero);
    // A 2 GB log that holds no data: nothing may read it.
    const auto log = folder.path() / "huge.log";
    { std::ofstream(log).put('\n'); }
    // Extending the file leaves a hole instead of writing data. The shift is done in uintmax_t
    // because 2 << 30 does not fit in a 32-bit int.
    fs::resize_file(log, std::uintmax_t{2} << 30);
    // Names that are not UTF-8 showed "—" for size and time.
    const auto latin1 = folder.write("nar\xe9whal.txt", "tusks\n");
    fs::create_directories(folder.path() / "bad\xff\xfe");
    const auto inBadFolder = folder.write("bad\xff\xfe/photo.png",
                                          test::encodeImage(test::bitmapOfText("B", 320, 200), test::ImageFormat::Png));

    // hasSize and hasTime say whether a real value is expected in place of the dash. A folder, for
    // example, has a time but no size, and a missing file has neither.
    struct Row {
        const char* name;
        fs::path path;
        QString kind;
        std::optional<QString> dimensions;
        bool hasSize;
        bool hasTime;
    };
    const Row rows[] = {
        {"a picture", png, "PNG image", "640 \u00d7 480", true, true},
        {"a drawing", svg, "SVG image", std::nullopt, true, true},
        {"a drawing named like a picture", svgAsPng, "PNG image", std::nullopt, true, true},
        {"a text file", text, "plain text document", std::nullopt, true, true},
        {"a file told by its first bytes", unnamed, "PDF document", std::nullopt, true, true},
        {"a folder", folder.path() / "album", "folder", std::nullopt, false, true},
        {"a picture that declares 10^10 pixels", bomb, "PNG image", "100000 \u00d7 100000", true, true},
        {"a FIFO named like a picture", fifo, "JPEG image", std::nullopt, false, true},
        {"a link to /dev/zero named like a picture", zero, "PNG image", std::nullopt, false, true},
        {"a sparse 2 GB log", log, "application log", std::nullopt, true, true},
        {"a name that is not UTF-8", latin1, "plain text document", std::nullopt, true, true},
        {"a picture in a folder whose name is not UTF-8", inBadFolder, "PNG image", "320 \u00d7 200", true, true},
        {"a missing file", folder.path() / "gone.md", "MD", std::nullopt, false, false},
        {"a missing file without extension", folder.path() / "gone", "", std::nullopt, false, false},
    };
    // Taken after the fixtures are written, since encoding the pictures raises the peak as well.
    const long before = peakResidentKiB();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FileFacts facts(row.path);
        EXPECT_EQ(facts.kind.toStdString(), row.kind.toStdString());
        EXPECT_EQ(facts.dimensions, row.dimensions);
        EXPECT_EQ(facts.size != kDash, row.hasSize) << facts.size.toStdString();
        EXPECT_EQ(facts.modified != kDash, row.hasTime) << facts.modified.toStdString();
    }
    // The pixel bomb's header was read, never its pixels.
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
    // 2 << 30 is 2,147,483,648 bytes, which is 2.1 in units of 10^9; binary units would give 2.0.
    EXPECT_EQ(FileFacts(log).size, "2.1 GB");
    QLocale::setDefault(saved);
}

TEST(FileFacts, WritesSizesInDecimalUnitsAndTimesAsMediumDateShortTime) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(FileFacts::byteCount(640, english), "640 bytes");
    // 1500 / 1000 is 1.5, where dividing by 1024 would give 1.46.
    EXPECT_EQ(FileFacts::byteCount(1500, english), "1.5 kB");
    EXPECT_EQ(FileFacts::byteCount(2'000'000, english), "2.0 MB");

    const QDateTime time(QDate(2026, 12, 16), QTime(8, 5));
    EXPECT_EQ(FileFacts::mediumDateShortTime(time, english), "Dec 16, 2026, 8:05 AM");
    EXPECT_EQ(FileFacts::mediumDateShortTime(time, QLocale(QLocale::German, QLocale::Germany)),
              "16. Dez. 2026, 08:05");
}

}  // namespace
}  // namespace quarn
