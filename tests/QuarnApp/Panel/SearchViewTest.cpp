/*
 * Drives a search view through its model with a scripted search service and a fake workspace, then
 * checks heights, texts, painted rows and focus. Plain tests cover the layout arithmetic and the
 * footer by themselves; the fixture tests set the service's answer, type a query, let the event
 * loop settle and read what the view shows. Searches finish asynchronously, so an expectation
 * placed before the loop has turned would see the previous state. Painted rows are read from a
 * trace shared by the whole process, which the fixture clears before and after each test.
 */
#include "QuarnApp/Panel/SearchView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <map>

#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/Panel/FilterChipRow.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/Panel/ResultList.hpp"
#include "QuarnApp/Panel/ResultRow.hpp"
#include "QuarnApp/Panel/SearchFieldRow.hpp"
#include "QuarnApp/Panel/SearchFooter.hpp"
#include "QuarnApp/Panel/SearchNotice.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "AnsweringService.hpp"
#include "desktop/FakeWorkspace.hpp"
#include "desktop/FailureImage.hpp"

namespace quarn {
namespace {

using SearchLayout::StateArea;

using test::AnsweringService;

using test::sampleResult;
std::vector<SearchResult> samples(int count) { return test::sampleResults(count); }

// The service is scripted through its public fields: a test changes `service.answer` or
// `service.state` first, then triggers a search or a refresh. A changed answer has no effect on
// the view until one of these picks it up.
class SearchViewTest : public ::testing::Test {
protected:
    SearchViewTest()
        : model(service, {.workspace = workspace,
                          .sleep = test::noWait}),
          view(model, SearchLayout::width, [this] { ++dismissals; }, [this](qreal h) { reports.push_back(h); }) {
        // The trace is a process-wide object, so rows recorded by an earlier test would otherwise
        // show up in this one's `renderedRows`. The destructor clears it again for tests that
        // don't use this fixture.
        RenderTrace::shared().reset();
    }
    ~SearchViewTest() override { RenderTrace::shared().reset(); }

    // Types `query` and waits until its search has been applied.
    void type(const QString& query) {
        model.setQuery(query);
        settle();
    }
    // Turns the loop once before reading `searching()`, so that work already posted gets its
    // chance to run, and again afterwards so that follow-up events reach the view. A timeout fails
    // the test but returns from this helper alone, so the calling test still runs its remaining
    // lines.
    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model.searching(); }, 120000));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Paints the view into an image without needing it on screen. With `DrawChildren` as the sole
    // flag the view's own window background is left out, so pixels no widget paints stay
    // transparent. Tests also call this to force a paint that fills the trace.
    QImage render() {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // Declaration order matters here: the model is built from the service and workspace, and the
    // view from the model. The view's callbacks write to `dismissals` and `reports`, so both come
    // before it; they exist when it is built and outlive it on destruction.
    AnsweringService service;
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    SearchModel model;
    int dismissals = 0;
    std::vector<qreal> reports;
    SearchView view;
};

// Each row sets just the inputs that matter and leaves the rest at their defaults. Rows with
// several inputs set pin the precedence: preparation beats an empty index, which beats results.
TEST(SearchLayout, ChoosesTheStateAreaInOrder) {
    const SetupStage indexing = SetupStages::Indexing{};
    const SetupStage finished = SetupStages::Finished{};
    struct Row {
        const char* name;
        SearchLayout::StateInputs inputs;
        StateArea area;
    };
    for (const Row& row : {
             // The query " a\t" is three characters long yet counts as one, so surrounding
             // whitespace must not make a query long enough to search. A pending search without
             // results shows nothing rather than "no results", which would be a premature claim.
             Row{"empty ready index", {}, StateArea::nothing},
             Row{"one character", {.query = " a\t"}, StateArea::nothing},
             Row{"searching", {.query = "ab", .searching = true}, StateArea::nothing},
             Row{"no results", {.query = "ab"}, StateArea::noResults},
             Row{"results", {.resultCount = 3, .query = "ab"}, StateArea::results},
             Row{"empty index wins over results", {.isEmptyIndex = true, .resultCount = 3}, StateArea::emptyIndex},
             Row{"preparing wins", {.preparation = indexing, .isEmptyIndex = true, .resultCount = 3},
                 StateArea::preparing},
             Row{"finished is no preparation", {.preparation = finished, .query = "ab"},
                 StateArea::noResults},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SearchLayout::stateArea(row.inputs), row.area);
    }
}

