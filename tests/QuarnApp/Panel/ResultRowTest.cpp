/*
 * Checks a result row in three ways: the texts it derives from a SearchResult, the rectangles it
 * computes for a width, and the pixels it paints into an off-screen image. Geometry and drawing
 * are tied together by looking for ink inside the computed rectangles. Painting a row also writes
 * to the process-wide RenderTrace, so the test that reads the trace resets it first. The subtitle
 * takes the longest path: Retriever cuts a snippet, the row tells the room, and fittedSubtitle
 * cuts folder and snippet to fit it.
 */
#include "QuarnApp/Panel/ResultRow.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>

#include "QuarnApp/Panel/BadgeStyle.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Thumbnails/FileThumbnail.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/SpacelessScripts.hpp"
#include "desktop/FailureImage.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

constexpr int kWidth = 660;

// The line break in the snippet makes each sample exercise the joining of lines. The badge text
// stays "Photo" whatever the kind, so a test that changes the kind changes the colour and the
// letter case but not the word.
SearchResult sample(std::int64_t fileID, ResultBadge::Kind kind = ResultBadge::Kind::photo) {
    SearchResult result(fileID, "/srv/files/report" + std::to_string(fileID) + ".pdf",
                        "report" + std::to_string(fileID) + ".pdf", 1, "quarterly\nnumbers", "keyword");
    result.badge = {"Photo", kind};
    return result;
}

QImage renderedRow(ResultRow& row, int width = kWidth) {
    // The row has no layout around it, so it must get its size here before it can be drawn.
    row.resize(width, ResultRow::rowHeight);
    QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The window background is left out, so pixels the row does not paint stay transparent and can
    // be told from ink.
    row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Pixels of `rect` that differ from the transparent background.
int inkIn(const QImage& image, const QRect& rect) {
    // Alpha up to 40 is taken for the faint rim of antialiasing and not counted. QRect's bottom
    // and right are the last pixels inside, hence the inclusive loops; the rectangle must lie
    // within the image.
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) ink += image.pixelColor(x, y).alpha() > 40;
    return ink;
}

// A missing title, an empty one and one equal to the file name all fall back to the name.
TEST(ResultRow, TitleIsTheTitleOnlyWhenItSaysSomethingElse) {
    struct Row {
        std::optional<std::string> title;
        const char* shown;
    };
    for (const Row& row : {Row{std::nullopt, "report1.pdf"}, Row{"", "report1.pdf"},
                           Row{"report1.pdf", "report1.pdf"}, Row{"Quarterly report", "Quarterly report"}}) {
        SCOPED_TRACE(row.shown);
        SearchResult result = sample(1);
        result.title = row.title;
        EXPECT_EQ(ResultRow::titleText(result), row.shown);
    }
}

TEST(ResultRow, SubtitleShowsTheHomeFolderOnlyAsALeadingFolder) {
    struct Row {
        const char* path;
        const char* snippet;
        const char* subtitle;
    };
    // The home folder is shortened only where it ends at a slash, so /home/anna keeps its path.
    // Runs of white space in the snippet become one space, and a snippet of nothing but white
    // space also drops the separator. A trailing slash on the path does not make its last part a
    // folder: "/home/ann/a/" gives "~".
    for (const Row& row : {
             Row{"/home/ann/Documents/report.pdf", "first line\nsecond line", "~/Documents  ·  first line second line"},
             Row{"/home/ann/report.pdf", "", "~"},
             Row{"/home/anna/notes/x.txt", "", "/home/anna/notes"},
             Row{"/mnt/backup/home/ann/x.txt", "", "/mnt/backup/home/ann"},
             Row{"/home/ann/a/", "  \t  ", "~"},
             Row{"/x.txt", " \tword\t ", "/  ·  word"},
             Row{"bare.txt", "", ""},
         }) {
        SCOPED_TRACE(row.path);
        SearchResult result(1, row.path, "x", 1, row.snippet, "keyword");
        EXPECT_EQ(ResultRow::subtitleText(result, "/home/ann"), row.subtitle);
        // The home folder may be given with or without its trailing slash.
        EXPECT_EQ(ResultRow::subtitleText(result, "/home/ann/"), row.subtitle);
    }
}

// The first code point of the character at `at` of `text`.
char32_t codePointAt(const QString& text, qsizetype at) {
    // Characters beyond U+FFFF take two units in a QString. A high surrogate at the very end has
    // no partner to read, so its own unit is returned.
    return text[at].isHighSurrogate() && at + 1 < text.size() ? QChar::surrogateToUcs4(text[at], text[at + 1])
                                                               : text[at].unicode();
}

