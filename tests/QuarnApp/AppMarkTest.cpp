/*
 * Exercises where the application's pictures come from and how they are drawn, by comparing
 * rendered pixels. The resource folder, the icon theme and the window icon are process-wide
 * settings, so the fixture points them at temporary directories and puts defaults back after each
 * test. Most tests arrange these sources first, then fetch an icon or render a view into an image
 * and measure its opaque area or colours. The views are checked for size, colour and centring as
 * well.
 */
#include "QuarnApp/AppMark.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "Onboarding/StageImages.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

// An SVG that fills its whole square with one colour.
const char* const kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#2060c0"/></svg>)";

const char* const kRedSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#c00000"/></svg>)";

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawWindowBackground is left out of the flags, so pixels the widget does not paint stay
    // transparent and opaqueBox measures the drawing alone.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The box around the pixels that are at least half opaque.
QRect opaqueBox(const QImage& image) {
    // A null rectangle united with another gives the other, so the first hit sets the box and
    // later ones extend it: hits at (2, 3) and (5, 4) give x 2, y 3, width 4, height 2. With no
    // hit the box stays empty.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 128) box |= QRect(x, y, 1, 1);
    return box;
}

// The ratio of 1.0 pins the result to at most 32 by 32 real pixels on any screen. A pixmap icon is
// not enlarged, so the 16-pixel window icon comes back as 16 by 16.
QImage pixels(const QIcon& icon) { return icon.pixmap(QSize(32, 32), 1.0).toImage(); }

class AppMarkTest : public testing::Test {
protected:
    // These three settings outlive the fixture, so leaving one changed would alter the pictures
    // seen by the next test in the process.
    void TearDown() override {
        AppMark::setResourceFolder(compiled_);
        QIcon::setThemeName(QString());
        QApplication::setWindowIcon(QIcon());
    }

    // A resource folder with the given files; an empty one takes both away.
    void useResources(const std::vector<std::pair<std::string, std::string>>& files) {
        // The directory lives as long as the test, so files from an earlier call stay beside the
        // new ones.
        for (const auto& [name, bytes] : files) resources_.write(name, bytes);
        AppMark::setResourceFolder(QString::fromStdString(resources_.path().string()));
    }

    // An icon theme of its own (a unique name: Qt keeps what it found per theme)
    // whose "system-search" is a filled square.
    void useThemeSymbol() {
        // Static, because each test gets a new fixture but the theme names must differ across the
        // whole process: quarn-test-1, quarn-test-2 and so on.
        static int count = 0;
        const std::string name = "quarn-test-" + std::to_string(++count);
        // The scalable range from 1 to 1024 lets the one SVG answer a request for any size used
        // here.
        theme_.write(name + "/index.theme", "[Icon Theme]\nName=" + name +
                                                "\nDirectories=scalable\n\n[scalable]\nSize=64\nMinSize=1\n"
                                                "MaxSize=1024\nType=Scalable\n");
        theme_.write(name + "/scalable/system-search.svg", kSquare);
        // This replaces the whole list of search paths, so a theme installed on the machine cannot
        // supply the symbol instead.
        QIcon::setThemeSearchPaths({QString::fromStdString(theme_.path().string())});
        QIcon::setThemeName(QString::fromStdString(name));
    }

    // Read while the fixture is constructed, before a test body can change the folder, so TearDown
    // has the right value to restore.
    const QString compiled_ = AppMark::resourceFolder();
    test::TempDir resources_;
    test::TempDir theme_;
};

TEST_F(AppMarkTest, TheCompiledResourcesGiveBothPictures) {
    for (const QIcon& picture : {AppMark::glyph(), AppMark::icon()}) {
        ASSERT_FALSE(picture.isNull());
        // An icon can be non-null and still draw nothing, so the rendered pixels are checked too.
        EXPECT_FALSE(opaqueBox(pixels(picture)).isEmpty());
    }
}