// The field takes 64 and the chip row adds 30. Three results give 64 + 0.75 + 205 + 0.75 + 34 =
// 304.5, or 334.5 with chips. A notice makes it 182.75 whatever the count, as the preparing row
// with 5 results shows.
TEST(SearchLayout, HeightsAddUpFromThePieces) {
    struct Row {
        bool chips;
        StateArea area;
        int count;
        qreal height;
    };
    for (const Row& row : {Row{false, StateArea::nothing, 0, 64}, Row{true, StateArea::nothing, 0, 94},
                           Row{false, StateArea::results, 3, 304.5}, Row{true, StateArea::results, 3, 334.5},
                           Row{false, StateArea::noResults, 0, 182.75}, Row{false, StateArea::preparing, 5, 182.75},
                           Row{false, StateArea::results, 25, 64 + 0.75 + 457 + 0.75 + 34}}) {
        SCOPED_TRACE(row.height);
        EXPECT_DOUBLE_EQ(SearchLayout::height(row.chips, row.area, row.count), row.height);
    }
    // A row is 63 high and the list adds 16 of padding: 16 + 63 = 79 for one row, 16 + 3 × 63 =
    // 205 for three. Seven rows reach 457, where the height stops growing, so 25 results have to
    // scroll.
    EXPECT_DOUBLE_EQ(SearchLayout::listHeight(1), 79);
    EXPECT_DOUBLE_EQ(SearchLayout::listHeight(3), 205);
    EXPECT_DOUBLE_EQ(SearchLayout::listHeight(7), 457);
    EXPECT_DOUBLE_EQ(SearchLayout::listHeight(25), 457);
}

TEST_F(SearchViewTest, AnEmptyReadyIndexShowsOnlyTheFieldAndReportsLater) {
    EXPECT_TRUE(reports.empty());  // never during layout
    QCoreApplication::processEvents();
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.back(), 64);
    EXPECT_EQ(view.height(), 64);
    EXPECT_EQ(render().size(), QSize(680, 64));
    EXPECT_EQ(view.field().placeholderText(), "Search your files by what's in them…");
    // Switching the scope swaps the placeholder at once, but the chip row stays hidden because no
    // query has been applied, so the height remains 64.
    model.toggleCodeScope();
    settle();
    EXPECT_EQ(view.field().placeholderText(), "Search your code — what it is, where it lives…");
    EXPECT_TRUE(view.chipRow().isHidden());  // no chips before a search is applied
    EXPECT_DOUBLE_EQ(view.contentHeight(), 64);
}