// Whether every piece of `shown` between spaces (the marks of left-out text
// taken off) is a piece of `passage` that begins and ends where a word may be
// cut: at white space, or beside a character of a script written without
// spaces. "Hargr" of "Hargreaves," is not; "館で" of "図書館で本" is.
bool cutsNoWord(QString shown, const QString& passage) {
    // A mark stands where text was left out, so what lies on its two sides must be looked up as
    // separate pieces.
    shown.replace(QStringLiteral("\u2026"), QStringLiteral(" "));
    for (const QString& piece : shown.split(' ', Qt::SkipEmptyParts)) {
        bool whole = false;
        // The first place where a piece occurs may be inside a longer word, as "garden" in
        // "gardener", so the search goes on until one occurrence has a permitted cut at both ends.
        for (qsizetype at = passage.indexOf(piece); at >= 0 && !whole; at = passage.indexOf(piece, at + 1)) {
            const qsizetype end = at + piece.size();
            // The start and the end of the passage count as permitted cuts, which also keeps the
            // look at the neighbouring character inside the text.
            whole = (at == 0 || SpacelessScripts::mayCutBetween(codePointAt(passage, at - 1), codePointAt(passage, at))) &&
                    (end == passage.size() ||
                     SpacelessScripts::mayCutBetween(codePointAt(passage, end - 1), codePointAt(passage, end)));
        }
        if (!whole) {
            // The failure is reported here with the piece in question, since the caller would
            // learn no more than false.
            ADD_FAILURE() << "cut word: " << piece.toStdString();
            return false;
        }
    }
    return true;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// "…INVOICE 2026-0412 Hargr…ing, spring season": the subtitle was cut in the
// middle, the match with it; Japanese snippets showed "…会議メモ…" without the
// word that matched. Fitted in the row's room, with the fonts the panel draws
// with, the subtitle keeps the matched word in every script, cuts no word in
// two and gives way first in the folder.
TEST(ResultRow, SubtitleKeepsTheMatchedWordsInView) {
    // The filler ends in a space so that it can be repeated and joined to the matched word without
    // merging words. The Japanese and Chinese passages have no spaces at all, so there the cuts
    // depend on the script alone.
    const std::string filler =
        "the spring season brings the garden back with tulips and daffodils along the old stone wall while the "
        "orchard waits for warmer days and the first bees ";
    const std::string ja = "今日は会議メモを整理しました。来週の予定と旅行の計画について話し合い、予算の確認も行いました。";
    const std::string zh = "今天我们整理了会议记录，讨论了下周的安排和旅行计划，并且确认了预算。";
    const std::string outline =
        "sensor_01.cpp in weatherlog/src/sensors — weatherlog src sensors sensor 01 cpp\nnamespace weatherlog\n"
        "struct Reading\nfunction readHumidity — read humidity\nfunction readTemperature — read temperature";
    struct Row {
        const char* name;
        std::string path;
        std::string text;
        const char* term;
        const char* shown;  // the matched word as the passage writes it
        int width;
    };
    // A folder this deep takes much of the row, so folder and snippet compete for the room and the
    // folder has to give way.
    const std::string deep = "/home/ann/Documents/Accounts/Suppliers/Invoices/2026/spring/";
    for (const Row& row : {
             Row{"match at the start", deep + "a.txt", "Hargreaves " + filler + filler, "hargreaves", "Hargreaves", kWidth},
             Row{"match in the middle", deep + "b.txt", filler + filler + "Hargreaves " + filler + filler, "hargreaves",
                 "Hargreaves", kWidth},
             Row{"match at the end", deep + "c.txt", filler + filler + filler + "Hargreaves", "hargreaves", "Hargreaves",
                 kWidth},
             Row{"a name in a PDF", deep + "INVOICE-2026-0412.pdf",
                 "INVOICE 2026-0412 Date of issue 12 April 2026 Due within thirty days Billed to Margaret Hargreaves "
                 "14 Orchard Lane for the spring season of garden care",
                 "hargreaves", "Hargreaves", kWidth},
             Row{"narrow row, accented word", "/home/ann/Voyages/2026/" + std::string("plan.txt"),
                 filler + "book the train tickets to Besan\xC3\xA7on " + filler, "besancon", "Besan\u00e7on", 380},
             Row{"Japanese, match at the start", deep + "ja1.md", "図書館で本を借りる。" + repeated(ja, 4), "図書館", "図書館",
                 kWidth},
             Row{"Japanese, match in the middle", deep + "ja2.md", "# 旅行の計画\n" + repeated(ja, 2) + "市立図書館で調べた。" +
                                                                    repeated(ja, 2),
                 "図書館", "図書館", kWidth},
             Row{"Japanese, match at the end", deep + "ja3.md", "# 会議メモ\n" + repeated(ja, 4) + "最後に図書館へ。",
                 "図書館", "図書館", kWidth},
             Row{"Chinese, match at the start", deep + "zh1.txt", "图书馆明天开门。" + repeated(zh, 5), "图书馆", "图书馆",
                 kWidth},
             Row{"Chinese, match in the middle", deep + "zh2.txt", repeated(zh, 2) + "下午我们去了市图书馆。" + repeated(zh, 2),
                 "图书馆", "图书馆", kWidth},
             Row{"Chinese, match at the end, narrow row", deep + "zh3.txt", repeated(zh, 5) + "最后去了图书馆。", "图书馆",
                 "图书馆", 380},
             Row{"a code outline in code scope", "/home/ann/Projects/weatherlog/src/sensors/sensor_01.cpp", outline,
                 "humidity", "humidity", kWidth},
         }) {
        SCOPED_TRACE(row.name);
        // Two cuts follow each other: Retriever takes a passage around the term out of the whole
        // text, then fittedSubtitle shortens it to the room in pixels. The matched word has to
        // survive both.
        SearchResult result(1, row.path, "x.pdf", 1, Retriever::snippet(row.text, "", {row.term}, 160), "keyword");
        result.matchedTerms = {row.term};
        result.badge = {"Text", ResultBadge::Kind::text};
        ResultRow sized;
        sized.setResult(result, 0, false);
        // The room depends on the badge as well as on the width, so a row holding the same result
        // is asked for it.
        const qreal room = sized.geometryFor(row.width).subtitle.width();
        const QString fitted = ResultRow::fittedSubtitle(result, "/home/ann", room);
        SCOPED_TRACE(fitted.toStdString());
        // The width is measured in the 11 point size of the panel font that the subtitle is fitted
        // with; another font would make the comparison meaningless.
        EXPECT_LE(QFontMetricsF(panelFont(11)).horizontalAdvance(fitted), room);
        EXPECT_TRUE(fitted.contains(QString::fromUtf8(row.shown)));

        const qsizetype separator = fitted.indexOf(QStringLiteral("  ·  "));
        // Position 0 would mean a subtitle without a folder, and -1 one without a snippet; the
        // pieces taken below need both.
        ASSERT_GT(separator, 0);
        // The separator is five characters long, a dot with two spaces on each side. Line breaks
        // of the text became spaces in the subtitle, so the passage is changed in the same way
        // before pieces are looked up.
        EXPECT_TRUE(cutsNoWord(fitted.mid(separator + 5), QString::fromStdString(row.text).replace('\n', ' ')));
        // The folder keeps its beginning and its last folders, whole, or
        // gives way to "…" in a narrow row.
        const QString folder = fitted.left(separator);
        EXPECT_TRUE(folder.startsWith(QStringLiteral("~/")) || (row.width < kWidth && folder == "\u2026"))
            << folder.toStdString();
        const QStringList parts = QString::fromStdString(row.path).split('/');
        // Skipping two characters drops the "~/". For a folder that is just "…" an empty part
        // remains, which is found in the list because a path starting with a slash splits into an
        // empty first part.
        for (const QString& part : folder.mid(2).split('/')) {
            EXPECT_TRUE(part == QStringLiteral("\u2026") || parts.contains(part)) << part.toStdString();
        }
    }
}

TEST(ResultRow, SubtitleThatFitsIsShownWhole) {
    SearchResult result(1, "/home/ann/notes/a.txt", "a.txt", 1, "short note about tulips", "keyword");
    result.matchedTerms = {"tulips"};
    EXPECT_EQ(ResultRow::fittedSubtitle(result, "/home/ann", 600), ResultRow::subtitleText(result, "/home/ann"));
    // A file that is all of its snippet shows no mark of left-out text.
    result.snippet = Retriever::snippet("The quagmirelle hums.\n", "", {"quagmirelle"}, 160);
    EXPECT_EQ(ResultRow::fittedSubtitle(result, "/home/ann", 600), "~/notes  ·  The quagmirelle hums.");
    // Without a snippet the folder alone gives way.
    result.snippet.clear();
    // Two folder names of 30 letters cannot fit in 120 pixels. The middle is left out as one mark,
    // while the beginning and the last folder stay.
    result.path = "/home/ann/" + std::string(30, 'a') + "/" + std::string(30, 'b') + "/tulips/a.txt";
    const QString folder = ResultRow::fittedSubtitle(result, "/home/ann", 120);
    EXPECT_EQ(folder, QStringLiteral("~/\u2026/tulips"));
}

// The counts are those of the lists, two paths and two locales. The locales are given as fr, de
// and shown sorted, so the tooltip does not depend on their order in the result.
TEST(ResultRow, PillsAndBadgeHaveTheirTextsAndTooltips) {
    SearchResult result = sample(1, ResultBadge::Kind::photo);
    result.duplicatePaths = {"/a/report1.pdf", "/b/report1.pdf"};
    result.otherLocales = {"fr", "de"};
    EXPECT_EQ(ResultRow::copiesText(result), "+2");
    EXPECT_EQ(ResultRow::copiesToolTip(result), "2 more copies elsewhere");
    EXPECT_EQ(ResultRow::languagesText(result), "+2 languages");
    EXPECT_EQ(ResultRow::languagesToolTip(result), "also translated into de, fr");
    EXPECT_EQ(ResultRow::badgeText({"Photo", ResultBadge::Kind::photo}), "PHOTO");
    // A code badge keeps its letter case because case is part of a name in code; the photo badge
    // is set in capitals.
    EXPECT_EQ(ResultRow::badgeText({"classMember", ResultBadge::Kind::code}), "classMember");

    ResultRow row;
    row.setResult(result, 0, false);
    row.resize(kWidth, ResultRow::rowHeight);
    const ResultRow::Geometry geometry = row.geometryFor(kWidth);
    // The pills are optional, and the lines below read them without a further check.
    ASSERT_TRUE(geometry.copiesPill && geometry.languagesPill);
    EXPECT_EQ(row.toolTipAt(geometry.copiesPill->center()), "2 more copies elsewhere");
    EXPECT_EQ(row.toolTipAt(geometry.languagesPill->center()), "also translated into de, fr");
    EXPECT_EQ(row.toolTipAt(geometry.badge.center()), QString::fromStdString(result.badge.explanation()));
    // A place without a tooltip gives an empty optional, not an empty text.
    EXPECT_FALSE(row.toolTipAt(geometry.thumbnail.center()));
}

TEST(ResultRow, BadgeColoursComeFromTheKind) {
    QPalette palette;
    struct Row {
        ResultBadge::Kind kind;
        QColor colour;
    };
    // Four kinds have fixed colours. Text and name take the secondary foreground of the palette,
    // so they change with the theme and are compared with the computed colour.
    for (const Row& row : {Row{ResultBadge::Kind::code, QColor::fromRgbF(0.22F, 0.74F, 0.97F)},
                           Row{ResultBadge::Kind::photo, QColor::fromRgbF(0.65F, 0.55F, 0.98F)},
                           Row{ResultBadge::Kind::scanned, QColor::fromRgbF(0.36F, 0.61F, 1.0F)},
                           Row{ResultBadge::Kind::meaning, QColor::fromRgbF(0.29F, 0.87F, 0.5F)},
                           Row{ResultBadge::Kind::text, foreground(palette, Foreground::secondary)},
                           Row{ResultBadge::Kind::name, foreground(palette, Foreground::secondary)}}) {
        SCOPED_TRACE(std::string(ResultBadge::rawValue(row.kind)));
        EXPECT_EQ(BadgeStyle::color(row.kind, palette), row.colour);
    }
}

TEST(ResultRow, GeometryKeepsThePiecesInTheirPlaces) {
    SearchResult result = sample(1);
    result.duplicatePaths = {"/a/x.pdf"};
    ResultRow row;
    row.setResult(result, 0, false);
    const ResultRow::Geometry geometry = row.geometryFor(kWidth);
    // The thumbnail is 38 high and starts at 11, which puts its middle at 30, the same line on
    // which title and subtitle are centred as a block below.
    EXPECT_EQ(geometry.thumbnail, QRectF(12, 11, 38, 38));
    // Left margin 12, thumbnail 38 and gap 13 put the text at 63; the badge ends at 660 - 12 =
    // 648.
    EXPECT_DOUBLE_EQ(geometry.title.left(), 12 + 38 + 13);
    EXPECT_DOUBLE_EQ(geometry.badge.right(), kWidth - 12);
    EXPECT_NEAR(geometry.copiesPill->right(), geometry.badge.left() - 13, 1e-9);
    // The title stops at least 8 short of the usual gap of 13 before the pill, and 1e-9 absorbs
    // floating-point error.
    EXPECT_LE(geometry.title.right(), geometry.copiesPill->left() - 13 - 8 + 1e-9);
    EXPECT_GT(geometry.subtitle.top(), geometry.title.bottom());
    EXPECT_NEAR((geometry.title.top() + geometry.subtitle.bottom()) / 2, 30, 0.5);
}

TEST(ResultRow, HostileTextsStayOnOneLineOfTheRow) {
    SearchResult result = sample(1);
    // The name is far wider than the row and holds a line break, a tab and a character that
    // reverses the writing direction. The snippet below adds bytes that are not valid UTF-8, and
    // the path repeats the name's characters.
    result.name = std::string(10000, 'w') + "\n\tsecond\u202Eline";
    result.snippet = "\xff\xfe broken\r\nutf8 " + std::string(10000, 's');
    result.path = "/srv/" + result.name;
    ResultRow row;
    row.setResult(result, 0, false);
    const QImage image = renderedRow(row);
    EXPECT_EQ(image.height(), ResultRow::rowHeight);
    EXPECT_EQ(row.height(), ResultRow::rowHeight);
    // Nothing spills into the badge's band past the text column.
    const ResultRow::Geometry geometry = row.geometryFor(kWidth);
    // The sample has no pills, so the strip between title and badge must be blank. Two pixels at
    // each end are left to antialiasing.
    const int gapLeft = static_cast<int>(geometry.title.right()) + 2;
    EXPECT_EQ(inkIn(image, QRect(gapLeft, 0, static_cast<int>(geometry.badge.left()) - gapLeft - 2, 60)), 0);
}

TEST(ResultRow, DrawsTextWhereTheGeometryPutsItAndAnAccentPlateWhenSelected) {
    ResultRow row;
    row.setResult(sample(1), 0, false);
    const QImage plain = renderedRow(row);
    const ResultRow::Geometry geometry = row.geometryFor(kWidth);
    EXPECT_GT(inkIn(plain, geometry.title.toAlignedRect()), 20);
    EXPECT_GT(inkIn(plain, geometry.subtitle.toAlignedRect()), 20);
    EXPECT_GT(inkIn(plain, geometry.badge.toAlignedRect()), 20);
    // A strip above the text stays blank in an unselected row, which proves that the plate checked
    // next belongs to the selection.
    EXPECT_EQ(inkIn(plain, QRect(300, 0, 100, 4)), 0);

    row.setSelected(true);
    const QImage selected = renderedRow(row);
    const QColor tone = accent(row.palette());
    int accentPixels = 0;
    for (int x = 20; x < kWidth - 20; ++x) {
        const QColor pixel = selected.pixelColor(x, 3);
        // Hue is compared instead of the exact colour, so a gradient or some translucency in the
        // plate is allowed. Of the 620 columns between the rounded ends more than 558 must match.
        accentPixels += std::abs(pixel.hue() - tone.hue()) < 12 && pixel.alpha() > 150;
    }
    EXPECT_GT(accentPixels, (kWidth - 40) * 9 / 10);
    // The title turns white.
    int white = 0;
    // The rectangle comes from the unselected row, so it also holds that selecting does not move
    // the title. Only the first 60 pixels are scanned, and more than 10 nearly white ones are
    // enough for the strokes of thin letters.
    const QRect title = geometry.title.toAlignedRect();
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x < title.left() + 60; ++x) {
            const QColor pixel = selected.pixelColor(x, y);
            white += pixel.red() > 240 && pixel.green() > 240 && pixel.blue() > 240;
        }
    EXPECT_GT(white, 10);
    // The images are offered for keeping after the checks, when it is known whether one of them
    // failed.
    test::keepImageIfFailed(plain, "plain");
    test::keepImageIfFailed(selected, "selected");
}

