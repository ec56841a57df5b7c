/*
 * Drives SearchModel through typing, answers, key and pointer moves, index changes and opening,
 * with time and replies held in the test's hands. Typed text starts a debounce wait in
 * ManualSleep; advance() ends it, the model then calls FakeSearchService, and the call stays open
 * until answer() fulfils its promise. Between these steps drain() runs the event loop, since the
 * model's tasks resume only there. ModelFixture joins the parts and stands in for pointer, editor
 * and workspace; OpeningFixture adds real files, because what happens on opening depends on their
 * contents and permissions.
 */
#include "QuarnApp/SearchModel.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QPromise>
#include <QSignalSpy>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "QuarnApp/Tasks/FutureResult.hpp"
#include "desktop/FakeWorkspace.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// Shared ownership keeps the promise alive after the call that made it. A QPromise destroyed
// before finish() cancels its future, and the waiting task would see a cancelled call where the
// test wants a pending one.
template <class T>
std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

// The result must go in before finish(), as a finished future accepts no more. Promises of void
// have no result to add, so tests call finish() on those directly.
template <class T>
void fulfil(QPromise<T>& promise, T value) {
    promise.addResult(std::move(value));
    promise.finish();
}

// Lets queued events and finished futures reach their awaiting tasks.
void drain() {
    // A task resumed in one pass may queue the event that the next await needs, so a single pass
    // would stop halfway through a chain of awaits.
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// A search service whose every call waits until the test answers it.
class FakeSearchService final : public SearchBackend {
public:
    // One recorded call. The token is the model's own, so a test can see whether the model asked
    // this search to stop.
    struct Search {
        QString query;
        int limit = 0;
        std::stop_token token;
        std::shared_ptr<QPromise<SearchAnswer>> promise;
    };

    // Stays pending until the test finishes it, which lets a test show that open() is not called
    // before then.
    QFuture<void> loadBestEmbedder() override {
        calls << "loadBestEmbedder";
        embedderLoads.push_back(startedPromise<void>());
        return embedderLoads.back()->future();
    }
    QFuture<SearchState> open(const QString& path) override {
        calls << "open " + path;
        opens.push_back(startedPromise<SearchState>());
        return opens.back()->future();
    }
    // The token is recorded but not obeyed: a search told to stop can still be answered late, as
    // the stale answer tests require.
    QFuture<SearchAnswer> search(const QString& query, int limit, std::stop_token token) override {
        calls << "search " + query;
        searches.push_back({query, limit, token, startedPromise<SearchAnswer>()});
        return searches.back().promise->future();
    }
    QStringList rootFolderNames() const override { return roots; }
    // Only a label here: it turns up in the recorded "open" call, and no such file is touched.
    QString databasePath() const override { return "/data/m0.sqlite"; }

    // `search` counts the calls from 0 in the order they were made. at() throws if the model never
    // made that call.
    void answer(std::size_t search, SearchAnswer answer) {
        fulfil(*searches.at(search).promise, std::move(answer));
        drain();
    }

    // The calls in order, with their argument, so a test can compare the whole sequence.
    QStringList calls;
    QStringList roots;
    std::vector<std::shared_ptr<QPromise<void>>> embedderLoads;
    std::vector<std::shared_ptr<QPromise<SearchState>>> opens;
    std::vector<Search> searches;
};

// The debounce wait on a clock that moves only when the test says.
class ManualSleep {
public:
    // The returned function keeps a pointer to this object, so the clock must outlive the model
    // that sleeps on it. The stop token is ignored: an outdated wait still ends as Elapsed when
    // its time comes, and the model itself has to drop the task behind it.
    auto function() {
        return [this](std::chrono::milliseconds duration, std::stop_token) -> QCoro::Task<Tasks::SleepEnd> {
            auto promise = startedPromise<Tasks::SleepEnd>();
            // Taken before the promise is moved into the list, after which the local pointer is
            // empty.
            QFuture<Tasks::SleepEnd> ended = promise->future();
            pending_.push_back({now_ + duration, std::move(promise)});
            // A future that ends without a result counts as a cancelled sleep.
            co_return (co_await Tasks::resultOf(ended)).value_or(Tasks::SleepEnd::Cancelled);
        };
    }

    void advance(std::chrono::milliseconds step) {
        now_ += step;
        for (auto it = pending_.begin(); it != pending_.end();) {
            // The due time is inclusive, so a step of exactly the debounce ends a wait begun just
            // before it.
            if (it->due <= now_) {
                fulfil(*it->promise, Tasks::SleepEnd::Elapsed);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        // Tasks are run only after the loop: a resumed one may sleep again, and growing the vector
        // would invalidate the iterator.
        drain();
    }

private:
    struct Pending {
        std::chrono::milliseconds due;
        std::shared_ptr<QPromise<Tasks::SleepEnd>> promise;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Pending> pending_;
};

// Without a path the file ID supplies one: 7 gives "/files/7.txt" and the name "file7".
SearchResult result(std::int64_t fileID, const std::string& path = "", bool isCode = false) {
    SearchResult r(fileID, path.empty() ? "/files/" + std::to_string(fileID) + ".txt" : path,
                   "file" + std::to_string(fileID), 1, "", "keyword");
    r.isCode = isCode;
    return r;
}

SearchAnswer answerOf(std::initializer_list<std::int64_t> fileIDs) {
    SearchAnswer answer;
    for (const auto id : fileIDs) answer.results.push_back(result(id));
    return answer;
}

std::vector<std::int64_t> ids(const std::vector<SearchResult>& results) {
    std::vector<std::int64_t> out;
    for (const auto& r : results) out.push_back(r.fileID);
    return out;
}

// The model refers to the service and its callbacks point into this fixture, so it is declared
// last and destroyed first. For the same reason a fixture must stay where it was built and not be
// copied.
struct ModelFixture {
    FakeSearchService service;
    ManualSleep sleep;
    QPointF pointer{100, 100};
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    QStringList editorOpens;
    bool editorOpens_ = false;
    // Handed out for whatever path is asked about, and read at the time of the call, so a test may
    // set it after construction.
    std::optional<SearchModel::EditorPlan> plan;
    std::unique_ptr<SearchModel> model;

    ModelFixture() {
        SearchModel::Dependencies d;
        // Shared with the model, so tests can still read what was opened or revealed.
        d.workspace = workspace;
        d.pointer = [this] { return pointer; };
        d.sleep = sleep.function();
        d.openInEditor = [this](const QString& path, const std::optional<QString>& root) {
            editorOpens << path + " @ " + root.value_or("none");
            return editorOpens_;
        };
        d.editorPlan = [this](const QString&, const std::optional<QString>&) { return plan; };
        model = std::make_unique<SearchModel>(service, std::move(d));
    }

    // Types `text` and lets its task begin its wait.
    void type(const QString& text) {
        model->setQuery(text);
        drain();
    }

    // Types, waits out the debounce and answers the search with `answer`.
    void search(const QString& text, SearchAnswer answer) {
        // The text must be long enough to start a search. If none has ever started, size() - 1
        // wraps round and answer() throws.
        type(text);
        sleep.advance(SearchModel::debounce);
        service.answer(service.searches.size() - 1, std::move(answer));
    }
};

TEST(SearchModel, AStaleAnswerIsNeverApplied) {
    for (const bool newestFirst : {true, false}) {
        SCOPED_TRACE(newestFirst ? "newest answered first" : "oldest answered first");
        ModelFixture f;
        f.type("abc");
        f.sleep.advance(120ms);
        f.type("abcd");
        f.sleep.advance(120ms);
        ASSERT_EQ(f.service.searches.size(), 2u);
        // The newer search stops the older one, but that alone proves little, as the fake answers
        // it anyway.
        EXPECT_TRUE(f.service.searches[0].token.stop_requested());
        if (newestFirst) {
            f.service.answer(1, answerOf({4}));
            // This late answer must not replace file 4.
            f.service.answer(0, answerOf({3}));
        } else {
            f.service.answer(0, answerOf({3}));
            // The old answer leaves no trace: the list stays empty and the model still counts as
            // searching, because search 1 is open.
            EXPECT_TRUE(f.model->results().empty());
            EXPECT_TRUE(f.model->searching());
            f.service.answer(1, answerOf({4}));
        }
        EXPECT_EQ(ids(f.model->results()), (std::vector<std::int64_t>{4}));
        EXPECT_FALSE(f.model->searching());
    }
}

TEST(SearchModel, AnAnswerInFlightWhenTheQueryShrinksToOneCharacterIsDropped) {
    ModelFixture f;
    f.type("abc");
    f.sleep.advance(120ms);
    ASSERT_EQ(f.service.searches.size(), 1u);
    // One character starts no search of its own, so no newer call replaces number 0. The shortened
    // query itself has to make the pending answer void.
    f.type("a");
    f.service.answer(0, answerOf({1, 2}));
    EXPECT_TRUE(f.model->results().empty());
    EXPECT_FALSE(f.model->searching());
}

TEST(SearchModel, KeystrokesWithinTheDebounceReachTheServiceOnce) {
    struct Row {
        const char* name;
        std::chrono::milliseconds gap;
        std::vector<QString> keys;
    };
    // Each key voids the wait before it. In the first row "ab" is typed at 30 ms and its wait runs
    // out while later keys are still coming, yet it must not search; only "abcdefghij", typed at
    // 270 ms, may.
    const std::vector<Row> rows{
        {"ten keys 30 ms apart", 30ms, {"a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg", "abcdefgh",
                                         "abcdefghi", "abcdefghij"}},
        {"three keys within 100 ms", 40ms, {"ab", "abc", "abd"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        for (const QString& key : row.keys) {
            f.type(key);
            f.sleep.advance(row.gap);
        }
        f.sleep.advance(120ms);
        ASSERT_EQ(f.service.searches.size(), 1u);
        EXPECT_EQ(f.service.searches[0].query, row.keys.back());
        EXPECT_EQ(f.service.searches[0].limit, 25);
        f.service.answer(0, answerOf({7}));
        EXPECT_EQ(ids(f.model->results()), (std::vector<std::int64_t>{7}));
    }
}

TEST(SearchModel, ShortQueriesEmptyTheListAtOnceAndKeepTheLastError) {
    // The length is counted after trimming and in characters as a reader sees them: " a " is one,
    // and "e" with a combining accent is one although it takes two code units.
    for (const QString query : {"", "a", " a ", "   ", "\n\t", "e\u0301"}) {
        SCOPED_TRACE(query.toStdString());
        ModelFixture f;
        // Fills each field that the short query should clear or keep; otherwise an empty field
        // would prove nothing.
        SearchAnswer failed = answerOf({1, 2, 3});
        failed.error = "disk on fire";
        failed.codeHidden = 2;
        failed.unmatchedTerms = {"zebra"};
        // The filter in the query makes activeFilters non-empty beforehand.
        f.search("ab type:pdf", failed);
        f.model->moveSelection(1);
        f.type(query);
        EXPECT_TRUE(f.model->results().empty());
        EXPECT_EQ(f.model->selection(), 0);
        EXPECT_FALSE(f.model->searching());
        EXPECT_TRUE(f.model->activeFilters().isEmpty());
        EXPECT_TRUE(f.model->unmatchedTerms().isEmpty());
        // The error and the hidden count belong to the last answer and outlive the list.
        EXPECT_EQ(f.model->searchError(), QString("disk on fire"));
        EXPECT_EQ(f.model->codeHidden(), 2);
        // A full second of clock time would bring out a search that was merely delayed.
        f.sleep.advance(1s);
        EXPECT_EQ(f.service.searches.size(), 1u);
    }
}

TEST(SearchModel, CodeScopePutsTheCodeKindInFrontUnlessTheQueryNamesAKind) {
    struct Row {
        QString query, searched;
        QStringList chips;
    };
    const std::vector<Row> rows{
        {"parser", "type:code parser", {"code"}},
        {"type:image parser", "type:image parser", {"image"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query.toStdString());
        ModelFixture f;
        // Toggling with no query starts no search, so the single call counted below comes from the
        // typed text.
        f.model->toggleCodeScope();
        EXPECT_TRUE(f.model->codeScope());
        f.search(row.query, answerOf({1}));
        ASSERT_EQ(f.service.searches.size(), 1u);
        // The scope changes only what is sent to the service. A kind typed by the user wins, and
        // no second one is put in front.
        EXPECT_EQ(f.service.searches[0].query, row.searched);
        EXPECT_EQ(f.model->activeFilters(), row.chips);
    }
}

TEST(SearchModel, ToggleCodeScopeSearchesAgain) {
    ModelFixture f;
    f.search("parser", answerOf({1}));
    f.model->toggleCodeScope();
    // Lets the new task begin its wait before the clock moves. The repeated search is debounced
    // just as typing is.
    drain();
    f.sleep.advance(120ms);
    ASSERT_EQ(f.service.searches.size(), 2u);
    EXPECT_EQ(f.service.searches[1].query, "type:code parser");
}

TEST(SearchModel, AMovedSelectionStaysClampedOnTheNextListAndOtherwiseStartsAtTheTop) {
    ModelFixture f;
    f.search("first", answerOf({1, 2, 3, 4, 5}));
    f.type("second");
    // The old five rows are still shown while "second" is pending, so two presses reach row 2. The
    // answer has two rows, and the selection is cut to the last one, row 1.
    f.model->moveSelection(1);
    f.model->moveSelection(1);
    EXPECT_EQ(f.model->selection(), 2);
    f.sleep.advance(120ms);
    f.service.answer(1, answerOf({6, 7}));
    EXPECT_EQ(f.model->selection(), 1);

    // No key was pressed since this query was typed, so the earlier selection does not carry over.
    f.search("third", answerOf({8, 9}));
    EXPECT_EQ(f.model->selection(), 0);
    f.search("fourth", answerOf({}));
    EXPECT_EQ(f.model->selection(), 0);
}

TEST(SearchModel, KeyMovesStopAtTheEndsAndDoNothingOnAnEmptyList) {
    struct Row {
        const char* name;
        SearchAnswer answer;
        std::vector<int> steps;
        int selection;
    };
    // Rows count from 0: on three results {1, 1, -1} goes 1, 2, 1, and a step of 1000 stops at 2.
    // On an empty list the selection is also 0, so 0 alone does not mean that a row exists.
    const std::vector<Row> rows{
        {"down past the last row", answerOf({1, 2, 3}), {1, 1, 1, 1}, 2},
        {"up past the first row", answerOf({1, 2, 3}), {-1}, 0},
        {"down then up", answerOf({1, 2, 3}), {1, 1, -1}, 1},
        {"a big step", answerOf({1, 2, 3}), {1000}, 2},
        {"an empty list", answerOf({}), {1, -1, 1}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        f.search("query", row.answer);
        for (const int step : row.steps) f.model->moveSelection(step);
        EXPECT_EQ(f.model->selection(), row.selection);
    }
}

TEST(SearchModel, ThePointerSelectsOnlyAfterRealTravel) {
    struct Row {
        const char* name;
        QPointF move;
        int selection;
    };
    // After a key move the pointer must travel 12 points from where it was before it may select,
    // and exactly 12 is enough. This keeps a resting or trembling pointer from undoing the key
    // press.
    const std::vector<Row> rows{
        {"5 points after a key move", {5, 0}, 1},
        {"20 points after a key move", {20, 0}, 2},
        {"12 points exactly", {0, 12}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        f.search("query", answerOf({1, 2, 3}));
        f.model->moveSelection(1);
        f.pointer += row.move;
        // Points at the third result, which is row 2.
        f.model->hover(3);
        EXPECT_EQ(f.model->selection(), row.selection);
    }
}

TEST(SearchModel, HalfAPointOfTravelNeverSelects) {
    ModelFixture f;
    f.search("query", answerOf({1, 2, 3}));
    f.pointer = {0.3, 0.3};
    f.model->forceHoverForTesting(2);
    EXPECT_EQ(f.model->selection(), 0);
    f.pointer = {40, 40};
    f.model->forceHoverForTesting(2);  // hover no longer suppressed
    EXPECT_EQ(f.model->selection(), 1);
    // With hover free again the 12 points no longer apply, but half a point is still too little; 2
    // more points are enough.
    f.pointer += QPointF(0.5, 0);
    f.model->hover(3);
    EXPECT_EQ(f.model->selection(), 1);
    f.pointer += QPointF(2, 0);
    f.model->hover(3);
    EXPECT_EQ(f.model->selection(), 2);
    f.pointer += QPointF(2, 0);
    f.model->hover(99);  // no such row: the selection stays
    EXPECT_EQ(f.model->selection(), 2);
}

TEST(SearchModel, ResetEmptiesThePanel) {
    ModelFixture f;
    f.model->toggleCodeScope();
    f.search("parser", answerOf({1, 2}));
    f.model->moveSelection(1);
    f.type("parse");  // a search still pending
    f.model->reset();
    EXPECT_EQ(f.model->query(), "");
    EXPECT_FALSE(f.model->codeScope());
    EXPECT_TRUE(f.model->results().empty());
    EXPECT_EQ(f.model->selection(), 0);
    EXPECT_FALSE(f.model->searching());
    EXPECT_TRUE(f.model->activeFilters().isEmpty());
    // Had the reset left the wait for "parse" alive, it would now become a second search.
    f.sleep.advance(1s);
    EXPECT_EQ(f.service.searches.size(), 1u);
    // The pointer resting where it was selects nothing after a reset.
    f.search("parser", answerOf({1, 2}));
    // Reset holds the pointer back as a key move does: 5 points are under the 12 needed, so the
    // new list keeps its first row.
    f.pointer += QPointF(5, 0);
    f.model->hover(2);
    EXPECT_EQ(f.model->selection(), 0);
}

TEST(SearchModel, TheEndOfPreparationSearchesAPendingQueryAgain) {
    struct Row {
        const char* name;
        std::optional<SetupStage> from, to;
        QString query;
        bool searchesAgain;
    };
    const SetupStage indexing = SetupStages::Indexing{"Documents", 1, 2, 1, 1};
    // The search repeats when a stage that was at work, downloading or indexing, gives way to
    // none, finished or failed. Moving between two working stages or finishing from nothing does
    // not count, and without a query there is nothing to repeat.
    const std::vector<Row> rows{
        {"indexing to none", indexing, std::nullopt, "report", true},
        {"downloading to finished", SetupStage(SetupStages::Downloading{"Model", 0.5}),
         SetupStage(SetupStages::Finished{3}), "report", true},
        {"indexing to failed", indexing, SetupStage(SetupStages::Failed{"no"}), "report", true},
        {"none to finished", std::nullopt, SetupStage(SetupStages::Finished{3}), "report", false},
        {"indexing to downloading", indexing, SetupStage(SetupStages::Downloading{"Model", 0.5}), "report", false},
        {"indexing to none with no query", indexing, std::nullopt, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        // The helper expects its text to start a search, so it is left out for the empty query.
        if (!row.query.isEmpty()) f.search(row.query, answerOf({}));
        f.model->setPreparation(row.from);
        // Counted before the clock moves, so a search set off by entering the first stage would
        // also show in the difference.
        const std::size_t before = f.service.searches.size();
        f.model->setPreparation(row.to);
        drain();
        f.sleep.advance(120ms);
        EXPECT_EQ(f.service.searches.size() - before, row.searchesAgain ? 1u : 0u);
        if (row.searchesAgain) {
            EXPECT_EQ(f.service.searches.back().query, row.query);
        }
    }
}

TEST(SearchModel, TheIndexStateFollowsTheOpen) {
    // The expected texts group digits with commas, as in 12,345, and this setting holds for the
    // whole process.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Row {
        const char* name;
        SearchState state;
        QString summary;
        bool empty;
        std::optional<QString> failure;
    };
    // The two flags after the message choose the summary: the first means a full disk, the second
    // a folder that cannot be written, and with neither the index is called damaged. A failed or
    // missing index also counts as empty.
    const std::vector<Row> rows{
        {"ready", SearchStates::Ready{12345, 67890}, "12,345 files \u00b7 67,890 chunks", false, std::nullopt},
        {"ready and empty", SearchStates::Ready{0, 0}, "0 files \u00b7 0 chunks", true, std::nullopt},
        {"failed", SearchStates::Failed{"file is not a database"}, "The index is damaged", true,
         QString("file is not a database")},
        {"failed for a full disk", SearchStates::Failed{"database or disk is full", true},
         "The disk holding the index is full", true, QString("database or disk is full")},
        {"failed for a folder it may not write", SearchStates::Failed{"unable to open database file", false, true},
         "Quarn cannot write its index", true, QString("unable to open database file")},
        {"missing", SearchStates::Missing{}, "No index yet", true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        f.service.roots = {"Documents", "src"};
        f.model->refreshIndexState();
        drain();
        // Only the embedder load has been requested so far. The open has to wait until it
        // finishes, as the next comparison shows.
        ASSERT_EQ(f.service.calls, QStringList{"loadBestEmbedder"});
        f.service.embedderLoads[0]->finish();
        drain();
        ASSERT_EQ(f.service.calls, (QStringList{"loadBestEmbedder", "open /data/m0.sqlite"}));
        // Capturing starts just before the open is answered and ends before the checks below, so
        // it holds nothing but what the model prints about this answer. For a successful or
        // missing index that must be nothing.
        testing::internal::CaptureStderr();
        fulfil(*f.service.opens[0], row.state);
        drain();
        // The database's words reach standard error only.
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, row.failure ? "quarn-app: the index could not be opened: " + row.failure->toStdString() + "\n"
                                    : std::string()) << told;
        EXPECT_EQ(f.model->indexSummary(), row.summary);
        EXPECT_EQ(f.model->isEmptyIndex(), row.empty);
        EXPECT_EQ(f.model->indexFailure(), row.failure);
        EXPECT_EQ(f.model->indexedFolderNames(), (QStringList{"Documents", "src"}));
    }
    QLocale::setDefault(QLocale::c());
}

TEST(SearchModel, CompletionOffersTheIndexedFolders) {
    ModelFixture f;
    f.service.roots = {"Projects"};
    f.model->refreshIndexState();
    drain();
    f.service.embedderLoads[0]->finish();
    drain();
    fulfil(*f.service.opens[0], SearchState(SearchStates::Ready{1, 1}));
    drain();
    f.type("notes in:Pro");
    f.model->acceptCompletion();
    // Only the value after "in:" is completed, and the words before it stay as typed.
    EXPECT_EQ(f.model->query(), "notes in:Projects");
    f.model->acceptCompletion();  // nothing more to complete
    EXPECT_EQ(f.model->query(), "notes in:Projects");
}

TEST(SearchModel, ThePreparationNoticeDescribesTheStage) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Row {
        const char* name;
        std::optional<SetupStage> stage;
        QString headline;
        std::optional<QString> summary;
    };
    using namespace SetupStages;
    const double infinity = std::numeric_limits<double>::infinity();
    // The percentage is cut, not rounded: 0.4567 gives 45%. Zero, infinity, 1e300 and a value that
    // is not a number show no percentage at all; converting the last three to an integer would be
    // undefined in C++. The numbers of Indexing are files done, files in total, this folder and
    // the count of folders, so {"src", 1, 2, 2, 3} reads as folder 2 of 3 with 1 of 2 files.
    const std::vector<Row> rows{
        {"none", std::nullopt, "", std::nullopt},
        {"download under way", Downloading{"E5", 0.4567}, "Getting ready to search", "Downloading E5 \u2014 45%"},
        {"download not begun", Downloading{"E5", 0}, "Getting ready to search", "Downloading E5\u2026"},
        {"download fraction not a number", Downloading{"E5", std::nan("")}, "Getting ready to search",
         "Downloading E5\u2026"},
        {"download fraction infinite", Downloading{"E5", infinity}, "Getting ready to search", "Downloading E5\u2026"},
        {"download fraction too large", Downloading{"E5", 1e300}, "Getting ready to search", "Downloading E5\u2026"},
        {"indexing before the scan", Indexing{"Documents", 0, 0, 1, 1}, "Reading your files",
         "Reading Documents\u2026"},
        {"indexing one folder", Indexing{"Documents", 1234, 56789, 1, 1}, "Reading your files",
         "Reading Documents \u2014 1,234 of 56,789 files"},
        {"indexing the second of three", Indexing{"src", 1, 2, 2, 3}, "Reading your files",
         "Reading src (folder 2 of 3) \u2014 1 of 2 files"},
        {"finished", Finished{3}, "", std::nullopt},
        {"failed", Failed{"no"}, "", std::nullopt},
        {"not started", NotStarted{}, "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        f.model->setPreparation(row.stage);
        EXPECT_EQ(f.model->preparationHeadline(), row.headline);
        EXPECT_EQ(f.model->preparationSummary(), row.summary);
    }
    QLocale::setDefault(QLocale::c());
}

TEST(SearchModel, EveryAssignmentOfResultsRaisesTheVersion) {
    ModelFixture f;
    f.search("query", answerOf({1}));
    const quint64 first = f.model->resultsVersion();
    f.search("query", answerOf({1}));
    // Both answers hold the same file, so the version follows the assignment and not a difference
    // in content. The step of exactly 1 also shows that typing alone does not raise it, and that
    // setting the same query again does search.
    EXPECT_EQ(f.model->resultsVersion(), first + 1);
}

TEST(SearchModel, EveryPublishedMemberSignalsItsChange) {
    ModelFixture f;
    SearchModel& m = *f.model;
    // Held by pointer because a QSignalSpy is a QObject, which cannot be moved when the vector
    // grows.
    std::vector<std::pair<const char*, std::unique_ptr<QSignalSpy>>> spies;
    const auto spy = [&](const char* name, auto signal) {
        spies.emplace_back(name, std::make_unique<QSignalSpy>(&m, signal));
    };
    spy("query", &SearchModel::queryChanged);
    spy("results", &SearchModel::resultsChanged);
    spy("resultsVersion", &SearchModel::resultsVersionChanged);
    spy("selection", &SearchModel::selectionChanged);
    spy("indexSummary", &SearchModel::indexSummaryChanged);
    spy("isEmptyIndex", &SearchModel::isEmptyIndexChanged);
    spy("searching", &SearchModel::searchingChanged);
    spy("activeFilters", &SearchModel::activeFiltersChanged);
    spy("codeHidden", &SearchModel::codeHiddenChanged);
    spy("unmatchedTerms", &SearchModel::unmatchedTermsChanged);
    spy("codeScope", &SearchModel::codeScopeChanged);
    spy("searchError", &SearchModel::searchErrorChanged);
    spy("indexFailure", &SearchModel::indexFailureChanged);
    spy("preparation", &SearchModel::preparationChanged);

    // The steps from here on are chosen to touch each watched member: the query brings a filter,
    // the answer a hidden count, an unmatched term and an error, and the failed open changes the
    // index members.
    SearchAnswer answer = answerOf({1, 2});
    answer.codeHidden = 1;
    answer.unmatchedTerms = {"zebra"};
    answer.error = "boom";
    f.search("type:pdf zebra", answer);
    m.moveSelection(1);
    m.toggleCodeScope();
    m.setPreparation(SetupStage(SetupStages::NotStarted{}));
    m.refreshIndexState();
    drain();
    f.service.embedderLoads[0]->finish();
    drain();
    fulfil(*f.service.opens[0], SearchState(SearchStates::Failed{"broken"}));
    drain();
    for (const auto& [name, recorded] : spies) {
        SCOPED_TRACE(name);
        // At least one signal, as several members change more than once on the way.
        EXPECT_GE(recorded->count(), 1);
    }
}

// ---- Opening ------------------------------------------------------------------------

struct OpeningFixture : ModelFixture {
    // Real files, since the decision to open or reveal a file looks at the file itself.
    test::TempDir files;

    // The model with one selected result for `path`.
    void select(const std::filesystem::path& path, bool isCode) {
        SearchAnswer answer;
        answer.results.push_back(result(1, path.string(), isCode));
        // The only result is row 0, which a new list selects by default. The query text is the
        // same on each call, so repeated calls depend on an unchanged query being searched again.
        search("open me", answer);
    }
};

// An open panel kept showing "No matches" (or a deleted file) after the
// index changed, until the user typed again.
TEST(SearchModelSearchAgain, RunsTheQueryAgainAndKeepsTheSelectedFileWhereItIsStillThere) {
    const struct {
        const char* name;
        int moves;                    // Down presses before the index changed
        SearchAnswer again;           // the answer of the search run again
        int moreMoves;                // Down presses while that search is pending
        std::int64_t selectedFile;    // the file selected once it is applied
    } rows[] = {
        {"the selected file moved down a row", 1, answerOf({9, 1, 2, 3}), 0, 2},
        {"the selected file is gone: the touched selection is kept in range", 2, answerOf({1, 2}), 0, 2},
        {"an untouched selection on the first row follows its file", 0, answerOf({7, 1, 2, 3}), 0, 1},
        {"a press while it is pending chooses the file", 0, answerOf({3, 2, 1}), 1, 2},
        {"from nothing to a new file", 0, answerOf({5}), 0, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        // The first answer is picked by the row's name, so renaming the last row would change what
        // it tests.
        f.search("narwhal", std::string(row.name).starts_with("from nothing") ? answerOf({}) : answerOf({1, 2, 3}));
        for (int i = 0; i < row.moves; ++i) f.model->moveSelection(1);
        const std::size_t searches = f.service.searches.size();

        f.model->searchAgain();
        drain();
        // The model counts as searching from the start of the wait, before the service has been
        // called.
        EXPECT_TRUE(f.model->searching());
        EXPECT_EQ(f.service.searches.size(), searches) << "debounced like typing";
        // These presses move through the old list, which is still on show. In the fourth row one
        // press goes from file 1 to file 2, and file 2 is then looked up in the new list.
        for (int i = 0; i < row.moreMoves; ++i) f.model->moveSelection(1);
        f.sleep.advance(SearchModel::debounce);
        ASSERT_EQ(f.service.searches.size(), searches + 1);
        EXPECT_EQ(f.service.searches.back().query, "narwhal");
        f.service.answer(searches, row.again);
        EXPECT_FALSE(f.model->searching());
        ASSERT_TRUE(f.model->current());
        EXPECT_EQ(f.model->current()->fileID, row.selectedFile);
    }
}

// The self-check's "arrow press during in-flight search survives" failed
// now and then ("pressed→3, after results→2"): a watcher batch ran the query
// again while a keystroke's search was pending, and the file selected in the
// last query's list was then followed into the new one. Every order of the
// three events keeps the pressed row.
TEST(SearchModelSearchAgain, AnArrowPressWhileAKeystrokesSearchIsPendingKeepsItsRow) {
    enum class Step { type, press, indexChanged };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"typed, pressed, then the index changed", {Step::type, Step::press, Step::indexChanged}},
        {"typed, the index changed, then pressed", {Step::type, Step::indexChanged, Step::press}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        f.search("narwhal", answerOf({1, 2, 3, 4, 5}));
        f.model->moveSelection(1);
        f.model->moveSelection(1);  // file 3, row 2
        for (const Step step : row.steps) {
            // The trailing space makes this a different query, so it counts as a keystroke and not
            // as a search run again.
            if (step == Step::type) f.type("narwhal ");
            if (step == Step::press) f.model->moveSelection(1);  // file 4, row 3
            if (step == Step::indexChanged) f.model->searchAgain();
            // Gives each step's task the chance to start waiting before the next step replaces it.
            drain();
        }
        ASSERT_EQ(f.model->selection(), 3);
        f.sleep.advance(SearchModel::debounce);
        // The new query's list holds the pressed file a row higher.
        f.service.answer(f.service.searches.size() - 1, answerOf({1, 2, 4, 3, 5}));
        EXPECT_EQ(f.service.searches.back().query, "narwhal ");
        // Following file 4 would give row 2 in the new list. The row stays at 3 because the press
        // was made while a typed query was pending, and an index change must not turn that into
        // following a file.
        EXPECT_EQ(f.model->selection(), 3);
    }
}

TEST(SearchModelSearchAgain, AShortQueryRunsNothingAndTypingForgetsTheFile) {
    ModelFixture f;
    f.type("a");
    // The query is too short to search, so running it again is no reason to call the service
    // either.
    f.model->searchAgain();
    f.sleep.advance(SearchModel::debounce);
    EXPECT_TRUE(f.service.searches.empty());

    f.search("narwhal", answerOf({1, 2, 3}));
    f.model->moveSelection(1);  // file 2
    f.model->searchAgain();
    f.type("narwhals");  // typing replaces the search run again
    f.sleep.advance(SearchModel::debounce);
    f.service.answer(f.service.searches.size() - 1, answerOf({3, 2, 1}));
    // File 2 stands at row 1 of the answer, so row 0 shows that neither the file nor the earlier
    // press was carried into the typed query's list.
    EXPECT_EQ(f.model->selection(), 0) << "a keystroke's new list starts at its first row";
}

TEST(SearchModelOpening, ACodeResultGoesToTheEditorAtItsProjectRoot) {
    OpeningFixture f;
    // Project roots are looked for below the home folder.
    const std::filesystem::path project = std::filesystem::path(qEnvironmentVariable("HOME").toStdString()) / "app";
    // The .git folder marks "app" as the project root, so that folder, and not "src", must reach
    // the editor.
    std::filesystem::create_directories(project / ".git");
    std::filesystem::create_directories(project / "src");
    const auto source = project / "src" / "main.cpp";
    { std::ofstream(source) << "int main() {}\n"; }
    f.select(source, true);

    f.editorOpens_ = true;
    f.model->openSelected();
    EXPECT_EQ(f.editorOpens, QStringList{QString::fromStdString(source.string() + " @ " + project.string())});
    // Once the editor takes the file, the default application must not open it as well.
    EXPECT_TRUE(f.workspace->opened.empty());

    f.editorOpens_ = false;  // no editor could: the default application
    f.model->openSelected();
    EXPECT_EQ(f.workspace->opened, test::FakeWorkspace::Paths{source});
}

TEST(SearchModelOpening, FilesThatCouldRunAreRevealedInstead) {
    OpeningFixture f;
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // The literal is split after \x7F because the E that follows is a hex digit and would be read
    // into the escape.
    const auto elf = f.files.write("tool", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3E\0", 20));
    const auto script = f.files.write("run.sh", "#!/bin/sh\necho hi\n");
    const auto plain = f.files.write("notes", "just some words\n");
    const auto desktop = f.files.write("app.desktop", "[Desktop Entry]\nType=Application\nExec=xterm\n");
    const auto jar = f.files.write("app.jar", "PK\x03\x04");
    const auto pdf = f.files.write("paper.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    const auto picture = f.files.write("photo.png", "\x89PNG\r\n\x1a\n");
    const auto text = f.files.write("readme.txt", "hello\n");
    const auto link = f.files.path() / "link-to-tool";
    // A link is judged by its target, but it is the link's own path that gets revealed.
    std::filesystem::create_symlink(elf, link);
    const auto folder = f.files.path() / "folder";
    std::filesystem::create_directories(folder);
    using std::filesystem::perms;
    // The execute bit alone does not decide: the PDF and the picture have it and still open, while
    // the plain words in "notes" are revealed. The .desktop and .jar files are revealed without
    // having it.
    for (const auto& path : {elf, script, plain, pdf, picture}) {
        std::filesystem::permissions(path, perms::owner_exec, std::filesystem::perm_options::add);
    }
    struct Row {
        std::filesystem::path path;
        bool revealed;
    };
    const std::vector<Row> rows{
        {elf, true},     {script, true},  {plain, true},   {desktop, true}, {jar, true},   {link, true},
        {folder, true},  {pdf, false},    {picture, false}, {text, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.filename().string());
        // The rows share one fixture, so what the previous row recorded has to go first.
        f.workspace->opened.clear();
        f.workspace->revealed.clear();
        f.select(row.path, false);
        f.model->openSelected();
        const test::FakeWorkspace::Paths one{row.path};
        // The two checks together show that exactly one of the two actions took place, once and
        // with the path as given.
        EXPECT_EQ(f.workspace->revealed, row.revealed ? one : test::FakeWorkspace::Paths{});
        EXPECT_EQ(f.workspace->opened, row.revealed ? test::FakeWorkspace::Paths{} : one);
    }
}

TEST(SearchModelOpening, ThePlanTellsWhereReturnOpensACodeResult) {
    struct Row {
        const char* name;
        std::optional<SearchModel::EditorPlan> plan;
        bool isCode;
        std::optional<QString> text;
    };
    using P = SearchModel::EditorPlacement;
    // Four placements lead to two wordings: both tab cases read "new tab" and both window cases
    // "new window". The last row has a plan but is not code, so no text is shown.
    const std::vector<Row> rows{
        {"tab in the project window", SearchModel::EditorPlan{"VS Code", P::tabInProjectWindow}, true,
         "VS Code \u00b7 new tab"},
        {"tab in the current window", SearchModel::EditorPlan{"VS Code", P::tabInCurrentWindow}, true,
         "VS Code \u00b7 new tab"},
        {"new project window", SearchModel::EditorPlan{"Zed", P::newProjectWindow}, true, "Zed \u00b7 new window"},
        {"new window", SearchModel::EditorPlan{"Zed", P::newWindow}, true, "Zed \u00b7 new window"},
        {"no plan", std::nullopt, true, std::nullopt},
        {"not code", SearchModel::EditorPlan{"Zed", P::newWindow}, false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OpeningFixture f;
        f.plan = row.plan;
        // The file is never created, so the text depends on the result and the plan alone.
        f.select(f.files.path() / "main.cpp", row.isCode);
        EXPECT_EQ(f.model->openPlan(), row.text);
    }
    // Without a search nothing is selected, and there is nothing to plan for.
    ModelFixture empty;
    EXPECT_EQ(empty.model->openPlan(), std::nullopt);
}

}  // namespace
}  // namespace quarn