TEST_F(SearchViewTest, ThreeResultsGiveTheListAndFooterBands) {
    service.answer.results = samples(3);
    type("garden");
    EXPECT_EQ(view.stateArea(), StateArea::results);
    EXPECT_DOUBLE_EQ(view.contentHeight(), 304.5);
    EXPECT_DOUBLE_EQ(reports.back(), 304.5);
    EXPECT_EQ(view.resultList().height(), 205);
    model.moveSelection(1);
    QCoreApplication::processEvents();
    view.show();
    const QImage image = render();
    // Widgets have whole-pixel sizes, so the content height of 304.5 becomes 305 in the image
    // while `contentHeight()` and the reports keep the fraction.
    ASSERT_EQ(image.size(), QSize(680, 305));

    // Rows every 63 pixels from the list's padding; the second one is selected.
    const QColor tone = accent(view.palette());
    // The list starts at 64.75, rounded to 65, and has 8 of padding, so the rows begin at 73, 136
    // and 199. Sampling 3 pixels below each top crosses the row's background near its upper edge.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int top = 65 + 8 + 63 * i;
        int accentPixels = 0;
        for (int x = 30; x < 650; ++x) {
            const QColor pixel = image.pixelColor(x, top + 3);
            // The saturation test keeps greys out, whose hue means nothing. Of the 620 columns
            // sampled, the selected row must have over 550 in the accent's hue and the others
            // fewer than 20, which leaves slack for edges and blending.
            accentPixels += std::abs(pixel.hue() - tone.hue()) < 12 && pixel.saturation() > 80;
        }
        if (i == 1) EXPECT_GT(accentPixels, 550);
        else EXPECT_LT(accentPixels, 20);
    }
    // The sample results have ids counting up from 100, so row 2 must have drawn id 102. The trace
    // is compared as a whole map, so a missing row or an extra one fails too.
    EXPECT_EQ(RenderTrace::shared().renderedRows, (std::map<int, std::int64_t>{{0, 100}, {1, 101}, {2, 102}}));
    EXPECT_EQ(RenderTrace::shared().renderedSelection, 1);
    test::keepImageIfFailed(image, "three");

    // The footer's band holds its hints and count.
    const SearchFooter::Texts footer = view.footer().shown();
    EXPECT_EQ(footer.count, "3 results");
    EXPECT_EQ(footer.note, "type:pdf  type:animation  in:downloads");
    EXPECT_EQ(footer.hints, (std::vector<SearchFooter::Hint>{
                                {"↩", "Open"}, {"Ctrl ⇥", "Code"}, {"Ctrl ↩", "Reveal"}, {"↑↓", "Navigate"}}));
    // 64.75 + 205 + 0.75 = 270.5, rounded to 271; the footer's 34 then ends exactly at the image's
    // 305.
    EXPECT_EQ(view.footer().y(), 271);
    // The filter examples were cut ("in:downlo…"): those drawn in the
    // panel's width with the system's fonts are whole ones.
    const QString drawn = view.footer().drawnNote();
    EXPECT_FALSE(drawn.isEmpty());
    EXPECT_TRUE(footer.note.startsWith(drawn)) << drawn.toStdString();
    // The drawn text is either the whole note or a prefix that stops right before the two spaces
    // separating examples. A cut inside an example leaves other characters there and fails.
    EXPECT_TRUE(drawn == footer.note || footer.note.mid(drawn.size()).startsWith("  ")) << drawn.toStdString();
}

TEST(SearchFooter, ANoteTooWideForItsRoomLosesWholeExamplesFirst) {
    SearchFooter footer;
    SearchFooter::Texts texts;
    texts.hints = {{"↩", "Open"}, {"Ctrl ⇥", "Code"}, {"Ctrl ↩", "Reveal"}, {"↑↓", "Navigate"}};
    texts.note = "type:pdf  type:animation  in:downloads";
    texts.count = "25+ results";
    footer.show(texts);
    QStringList seen;
    // Narrows the footer in steps of 10 and keeps a drawn note when it differs from the one
    // before, so `seen` lists the stages of shortening in order. The exact widths where they
    // change depend on the fonts and are not checked.
    for (int width = 900; width >= 300; width -= 10) {
        footer.resize(width, SearchFooter::rowHeight);
        const QString drawn = footer.drawnNote();
        if (seen.isEmpty() || seen.back() != drawn) seen << drawn;
    }
    // An assertion rather than an expectation, because the lines below index the list and must not
    // run when it is shorter.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen[0], texts.note);
    EXPECT_EQ(seen[1], "type:pdf  type:animation");
    EXPECT_EQ(seen[2], "type:pdf");
}

// The code note read "3 code files hidden · press Ctrl+…" beside a wide
// count: a note that tells something is drawn whole, the last hints giving way.
TEST(SearchFooter, ANoteThatTellsSomethingIsDrawnWholeBeforeTheLastHints) {
    SearchFooter footer;
    SearchFooter::Texts texts;
    texts.hints = {{"↩", "VS Code · new window"}, {"Ctrl ⇥", "Code"}, {"Ctrl ↩", "Reveal"}, {"↑↓", "Navigate"}};
    texts.note = "12,345 code files hidden · press Ctrl+Tab";
    texts.count = "25+ results";
    // This flag reverses which part gives way: the note above loses its examples to make room,
    // while this one stays complete and hints are dropped instead. Even at 560 at least one hint
    // must remain.
    texts.noteKeptWhole = true;
    footer.show(texts);
    for (int width : {1200, 680, 560}) {
        SCOPED_TRACE(width);
        footer.resize(width, SearchFooter::rowHeight);
        EXPECT_EQ(footer.drawnNote(), texts.note);
        EXPECT_GE(footer.drawnHints(), 1u);
    }
    footer.resize(1200, SearchFooter::rowHeight);
    EXPECT_EQ(footer.drawnHints(), 4u);
    footer.resize(680, SearchFooter::rowHeight);
    EXPECT_LT(footer.drawnHints(), 4u);
}