TEST(ResultRow, ReusedRowDrawsWhatAFreshRowDraws) {
    // A row keeps its cut texts between paints: a new result or a new width
    // must lay it out again, the fitted subtitle above all.
    SearchResult longer = sample(2);
    longer.path = "/srv/" + std::string(120, 'f') + "/deep/report2.pdf";
    longer.name = "a rather long report name that the row has to cut short.pdf";
    struct Case {
        const char* name;
        SearchResult next;
        int width;
    };
    // The cases change the result alone, the width alone, and both, since either one has to
    // discard the kept texts.
    for (const Case& c : {Case{"new result", longer, kWidth}, Case{"narrower", sample(1), 420},
                          Case{"new result, wider", longer, 800}}) {
        SCOPED_TRACE(c.name);
        ResultRow reused;
        reused.setResult(sample(1), 0, false);
        // This first painting fills the row with its cut texts. Without it the reused row would
        // have nothing stale to show and the comparison would prove little.
        static_cast<void>(renderedRow(reused));
        reused.setResult(c.next, 0, false);
        const QImage again = renderedRow(reused, c.width);
        ResultRow fresh;
        fresh.setResult(c.next, 0, false);
        const QImage expected = renderedRow(fresh, c.width);
        EXPECT_EQ(again, expected);
        test::keepImageIfFailed(again, "reused");
        test::keepImageIfFailed(expected, "fresh");
    }
}