// Each row switches the three sources on or off and names the winner. The glyph takes its
// resource, then the theme symbol, then nothing; the icon takes its resource, then the window
// icon, then the symbol. With a window icon but no symbol the glyph is therefore null.
TEST_F(AppMarkTest, FallsBackWithoutEachResourceAndNeverGivesTheGlyphTheApplicationIcon) {
    QPixmap windowPixmap(16, 16);
    windowPixmap.fill(Qt::green);
    const QIcon windowIcon(windowPixmap);
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool themeSymbol;
        bool windowIcon;
        const char* glyph;  // "resource", "symbol" or "none"
        const char* icon;   // "resource", "window", "symbol" or "none"
    };
    // The text breaks off inside a tag, so the file exists but cannot be parsed. Such a file must
    // count as absent and let the next source in.
    const std::string damaged = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=";
    const std::vector<Row> rows{
        {"nothing at all", {}, false, false, "none", "none"},
        {"only the symbol", {}, true, false, "symbol", "symbol"},
        {"a window icon, no symbol", {}, false, true, "none", "window"},
        {"a window icon and the symbol", {}, true, true, "symbol", "window"},
        {"only the glyph", {{"menubar.svg", kRedSquare}}, true, true, "resource", "window"},
        {"only the icon", {{"icon.svg", kRedSquare}}, true, true, "symbol", "resource"},
        {"damaged resources", {{"menubar.svg", damaged}, {"icon.svg", "not svg"}}, true, false, "symbol", "symbol"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row keeps the files of one row from satisfying the next.
        test::TempDir folder;
        for (const auto& [name, bytes] : row.files) folder.write(name, bytes);
        AppMark::setResourceFolder(QString::fromStdString(folder.path().string()));
        // Clears the theme of the previous row first, since a row without the symbol sets none of
        // its own.
        QIcon::setThemeName(QString());
        if (row.themeSymbol) useThemeSymbol();
        QApplication::setWindowIcon(row.windowIcon ? windowIcon : QIcon());

        const QIcon symbol = QIcon::fromTheme(QStringLiteral("system-search"));
        // Tells the source by exact image comparison. The window icon is green and the symbol
        // blue, so the red square matches neither and is called a resource by elimination. The
        // symbol is compared only when the theme has one.
        const auto kindOf = [&](const QIcon& picture) -> std::string {
            if (picture.isNull()) return "none";
            const QImage image = pixels(picture);
            if (image == pixels(windowIcon)) return "window";
            if (!symbol.isNull() && image == pixels(symbol)) return "symbol";
            return "resource";
        };
        EXPECT_EQ(kindOf(AppMark::glyph()), row.glyph);
        EXPECT_EQ(kindOf(AppMark::icon()), row.icon);
    }
}

TEST_F(AppMarkTest, ReadsTheResourceAgainOnEveryCall) {
    QFile compiled(compiled_ + QStringLiteral("/menubar.svg"));
    ASSERT_TRUE(compiled.open(QIODevice::ReadOnly));
    // The copy starts with the compiled bytes, so the first picture is the real glyph, read from a
    // file that can then be overwritten.
    useResources({{"menubar.svg", compiled.readAll().toStdString()}});
    const QImage before = pixels(AppMark::glyph());
    // The folder is not set again, so only a new read of the file can make the second picture
    // differ.
    resources_.write("menubar.svg", kSquare);
    const QImage after = pixels(AppMark::glyph());
    EXPECT_NE(before, after);
    // The square fills its SVG, so at 32 pixels it covers the whole image.
    EXPECT_EQ(opaqueBox(after), QRect(0, 0, 32, 32));
}

TEST_F(AppMarkTest, ViewsAreExactlyTheirSizeWhateverTheResourceAndLayout) {
    // The picture is 15 times as wide as it is high, so a view that took its proportions from the
    // resource would not stay square.
    useResources({{"menubar.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="20"/>)"}});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* glyph = new AppMark::Glyph(40);
    auto* icon = new AppMark::Icon(40);
    // The layout makes the window the parent of both views, which then deletes them. The stretch
    // factor offers each far more than 40 pixels of the 300 by 400 window.
    layout->addWidget(glyph, 1);
    layout->addWidget(icon, 1);
    window.resize(300, 400);
    // Showing the window activates the layout; before that the views have not been given their
    // final geometry.
    window.show();
    EXPECT_EQ(glyph->size(), QSize(40, 40));
    EXPECT_EQ(icon->size(), QSize(40, 40));
    EXPECT_EQ(glyph->sizeHint().isValid() ? glyph->minimumSize() : QSize(40, 40), QSize(40, 40));
}

TEST_F(AppMarkTest, TheGlyphViewDrawsInItsForegroundColourAndTheIconInItsOwn) {
    AppMark::Glyph glyph(40);
    QPalette palette = glyph.palette();
    palette.setColor(glyph.foregroundRole(), QColor(200, 0, 0));
    glyph.setPalette(palette);
    const QImage drawn = render(glyph);
    ASSERT_FALSE(opaqueBox(drawn).isEmpty());
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor colour = QColor::fromRgba(drawn.pixel(x, y));
            // Edge pixels are partly transparent and stored premultiplied, so their colour can be
            // off by rounding. Only fully opaque ones can be compared exactly.
            if (colour.alpha() == 255) {
                ASSERT_EQ(colour.rgb(), QColor(200, 0, 0).rgb()) << x << "," << y;
            }
        }

    useResources({{"icon.svg", kSquare}});
    AppMark::Icon icon(40);
    icon.setPalette(palette);
    // The icon was given the same red palette, yet the centre pixel must keep the blue of the SVG.
    EXPECT_EQ(QColor(render(icon).pixel(20, 20)).rgb(), QColor(0x20, 0x60, 0xc0).rgb());
}