TEST_F(SearchViewTest, NoResultsSayWhenHiddenCodeMatches) {
    struct Row {
        int hidden;
        const char* headline;
        const char* detail;
    };
    for (const Row& row : {Row{1, "No matches outside your code", "1 code file matches · press Ctrl+Tab"},
                           Row{3, "No matches outside your code", "3 code files match · press Ctrl+Tab"},
                           Row{0, "No matches in your index", ""}}) {
        SCOPED_TRACE(row.hidden);
        // The count also goes into the typed text, so each pass sets a query different from the
        // last one and the changed answer gets fetched. With nothing hidden, the detail line falls
        // back to the model's index summary.
        service.answer.codeHidden = row.hidden;
        type(QStringLiteral("in:Projects matrix %1").arg(row.hidden));
        ASSERT_EQ(view.stateArea(), StateArea::noResults);
        EXPECT_EQ(view.notice().shown().headline, row.headline);
        EXPECT_EQ(view.notice().shown().detail, row.hidden ? QString(row.detail) : model.indexSummary());
    }
}

TEST_F(SearchViewTest, EverySelectionChangeIsOneMoreEvaluation) {
    service.answer.results = samples(3);
    type("garden");
    // The counter has already risen while the results came in, so it is compared with its earlier
    // value, not with zero. No events are processed in between: the evaluation must be counted
    // before `moveSelection` returns.
    const std::int64_t before = RenderTrace::shared().bodyEvaluations;
    model.moveSelection(1);
    EXPECT_GT(RenderTrace::shared().bodyEvaluations, before);
}

TEST_F(SearchViewTest, OneResultIsCountedInTheSingular) {
    service.answer.results = samples(1);
    type("garden");
    EXPECT_EQ(view.footer().shown().count, "1 result");
}

TEST_F(SearchViewTest, TwentyFiveResultsScrollAndCountAsTwentyFivePlus) {
    service.answer.results = samples(25);
    type("garden");
    EXPECT_EQ(view.resultList().height(), 457);
    EXPECT_EQ(view.footer().shown().count, "25+ results");
    view.show();
    QCoreApplication::processEvents();
    // The scroll range depends on the list having been laid out, hence the show and the event turn
    // before it. By the height rule 25 rows need 16 + 25 × 63 = 1591 pixels, far more than the 457
    // visible.
    EXPECT_GT(view.resultList().verticalScrollBar()->maximum(), 0);
    model.moveSelection(20);
    QCoreApplication::processEvents();
    const QScrollBar* bar = view.resultList().verticalScrollBar();
    // Row 20 starts 8 + 20 × 63 = 1268 pixels down the list, so the selection can't be in view
    // unless the list has scrolled.
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(render().size(), QSize(680, 557));

    // One result fewer is counted exactly; the plus sign appears at 25. The trailing space makes
    // the query text differ from the one already set.
    service.answer.results = samples(24);
    type("garden ");
    EXPECT_EQ(view.footer().shown().count, "24 results");
}

TEST_F(SearchViewTest, FooterNotesAndHintsFollowTheModel) {
    service.answer.results = samples(2);
    service.answer.unmatchedTerms = {"alpha", "beta", "gamma"};
    type("alpha beta gamma");
    // Three terms went unmatched but the note names the first two, which keeps it short.
    EXPECT_EQ(view.footer().shown().note, "nothing here mentions alpha, beta");
    EXPECT_EQ(view.footer().shown().noteStyle, Foreground::tertiary);

    service.answer.unmatchedTerms = {};
    // With no unmatched terms left the note reports hidden code files, in the singular for one,
    // and falls back to the filter examples when there are none.
    for (const auto& [hidden, note] : {std::pair{4, "4 code files hidden · press Ctrl+Tab"},
                                       std::pair{1, "1 code file hidden · press Ctrl+Tab"},
                                       std::pair{0, "type:pdf  type:animation  in:downloads"}}) {
        SCOPED_TRACE(hidden);
        service.answer.codeHidden = hidden;
        type(QStringLiteral("garden %1").arg(hidden));
        EXPECT_EQ(view.footer().shown().note, note);
    }

    // A completion wins the second hint, in code scope too.
    model.toggleCodeScope();
    settle();
    EXPECT_EQ(view.footer().shown().hints[1], (SearchFooter::Hint{"Ctrl ⇥", "All files"}));
    // The unfinished word "ty" gives the model a completion, whose hint takes the slot the scope
    // hint held a moment ago. The field's ghost must offer that same text.
    type("garden ty");
    ASSERT_TRUE(model.completion());
    EXPECT_EQ(view.footer().shown().hints[1], (SearchFooter::Hint{"⇥", "Complete"}));
    EXPECT_EQ(view.field().ghost(), *model.completion());
}