// The trace maps a row's index to the file ID painted there and keeps the index last painted as
// selected. Painting is what writes it, so the rows are drawn again after each change before it is
// read.
TEST(ResultRow, TraceRecordsWhatWasPainted) {
    RenderTrace& trace = RenderTrace::shared();
    trace.reset();
    std::vector<std::unique_ptr<ResultRow>> rows;
    for (int i = 0; i < 3; ++i) {
        rows.push_back(std::make_unique<ResultRow>());
        rows.back()->setResult(sample(100 + i), i, i == 1);
        renderedRow(*rows.back());
    }
    EXPECT_EQ(trace.renderedRows, (std::map<int, std::int64_t>{{0, 100}, {1, 101}, {2, 102}}));
    EXPECT_EQ(trace.renderedSelection, 1);

    rows[1]->setSelected(false);
    // Row 1 is painted unselected before row 2 is painted selected, and the trace must end at 2
    // with no further entries.
    rows[2]->setSelected(true);
    for (auto& row : rows) renderedRow(*row);
    EXPECT_EQ(trace.renderedSelection, 2);
    EXPECT_EQ(trace.renderedRows.size(), 3U);

    // A shorter list drawn without a reset leaves the vanished row's entry.
    rows[0]->setResult(sample(200), 0, true);
    renderedRow(*rows[0]);
    EXPECT_EQ(trace.renderedRows, (std::map<int, std::int64_t>{{0, 200}, {1, 101}, {2, 102}}));
    EXPECT_EQ(trace.renderedSelection, 0);
    // Leaves the shared trace empty for tests that run later in the same process.
    trace.reset();
}

