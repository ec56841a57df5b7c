/*
 * Checks which icon fileIcon picks for a path by giving each themed icon its own flat colour and
 * reading the pixel at the centre. A scoped object installs a small theme on disk and puts the
 * previous theme settings back afterwards. QIcon's theme settings are shared by the whole process,
 * so each test keeps that object alive while it asks for icons.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>

#include "QuarnApp/Thumbnails/FileIcon.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// An icon theme of one-colour squares in a temporary folder, in use while
// the object lives.
class ScopedIconTheme {
public:
    // The current search paths and name are saved in the initialiser list, before the body
    // replaces them. An empty list of icons still installs a valid theme that simply has no
    // pictures.
    explicit ScopedIconTheme(const std::vector<std::pair<std::string, QColor>>& icons)
        : savedPaths_(QIcon::themeSearchPaths()), savedName_(QIcon::themeName()) {
        folder_.write("quarn-test/index.theme",
                      "[Icon Theme]\nName=Quarn test\nDirectories=32x32\n\n[32x32]\nSize=32\nType=Fixed\n");
        std::filesystem::create_directories(folder_.path() / "quarn-test/32x32");
        for (const auto& [name, colour] : icons) {
            QImage square(32, 32, QImage::Format_ARGB32);
            square.fill(colour);
            EXPECT_TRUE(square.save(QString::fromStdString((folder_.path() / "quarn-test/32x32" / (name + ".png")).string())));
        }
        QIcon::setThemeSearchPaths({QString::fromStdString(folder_.path().string())});
        QIcon::setThemeName(QStringLiteral("quarn-test"));
    }
    ~ScopedIconTheme() {
        QIcon::setThemeSearchPaths(savedPaths_);
        QIcon::setThemeName(savedName_);
    }

private:
    // The destructor's body runs before members are destroyed, so Qt is pointed back at the old
    // paths before this folder object goes.
    test::TempDir folder_;
    QStringList savedPaths_;
    QString savedName_;
};

QColor centreOf(const QIcon& icon) { return icon.pixmap(32, 32).toImage().pixelColor(16, 16); }

TEST(FileIcon, AsksTheThemeForTheTypeThenItsGenericIconElseDrawsADocument) {
    // Sampled before the test theme is installed, as the colour to expect for types the theme has
    // no icon for.
    const QColor document = centreOf(documentPicture());
    EXPECT_EQ(document, QColor(Qt::white));
    const ScopedIconTheme theme({{"image-png", Qt::red}, {"text-x-generic", Qt::green}});
    test::TempDir files;
    const auto fifo = files.path() / "waiting.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        QString path;
        QColor colour;
    };
    // The CSV has no icon of its own in this theme and falls back to the generic text one, green;
    // the movie has neither, so it gets the drawn document.
    const Row rows[] = {
        {"/p/photo.png", Qt::red},
        {"/p/PHOTO.PNG", Qt::red},
        // By name only: neither a FIFO nor a missing file is opened.
        {QString::fromStdString(fifo.string()), Qt::red},
        {"/nonexistent/table.csv", Qt::green},
        {"/p/movie.mp4", document},
        {"/p/no-extension", document},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const QIcon icon = fileIcon(row.path);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(centreOf(icon), row.colour);
    }
}

TEST(FileIcon, WithoutAThemeEveryFileGetsTheDocumentPicture) {
    const ScopedIconTheme theme({});
    for (const char* path : {"/p/photo.png", "/p/notes.txt", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(centreOf(fileIcon(path)), QColor(Qt::white));
    }
}

}  // namespace
}  // namespace quarn