TEST_F(SearchViewTest, CodeScopeShowsItsChipInPlaceOfCode) {
    // With code scope on, a "code" filter is left out of the texts because the scope's own chip
    // already stands for it; otherwise it would appear twice.
    EXPECT_EQ(FilterChipRow::chipTexts({"code", ".md"}, true), QStringList{".md"});
    EXPECT_EQ(FilterChipRow::chipTexts({"code", ".md"}, false), (QStringList{"code", ".md"}));
    service.answer.results = samples(3);
    model.toggleCodeScope();
    type("ext:md garden");
    ASSERT_FALSE(view.chipRow().isHidden());
    EXPECT_DOUBLE_EQ(view.contentHeight(), 334.5);
    // The row's own `geometry()` describes the chips laid out, unlike the rectangle a plain
    // `QWidget` returns under that name.
    const FilterChipRow::Geometry chips = view.chipRow().geometry();
    EXPECT_TRUE(chips.codeChip);
    EXPECT_EQ(chips.chips.size(), FilterChipRow::chipTexts(model.activeFilters(), true).size());
    EXPECT_EQ(FilterChipRow::codeChipToolTip(), "Searching your code. Press Ctrl+Tab to go back to everything else.");
}

TEST_F(SearchViewTest, NoticesSayWhatIsWrong) {
    type("a");
    EXPECT_EQ(view.stateArea(), StateArea::nothing);
    type("ab");
    ASSERT_EQ(view.stateArea(), StateArea::noResults);
    EXPECT_DOUBLE_EQ(view.contentHeight(), 182.75);
    EXPECT_EQ(view.notice().shown().headline, "No matches in your index");
    EXPECT_EQ(view.notice().shown().hint, "If the file lives elsewhere, add that folder from the tray icon");
    view.show();
    EXPECT_EQ(render().size(), QSize(680, 183));

    service.answer.error = "disk I/O error";
    type("abc");
    EXPECT_EQ(view.notice().shown().picture, SearchNotice::Picture::warning);
    EXPECT_EQ(view.notice().shown().headline, "Search failed");
    EXPECT_EQ(view.notice().shown().detail, "disk I/O error");
    EXPECT_EQ(view.notice().shown().detailLines, 3);

    // The failed answer from the step above is still set, so this also checks that a missing index
    // takes precedence over a search error.
    service.state = SearchStates::Missing{};
    model.refreshIndexState();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([this] { return model.isEmptyIndex(); }, 120000));
    EXPECT_EQ(view.notice().shown().headline, "Nothing indexed yet");
    EXPECT_EQ(view.notice().shown().detail, "Tray icon → Index a Folder…");
    EXPECT_FALSE(view.notice().shown().hint);

    // The two optional flags after the message pick the advice: the first marks a full disk, the
    // second an index that can't be written. With neither set, the notice suggests indexing again.
    service.state = SearchStates::Failed{"file is not a database"};
    model.refreshIndexState();
    ASSERT_TRUE(QTest::qWaitFor([this] { return model.indexFailure().has_value(); }, 120000));
    EXPECT_EQ(view.notice().shown().headline, "The index could not be opened");
    EXPECT_EQ(view.notice().shown().detail, "Re-index a folder from the tray icon to rebuild it.");
    EXPECT_FALSE(view.notice().shown().hint);

    // A full disk is no damage: no re-index is asked for.
    service.state = SearchStates::Failed{"database or disk is full", true};
    model.refreshIndexState();
    // Waits for the specific flag, not for `indexFailure()`: that already holds a value from the
    // previous state, so the wait could end before the new state arrives and the old notice would
    // be checked.
    ASSERT_TRUE(QTest::qWaitFor([this] { return model.indexFailedForFullDisk(); }, 120000));
    EXPECT_EQ(view.notice().shown().headline, "The index could not be opened");
    EXPECT_EQ(view.notice().shown().detail, "Free some space on the disk holding the index.");

    // Nor where the index may not be written: a read-only data folder (where
    // a repair cannot run either) says what would help.
    service.state = SearchStates::Failed{"unable to open database file", false, true};
    model.refreshIndexState();
    ASSERT_TRUE(QTest::qWaitFor([this] { return model.indexFailedForWriting(); }, 120000));
    EXPECT_EQ(view.notice().shown().detail, ErrorTexts::forPerson(ErrorTexts::Problem::readOnly));

    // The index is still in its failed state here, so preparation must win over a failure as well.
    model.setPreparation(SetupStages::Indexing{});
    QCoreApplication::processEvents();
    EXPECT_EQ(view.stateArea(), StateArea::preparing);
    EXPECT_EQ(view.notice().shown().picture, SearchNotice::Picture::spinner);
    EXPECT_EQ(view.notice().shown().hint, "Your search will run as soon as this finishes");
}