// The picture is loaded in the background, so the row is drawn twice, before and after its
// arrival. A plain red file makes the two states easy to tell apart by one pixel in the middle.
TEST(ResultRow, ShowsTheFilesIconInItsSquareUntilThePictureArrives) {
    test::TempDir folder;
    QImage red(200, 200, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    const auto path = folder.path() / "red.png";
    ASSERT_TRUE(red.save(QString::fromStdString(path.string())));

    ResultRow row;
    SearchResult result(1, path.string(), "red.png", 1, "", "keyword");
    row.setResult(result, 0, false);
    const QRectF square = row.geometryFor(kWidth).thumbnail;
    EXPECT_EQ(square.size(), QSizeF(38, 38));
    EXPECT_EQ(row.thumbnail().geometry(), square.toRect());
    const QPoint centre = square.center().toPoint();
    const QImage before = renderedRow(row);
    EXPECT_FALSE(row.thumbnail().thumbnail().has_value());
    // In the file red exceeds green by 220 - 20 = 200, so a difference below 100 shows that the
    // icon is drawn and not yet the picture.
    EXPECT_LT(before.pixelColor(centre).red() - before.pixelColor(centre).green(), 100);

    // The wait runs the event loop, which the finished picture needs in order to reach the row,
    // and gives up after two minutes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.thumbnail().thumbnail().has_value(); }, 120'000));
    const QImage after = renderedRow(row);
    // The bounds of 180 and 60 leave room around 220 and 20 for scaling and colour conversion.
    EXPECT_GT(after.pixelColor(centre).red(), 180);
    EXPECT_LT(after.pixelColor(centre).green(), 60);
    test::keepImageIfFailed(after, "row");
}

}  // namespace
}  // namespace quarn
