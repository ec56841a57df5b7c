/*
 * Runs the self-check's index, search, query and shell stages against small indexes and desktop
 * fakes, and compares what they record with the expected lines. The index-based tests build a
 * temporary index, open a SearchService over it and drive the stage's coroutine to its end with
 * QCoro::waitFor. Results are read from a CheckRecorder in two ways: lines() holds what was
 * recorded, and the fixture's string holds what was written out at once. Tests that need both the
 * index check and a later stage run the index check first, on the same service.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <qcoro/qcorotask.h>

#include "QuarnApp/HotKey/HotKey.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/SelfCheck/QueryChoice.hpp"
#include "QuarnApp/SelfCheck/SearchChecks.hpp"
#include "QuarnApp/SelfCheck/ShellChecks.hpp"
#include "desktop/FakeHotKeyRegistrar.hpp"
#include "desktop/FakeStatusItem.hpp"
#include "support/RecordingEmbedding.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"
#include "support/TestIndex.hpp"

namespace quarn {
namespace {

// A recorder that keeps what it writes, and a service over `path`.
struct StageFixture {
    // The recorder's callback appends here through this, so a fixture must not be copied or moved.
    // Being declared first, the string also outlives the recorder.
    std::string written;
    CheckRecorder recorder{[this](std::string_view bytes) { written += bytes; }};

    // Both embedders are recording fakes, so the service needs no model. It is returned by pointer
    // for the test to own, one service for each case.
    static std::unique_ptr<SearchService> serviceAt(const QString& path) {
        SearchService::Dependencies d;
        d.embedder = std::make_shared<test::RecordingEmbedding>();
        d.bestEmbedder = [] { return std::make_shared<test::RecordingEmbedding>(); };
        d.path = path;
        return std::make_unique<SearchService>(std::move(d));
    }
};

QString qPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

TEST(SelfCheckIndex, RecordsWhyTheIndexDidNotOpen) {
    test::TempDir dir;
    std::ofstream(dir.path() / "not-a-database.sqlite") << "this is not a database, just text\n";
    // Holds no files. It serves twice: its first bytes become the truncated database, and its
    // whole is the last row, an index that opens but still fails.
    test::TestIndex empty;
    {
        // The first 2 KiB of a real index: a database cut short.
        std::ifstream whole(empty.path(), std::ios::binary);
        std::string head(2048, '\0');
        whole.read(head.data(), std::streamsize(head.size()));
        // A read that meets the end of the file early leaves zeros behind, so the string is cut to
        // the bytes really read.
        head.resize(std::size_t(whole.gcount()));
        std::ofstream(dir.path() / "truncated.sqlite", std::ios::binary) << head;
    }
    // Only the start of the line is compared. Where the text after the dash is not fixed here, as
    // for a folder or a damaged database, the row ends at the dash.
    struct Row {
        const char* name;
        QString path;
        QString lineStart;
    };
    const Row rows[] = {
        {"no file", qPath(dir.path() / "none" / "m0.sqlite"), "FAIL  index opened  \u2014 no index file"},
        {"a folder", qPath(dir.path()), "FAIL  index opened  \u2014 "},
        {"not a database", qPath(dir.path() / "not-a-database.sqlite"), "FAIL  index opened  \u2014 "},
        {"a truncated database", qPath(dir.path() / "truncated.sqlite"), "FAIL  index opened  \u2014 "},
        {"no files", QString::fromStdString(empty.path()), "FAIL  index opened  \u2014 0 files, 0 chunks"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StageFixture f;
        auto service = StageFixture::serviceAt(row.path);
        QCoro::waitFor(SelfCheck::runIndexCheck(*service, row.path, f.recorder));
        ASSERT_EQ(f.recorder.lines().size(), 1);
        EXPECT_TRUE(f.recorder.lines()[0].startsWith(row.lineStart)) << f.recorder.lines()[0].toStdString();
        // One FAIL line is enough to turn the verdict to 1; a run without one keeps 0, as the
        // query test below shows.
        EXPECT_EQ(f.recorder.verdict(), 1);
    }
}

TEST(SelfCheckSearch, OpensTimesAndKeepsTheFirstThreeResultsForTheSummary) {
    test::TestIndex index;
    for (const char* name : {"alpha one.txt", "alpha two.txt", "alpha three.txt", "alpha four.txt"})
        index.addChunk(index.addFile({.path = std::string("/docs/") + name}), "alpha feedback from students");
    // Shares no word with the query, so the count below stays at 4 results although the index
    // holds 5 files.
    index.addChunk(index.addFile({.path = "/docs/renovation.txt"}), "renovation invoice for the kitchen");
    const QString path = QString::fromStdString(index.path());
    StageFixture f;
    auto service = StageFixture::serviceAt(path);
    QCoro::waitFor(SelfCheck::runIndexCheck(*service, path, f.recorder));
    QCoro::waitFor(SelfCheck::runSearchChecks(*service, "alpha feedback", f.recorder));

    const QStringList lines = f.recorder.lines();
    // One line for the index, one for the search, three of the four results and one for the warm
    // search.
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "PASS  index opened  \u2014 5 files, 5 chunks");
    EXPECT_TRUE(QRegularExpression("^PASS  search \"alpha feedback\"  \u2014 4 results in \\d+ ms$")
                    .match(lines[1]).hasMatch())
        << lines[1].toStdString();
    for (int i = 2; i < 5; ++i) {
        // Eight spaces, the file name, two spaces, then a bracketed tag of lower-case letters,
        // spaces and plus signs. Which three of the four files appear is left open.
        EXPECT_TRUE(QRegularExpression("^        alpha \\w+\\.txt  \\[[a-z +]+\\]$").match(lines[i]).hasMatch())
            << lines[i].toStdString();
    }
    EXPECT_TRUE(QRegularExpression("^PASS  warm search  \u2014 \\d+ ms$").match(lines[5]).hasMatch());
    // The result lines were kept, not written.
    EXPECT_EQ(f.written.find("        alpha"), std::string::npos);
    // Three line ends for six recorded lines: the index, search and warm search lines are written
    // at once, while the result lines wait for the summary.
    EXPECT_EQ(std::count(f.written.begin(), f.written.end(), '\n'), 3);
}

TEST(SelfCheckSearch, AQueryThatMatchesNothingFailsWithNoResultLines) {
    test::TestIndex index;
    index.addChunk(index.addFile({.path = "/docs/a.txt"}), "alpha");
    const QString path = QString::fromStdString(index.path());
    // The third query carries a line break followed by text shaped like a check line. Escaping
    // keeps it inside the one search line, so the counts of two lines and two line ends hold for
    // it too.
    for (const QString& query : {QString("zzqx wvvy"), QString(), QString("a\nFAIL  forged")}) {
        SCOPED_TRACE(query.toStdString());
        StageFixture f;
        auto service = StageFixture::serviceAt(path);
        QCoro::waitFor(SelfCheck::runSearchChecks(*service, query, f.recorder));
        const QStringList lines = f.recorder.lines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("FAIL  search \"" + CheckRecorder::escaped(query) + "\"  \u2014 0 results in "))
            << lines[0].toStdString();
        // The warm search passes even though the search before it found nothing.
        EXPECT_TRUE(lines[1].startsWith("PASS  warm search"));
        EXPECT_EQ(std::count(f.written.begin(), f.written.end(), '\n'), 2);
    }
}

TEST(SelfCheckQuery, IsTheVariableAsItStandsElseStudentFeedback) {
    test::ScopedEnvironment environment;
    environment.unset("QUARN_SELFTEST_QUERY");
    EXPECT_EQ(SelfCheck::selfTestQuery(), "student feedback");
    // A variable that is set but empty counts as given; the default is used only when it is unset.
    environment.set("QUARN_SELFTEST_QUERY", "");
    EXPECT_EQ(SelfCheck::selfTestQuery(), "");
    // Outer spaces are kept, and the byte that is not valid UTF-8 becomes the replacement
    // character U+FFFD.
    environment.set("QUARN_SELFTEST_QUERY", " max \xff ba ");
    EXPECT_EQ(SelfCheck::selfTestQuery(), " max \uFFFD ba ");
}

// Words rank by how many texts hold them, without regard to case: "garden" is in two texts and
// leads, and the rest follow in order of appearance. "grow" and "club" are too short at four
// letters, while "meets" with five is taken; "sensor01" and "2026" drop out for their digits.
TEST(SelfCheckQuery, CandidatesAreWordsOfTheMostTextsFirst) {
    const std::vector<std::string> texts{
        "Tomatoes grow in the garden by sensor01.",
        "The garden club meets; GARDEN party",
        "Z\xC3\xBCrich trains, 2026",
        "\xE5\x9B\xB3\xE6\x9B\xB8\xE9\xA4\xA8\xE3\x81\xA7\xE6\x9C\xAC\xE3\x82\x92",  // 図書館で本を
    };
    EXPECT_EQ(SelfCheck::candidateWords(texts, 4),
              (QStringList{"garden", "Tomatoes", "meets", "party"}));
    // A limit above the number of candidates returns the seven there are. The Japanese text has no
    // spaces and stays one word.
    EXPECT_EQ(SelfCheck::candidateWords(texts, 20),
              (QStringList{"garden", "Tomatoes", "meets", "party", "Z\u00fcrich", "trains", "\u56f3\u66f8\u9928\u3067\u672c\u3092"}));
    EXPECT_TRUE(SelfCheck::candidateWords({"a bc def", "1234567"}, 5).isEmpty());
}

// "student feedback" finds nothing in most people's index: the run then says
// so and searches for a word of an indexed file, unless a query was given.
TEST(SelfCheckQuery, AnIndexThatCannotAnswerTheDefaultGetsAWordOfItsOwn) {
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        // nullopt unsets the variable, so the default query applies; a value is used even if it
        // finds nothing.
        std::optional<QString> variable;
        QString query;
        QString note;  // empty: no line
    };
    const std::vector<Row> rows{
        {"the default answers", {"notes on the student feedback survey"}, std::nullopt, "student feedback", ""},
        {"a word of a file instead",
         {"tomatoes in the garden", "the garden club meets"},
         std::nullopt,
         "garden",
         "the query \"student feedback\" finds nothing in this index; the checks search for \"garden\", a word of an "
         "indexed file"},
        {"no word to take", {"a b c", "12 34"}, std::nullopt, "student feedback",
         "the query \"student feedback\" finds nothing in this index, nor does a word of its files"},
        {"a given query is used as it stands", {"tomatoes in the garden"}, QString("zzqx"), "zzqx", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment environment;
        if (row.variable) environment.set("QUARN_SELFTEST_QUERY", row.variable->toStdString());
        else environment.unset("QUARN_SELFTEST_QUERY");
        test::TestIndex index;
        int n = 0;
        for (const std::string& text : row.chunks)
            index.addChunk(index.addFile({.path = "/docs/" + std::to_string(n++) + ".txt"}), text);
        const QString path = QString::fromStdString(index.path());
        StageFixture f;
        auto service = StageFixture::serviceAt(path);
        QCoro::waitFor(SelfCheck::runIndexCheck(*service, path, f.recorder));
        EXPECT_EQ(QCoro::waitFor(SelfCheck::answerableQuery(*service, path, f.recorder)), row.query);
        const QStringList lines = f.recorder.lines();
        // The first line is the index check's own. A note adds a second one; without a note,
        // choosing the query leaves no trace.
        ASSERT_EQ(lines.size(), row.note.isEmpty() ? 1 : 2) << lines.join('\n').toStdString();
        if (!row.note.isEmpty()) {
            EXPECT_EQ(lines[1], row.note);
            EXPECT_NE(f.written.find(row.note.toStdString() + "\n"), std::string::npos);
        }
        // The note is neither PASS nor FAIL, so changing the query does not fail the run.
        EXPECT_EQ(f.recorder.verdict(), 0);
    }
}

TEST(SelfCheckShell, ChecksTheTrayItemIconHotKeyAndMenu) {
    auto fake = std::make_unique<test::FakeHotKeyRegistrar>();
    HotKey::useRegistrar(std::move(fake));
    const HotKey::Creation registered = HotKey::create(49, 0x800, {});
    ASSERT_TRUE(registered.hotKey);
    // Two actions and a separator make the 3 items in the expected lines: the separator is
    // counted.
    QMenu menu;
    menu.addAction("Search\u2026");
    menu.addSeparator();
    menu.addAction("Quit Quarn");
    QIcon icon(QPixmap(18, 18));

    struct Row {
        const char* name;
        bool host;
        bool withIcon;
        const HotKey* hotKey;
        const QMenu* menu;
        QStringList lines;
        // Rows that leave this out get the default shortcut, whose label reads Alt+Space.
        Shortcut shortcut = {};
    };
    // In the second row the icon is set, yet its check fails as well, because there is no tray
    // host. The last row reuses the same registered hot key, which shows that the label comes from
    // the shortcut passed in.
    const Row rows[] = {
        {"all there", true, true, registered.hotKey.get(), &menu,
         {"PASS  tray status item", "PASS  status item icon", "PASS  Alt+Space hotkey registered",
          "PASS  menu built  \u2014 3 items"}},
        {"no tray host, no hot key, no menu", false, true, nullptr, nullptr,
         {"FAIL  tray status item", "FAIL  status item icon", "FAIL  Alt+Space hotkey registered",
          "FAIL  menu built  \u2014 0 items"}},
        {"no icon", true, false, registered.hotKey.get(), &menu,
         {"PASS  tray status item", "FAIL  status item icon", "PASS  Alt+Space hotkey registered",
          "PASS  menu built  \u2014 3 items"}},
        // The label names the shortcut in use, not always the default.
        {"another shortcut", true, true, registered.hotKey.get(), &menu,
         {"PASS  tray status item", "PASS  status item icon", "PASS  Ctrl+Alt+Space hotkey registered",
          "PASS  menu built  \u2014 3 items"},
         Shortcut{49, 0x1000 | 0x800}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeStatusItem item(row.host);
        if (row.withIcon) item.setIcon(icon);
        item.show();
        StageFixture f;
        SelfCheck::runShellChecks(item, row.menu, row.hotKey, row.shortcut, f.recorder.checker());
        EXPECT_EQ(f.recorder.lines(), row.lines);
    }
}

}  // namespace
}  // namespace quarn