TEST_F(SearchViewTest, AClickOnTheThirdRowOpensItAndDismisses) {
    service.answer.results = samples(3);
    type("garden");
    view.show();
    QCoreApplication::processEvents();
    ResultRow* third = view.resultList().rows().at(2);
    // The point is relative to the row, about halfway down its 63 pixels. The third row holds id
    // 102, which is why the workspace must have been handed note102.
    QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(100, 30));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(model.selection(), 2);
    // A file that is not there is shown in its folder rather than opened.
    EXPECT_EQ(workspace->openedOrRevealed(), test::FakeWorkspace::Paths{"/srv/docs/note102.md"});
}

TEST_F(SearchViewTest, AnOlderAnswerArrivingLastIsNeverPainted) {
    service.holding = true;
    view.show();
    // Turning the loop after each query lets its search go out before the next one replaces it, so
    // that all three end up held at the service.
    for (const char* query : {"ab", "abc", "abcd"}) {
        model.setQuery(query);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.held.size() == 3; }, 120000));
    auto answer = [](int firstID) {
        SearchAnswer a;
        for (int i = 0; i < 2; ++i) a.results.push_back(sampleResult(firstID + i));
        return a;
    };
    // What the list paints after each arrival, in order: "abcd", "ab", "abc".
    std::vector<std::map<int, std::int64_t>> painted;
    // Each pair is the position of a held search, in the order asked, and the first id of its
    // answer. The newest is answered first, so the ids painted tell whose answer is on screen.
    for (auto [search, firstID] : {std::pair{2, 400}, std::pair{0, 200}, std::pair{1, 300}}) {
        RenderTrace::shared().reset();
        service.answerHeld(static_cast<std::size_t>(search), answer(firstID));
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // Forces a paint after the reset. A stale answer that is rightly ignored changes nothing,
        // so without this the trace would stay empty instead of showing the rows still on display.
        render();
        painted.push_back(RenderTrace::shared().renderedRows);
    }
    const std::map<int, std::int64_t> abcd{{0, 400}, {1, 401}};
    EXPECT_EQ(painted, (std::vector<std::map<int, std::int64_t>>{abcd, abcd, abcd}));
}

TEST_F(SearchViewTest, TheFieldTakesTheKeyboardOnShowAndOnEveryQueryChange) {
    view.show();
    // Qt reports a focus widget for the active window, so the view has to be activated before
    // focus can be checked.
    QApplication::setActiveWindow(&view);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), &view.field());
    view.field().clearFocus();
    // No events are processed before the check, so the field must have the focus back, and the new
    // text, by the time `setQuery` returns.
    model.setQuery("from outside");
    EXPECT_EQ(QApplication::focusWidget(), &view.field());
    EXPECT_EQ(view.field().text(), "from outside");
}

}  // namespace
}  // namespace quarn