// On a tray of any colour the glyph stands out, whatever colour it is drawn
// in: its ring contrasts where its ink does not. Over D-Bus it is named by
// the theme's symbolic icon, with its pixmaps behind.
TEST_F(AppMarkTest, TheTrayIconStandsOutOnBlackAndOnWhiteInAnyInk) {
    // The greys matter as much as the extremes: a dark ink is lost on black, while the middle grey
    // is far from neither ground.
    for (const QColor& ink : {QColor(Qt::black), QColor(Qt::white), QColor(0x30, 0x30, 0x30), QColor(0x80, 0x80, 0x80)}) {
        const QIcon icon = AppMark::trayIcon(ink, {18, 36});
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.name(), QString::fromLatin1(AppMark::kTraySymbolName));
        EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{18, 18}, {36, 36}}));
        for (const QColor& ground : {QColor(Qt::black), QColor(Qt::white)}) {
            // The icon holds pixmaps of 18 and 36 only, so 22 by 22 and the oblong 25 by 32 also
            // cover painting at sizes it does not have.
            for (const QSize size : {QSize(18, 18), QSize(22, 22), QSize(25, 32), QSize(36, 36)}) {
                SCOPED_TRACE(ink.name().toStdString() + " on " + ground.name().toStdString() + " at " +
                             std::to_string(size.width()) + "x" + std::to_string(size.height()));
                QImage drawn(size, QImage::Format_RGB32);
                drawn.fill(ground);
                QPainter painter(&drawn);
                icon.paint(&painter, drawn.rect());
                // Painting must be finished before the image is read.
                painter.end();
                EXPECT_GE(test::contrastingShare(drawn, ground.rgb()), 0.08);
            }
            // The pixmaps a host is sent stand out as well.
            QImage sent(36, 36, QImage::Format_RGB32);
            sent.fill(ground);
            QPainter painter(&sent);
            painter.drawPixmap(0, 0, icon.pixmap(QSize(36, 36), 1.0));
            painter.end();
            EXPECT_GE(test::contrastingShare(sent, ground.rgb()), 0.08);
        }
    }
    // Without the resource the result is a null icon; the theme name alone does not make one.
    useResources({});
    EXPECT_TRUE(AppMark::trayIcon(Qt::black, {18}).isNull());
}

TEST_F(AppMarkTest, WithoutResourcesTheViewsDrawTheSymbolAtTheirShareOfTheSide) {
    useResources({});
    useThemeSymbol();
    struct Row {
        const char* name;
        std::unique_ptr<QWidget> view;
        int side;
    };
    // Filled with push_back because a row owns its view through a unique_ptr and so can only be
    // moved, which an initializer list does not allow.
    std::vector<Row> rows;
    // The expected side is the share of the view's side: 0.85 of 40 is 34, 0.8 of 40 is 32 and
    // 0.85 of 100 is 85.
    rows.push_back({"glyph, 0.85", std::make_unique<AppMark::Glyph>(40), 34});
    rows.push_back({"icon, 0.8", std::make_unique<AppMark::Icon>(40), 32});
    rows.push_back({"glyph of 100", std::make_unique<AppMark::Glyph>(100), 85});
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QRect box = opaqueBox(render(*row.view));
        EXPECT_EQ(box.size(), QSize(row.side, row.side));
        // Centred, to the pixel an odd margin allows.
        EXPECT_LE(std::abs(2 * box.x() + box.width() - row.view->width()), 1);
        // The glyph of 100 leaves a margin of 15, split 7 and 8: y = 7 gives 14 + 85 - 100 = -1
        // and y = 8 gives 1, so either is accepted.
        EXPECT_LE(std::abs(2 * box.y() + box.height() - row.view->height()), 1);
    }
    // Without the symbol as well, there is nothing to draw.
    QIcon::setThemeName(QString());
    AppMark::Glyph glyph(40);
    EXPECT_TRUE(opaqueBox(render(glyph)).isEmpty());
}

}  // namespace
}  // namespace quarn
