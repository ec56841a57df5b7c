#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnML/MLXEmbedderBridge.hpp"
#include "desktop/FutureWait.hpp"
#include "support/RecordingEmbedding.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SmallDisk.hpp"
#include "support/TempDir.hpp"
#include "support/TestIndex.hpp"

namespace quarn {
namespace {

using test::awaited;

// Counts the engines the service builds, so that a test sees whether an open
// rebuilt. Each is a real Retriever, or the `replacement` when one is set.
struct EngineCounter {
    std::atomic<int> built{0};
    std::function<std::unique_ptr<SearchService::Engine>()> replacement;

    auto factory() {
        return [this](IndexStore& store, std::shared_ptr<TextEmbedding> embedder)
                   -> std::unique_ptr<SearchService::Engine> {
            ++built;
            if (replacement) return replacement();
            return SearchService::makeRetrieverEngine(store, std::move(embedder));
        };
    }
};

// An engine that answers from a script: each search takes the next outcome,
// or throws when the next entry is an error (a text: a std::runtime_error).
class ScriptedEngine final : public SearchService::Engine {
public:
    using Step = std::variant<Retriever::Outcome, std::string, SQLiteError>;
    explicit ScriptedEngine(std::shared_ptr<std::vector<Step>> steps) : steps_(std::move(steps)) {}
    void preload() override { throw std::runtime_error("no preload here"); }
    Retriever::Outcome search(std::string_view, int) override {
        Step step = steps_->front();
        steps_->erase(steps_->begin());
        if (auto* text = std::get_if<std::string>(&step)) throw std::runtime_error(*text);
        if (auto* error = std::get_if<SQLiteError>(&step)) throw *error;
        return std::get<Retriever::Outcome>(step);
    }

private:
    std::shared_ptr<std::vector<Step>> steps_;
};

struct ServiceFixture {
    test::TestIndex index;
    test::TempDir elsewhere;
    EngineCounter engines;
    std::shared_ptr<test::RecordingEmbedding> embedder = std::make_shared<test::RecordingEmbedding>();
    std::vector<std::string> lines;
    std::mutex linesMutex;
    std::optional<std::chrono::milliseconds> idleAfter;
    std::shared_ptr<QueueClock> clock;

    ServiceFixture() {
        const auto alpha = index.addFile({.path = "/docs/alpha.txt"});
        index.addChunk(alpha, "alpha report for the quarter");
        const auto beta = index.addFile({.path = "/docs/beta.txt"});
        index.addChunk(beta, "beta notes");
        index.addChunk(beta, "more beta notes");
    }

    QString missingPath() const { return QString::fromStdString((elsewhere.path() / "none" / "m0.sqlite").string()); }
    QString indexPath() const { return QString::fromStdString(index.path()); }

    // A service whose searches and reopen() use `path` (the index by default).
    std::unique_ptr<SearchService> service(std::optional<QString> path = std::nullopt) {
        SearchService::Dependencies d;
        d.makeEngine = engines.factory();
        d.embedder = embedder;
        d.bestEmbedder = [] { return std::make_shared<test::RecordingEmbedding>("other"); };
        d.debugSink = [this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        };
        d.path = path.value_or(indexPath());
        d.idleAfter = idleAfter;
        d.clock = clock;
        return std::make_unique<SearchService>(std::move(d));
    }
};

std::vector<std::string> names(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& result : results) out.push_back(result.name);
    return out;
}

TEST(SearchServiceSearch, TheFirstSearchOpensTheIndexAndTrimsItsQuery) {
    ServiceFixture f;
    test::ScopedEnvironment environment("QUARN_DEBUG_SEARCH", "");
    auto service = f.service();
    const SearchAnswer answer = awaited(service->search("  alpha \n", 25));
    EXPECT_EQ(names(answer.results), (std::vector<std::string>{"alpha.txt"}));
    EXPECT_EQ(service->state(), SearchService::State(SearchStates::Ready{2, 3}));
    EXPECT_FALSE(answer.error.has_value());
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_TRUE(f.lines[0].starts_with("SEARCH \"alpha\" -> 1 results | filters=[] hidden=0 spaces=")) << f.lines[0];
    EXPECT_TRUE(f.lines[0].ends_with("\n"));
    EXPECT_EQ(std::count(f.lines[0].begin(), f.lines[0].end(), '\n'), 1);
    const auto totals = awaited(service->stats());
    ASSERT_TRUE(totals.has_value());
    EXPECT_EQ(totals->files, 2);
    EXPECT_EQ(totals->chunks, 3);
}

TEST(SearchServiceSearch, ShortQueriesOpenNothingAndChangeNothing) {
    ServiceFixture f;
    auto service = f.service();
    EXPECT_FALSE(awaited(service->stats()).has_value());  // nothing open yet
    for (const QString query : {"a", "   ", " \n\t", " a ", "é", "e\u0301"}) {
        SCOPED_TRACE(query.toStdString());
        const SearchAnswer answer = awaited(service->search(query, 25));
        EXPECT_TRUE(answer.results.empty());
        EXPECT_FALSE(answer.cancelled);
    }
    EXPECT_EQ(f.engines.built, 0);
    EXPECT_EQ(service->state(), SearchService::State(SearchStates::Missing{}));
    EXPECT_TRUE(f.lines.empty());  // QUARN_DEBUG_SEARCH is not set: no line
}

TEST(SearchServiceSearch, WithoutAnIndexFileSearchingFindsNothingAndCreatesNothing) {
    ServiceFixture f;
    auto service = f.service(f.missingPath());
    EXPECT_TRUE(awaited(service->search("alpha", 25)).results.empty());
    EXPECT_EQ(service->state(), SearchService::State(SearchStates::Missing{}));
    EXPECT_FALSE(std::filesystem::exists(f.missingPath().toStdString()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.missingPath().toStdString()).parent_path()));
}

TEST(SearchServiceSearch, AFailedOpenKeepsTheEngineWhileReopenDropsIt) {
    ServiceFixture f;
    auto service = f.service(f.missingPath());
    EXPECT_EQ(awaited(service->open(f.indexPath())), SearchService::State(SearchStates::Ready{2, 3}));
    EXPECT_EQ(service->rootFolderNames(), QStringList{});

    EXPECT_EQ(awaited(service->open(f.missingPath())), SearchService::State(SearchStates::Missing{}));
    EXPECT_EQ(names(awaited(service->search("alpha", 25)).results), (std::vector<std::string>{"alpha.txt"}));

    EXPECT_EQ(awaited(service->reopen()), SearchService::State(SearchStates::Missing{}));
    EXPECT_TRUE(awaited(service->search("alpha", 25)).results.empty());
    EXPECT_FALSE(awaited(service->stats()).has_value());
}

// A full disk stopped searching once the write-ahead log held anything:
// opening failed with "disk I/O error", and the panel said that the index
// could not be opened.
TEST(SearchServiceSearch, AnIndexWhoseLogFilledTheDiskStillSearches) {
    test::SmallDisk disk(24 << 20);  // a log of more than one index region
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    ServiceFixture f;
    const std::string path = (disk.path() / "m0.sqlite").string();
    {
        test::TestIndex index(path);
        index.addChunk(index.addFile({.path = "/docs/alpha.txt"}), "alpha report for the quarter");
        ASSERT_TRUE(test::SmallDisk::fillWithLog(index.store().db()));
    }
    disk.fill();  // whatever closing gave back
    auto service = f.service(QString::fromStdString(path));
    EXPECT_EQ(awaited(service->open(QString::fromStdString(path))), SearchService::State(SearchStates::Ready{1, 1}));
    EXPECT_EQ(names(awaited(service->search("alpha", 25)).results), (std::vector<std::string>{"alpha.txt"}));
    EXPECT_EQ(awaited(service->reopen()), SearchService::State(SearchStates::Ready{1, 1}));
}

TEST(SearchServiceSearch, BadDatabasesFailWithTheirTextAndAreLeftAsTheyWere) {
    ServiceFixture f;
    const auto notSQLite = f.elsewhere.write("text.sqlite", "this is not a database, only some text\n");
    const auto folder = f.elsewhere.path() / "folder.sqlite";
    std::filesystem::create_directories(folder);
    auto service = f.service();
    ASSERT_EQ(awaited(service->open(f.indexPath())), SearchService::State(SearchStates::Ready{2, 3}));
    for (const auto& path : {notSQLite, folder}) {
        SCOPED_TRACE(path.string());
        const auto before = std::filesystem::is_regular_file(path) ? std::filesystem::file_size(path) : 0;
        const SearchService::State state = awaited(service->open(QString::fromStdString(path.string())));
        const auto* failed = std::get_if<SearchStates::Failed>(&state);
        ASSERT_NE(failed, nullptr);
        EXPECT_FALSE(failed->text.isEmpty());
        if (std::filesystem::is_regular_file(path)) {
            EXPECT_EQ(std::filesystem::file_size(path), before);
        }
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
        // The engine of the good open still answers.
        EXPECT_EQ(awaited(service->search("beta", 25)).results.size(), 1u);
    }
}

TEST(SearchServiceSearch, AnIndexThatAnotherConnectionHoldsLockedFailsToOpen) {
    ServiceFixture f;
    const std::string locked = (f.elsewhere.path() / "locked.sqlite").string();
    { IndexStore made(locked); }
    SQLiteDB holder(locked);
    holder.exec("PRAGMA locking_mode=EXCLUSIVE;");
    holder.exec("BEGIN EXCLUSIVE;");
    auto service = f.service();
    // After the store's busy timeout.
    const SearchService::State state = awaited(service->open(QString::fromStdString(locked)));
    const auto* failed = std::get_if<SearchStates::Failed>(&state);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->text.contains("locked")) << failed->text.toStdString();
    holder.exec("ROLLBACK;");
}

TEST(SearchServiceSearch, AnUnchangedIndexKeepsItsEngineUntilAnotherConnectionCommits) {
    ServiceFixture f;
    auto service = f.service();
    EXPECT_EQ(awaited(service->open(f.indexPath())), SearchService::State(SearchStates::Ready{2, 3}));
    EXPECT_EQ(awaited(service->open(f.indexPath())), SearchService::State(SearchStates::Ready{2, 3}));
    EXPECT_EQ(f.engines.built, 1);

    // Another system embedder is of the same kind: still no rebuild.
    awaited(service->loadBestEmbedder());
    awaited(service->open(f.indexPath()));
    EXPECT_EQ(f.engines.built, 1);

    f.index.addFile({.path = "/docs/gamma.txt"});
    EXPECT_EQ(awaited(service->open(f.indexPath())), SearchService::State(SearchStates::Ready{3, 3}));
    EXPECT_EQ(f.engines.built, 2);

    EXPECT_EQ(awaited(service->reopen()), SearchService::State(SearchStates::Ready{3, 3}));
    EXPECT_EQ(f.engines.built, 3);
}

// An engine that notes, by the numbers the counter gave, which engine it
// was asked to take over from.
class HandOverEngine final : public SearchService::Engine {
public:
    HandOverEngine(int number, std::shared_ptr<std::vector<std::pair<int, int>>> handOvers)
        : number_(number), handOvers_(std::move(handOvers)) {}
    void takeOver(Engine& previous) override {
        handOvers_->emplace_back(dynamic_cast<HandOverEngine&>(previous).number_, number_);
    }
    void preload() override {}
    Retriever::Outcome search(std::string_view, int) override { return {}; }

private:
    int number_;
    std::shared_ptr<std::vector<std::pair<int, int>>> handOvers_;
};

// A reopen hands the engine dropped to the new one, so that it can bring
// its caches up to date instead of loading them anew; an open elsewhere, or
// one that keeps its engine, hands nothing over.
TEST(SearchServiceSearch, AReopenedEngineTakesOverFromTheOneBefore) {
    ServiceFixture f;
    auto handOvers = std::make_shared<std::vector<std::pair<int, int>>>();
    f.engines.replacement = [&] { return std::make_unique<HandOverEngine>(f.engines.built, handOvers); };
    auto service = f.service();
    awaited(service->open(f.indexPath()));
    awaited(service->reopen());
    f.index.addFile({.path = "/docs/gamma.txt"});
    awaited(service->reopen());
    awaited(service->open(f.indexPath()));  // unchanged: kept
    const test::TestIndex other;
    awaited(service->open(QString::fromStdString(other.path())));
    awaited(service->reopen());  // back to the service's path, another file than the one held
    EXPECT_EQ(f.engines.built, 5);
    EXPECT_EQ(*handOvers, (std::vector<std::pair<int, int>>{{1, 2}, {2, 3}}));
}

// Holds the threads that pass it (a preload, a closing engine) until it is
// opened, counting them.
class Gate {
public:
    void pass() {
        std::unique_lock held(lock_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(held, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard held(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool awaitWaiting(int threads) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, test::kPatience, [&] { return waiting_ >= threads; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// An engine that answers every search with one result named after its
// number; its preload, and its destruction, pass their gates when it has
// them, and it counts the times it was told it is idle.
class NumberedEngine final : public SearchService::Engine {
public:
    NumberedEngine(int number, Gate* gate, Gate* closing = nullptr, std::atomic<int>* idles = nullptr)
        : number_(number), gate_(gate), closing_(closing), idles_(idles) {}
    ~NumberedEngine() override {
        if (closing_) closing_->pass();
    }
    void preload() override {
        if (gate_) gate_->pass();
    }
    void idle() override {
        if (idles_) ++*idles_;
    }
    Retriever::Outcome search(std::string_view, int) override {
        Retriever::Outcome outcome;
        const std::string name = "engine " + std::to_string(number_);
        outcome.results.push_back(SearchResult(number_, "/" + name, name, 1, "", "keyword"));
        return outcome;
    }

private:
    int number_;
    Gate* gate_;
    Gate* closing_;
    std::atomic<int>* idles_;
};

// While a reopen builds its engine, the searches asked meanwhile are answered
// at once by the engine held; reopens asked while one runs supersede each
// other, so that only the last builds and is kept.
TEST(SearchServiceSearch, SearchesDuringAReopenAreAnsweredByTheEngineHeld) {
    ServiceFixture f;
    Gate gate;
    f.engines.replacement = [&] {
        const int number = f.engines.built;
        return std::make_unique<NumberedEngine>(number, number == 2 ? &gate : nullptr);
    };
    auto service = f.service();
    ASSERT_EQ(awaited(service->open(f.indexPath())), SearchService::State(SearchStates::Ready{2, 3}));
    f.index.addFile({.path = "/docs/gamma.txt"});

    auto reopening = service->reopen();
    ASSERT_TRUE(gate.awaitWaiting(1));
    EXPECT_EQ(names(awaited(service->search("alpha", 25)).results), (std::vector<std::string>{"engine 1"}));
    EXPECT_EQ(service->state(), SearchService::State(SearchStates::Ready{2, 3}));
    EXPECT_FALSE(reopening.isFinished());

    auto superseded = service->reopen();
    auto last = service->reopen();
    gate.open();
    EXPECT_EQ(awaited(reopening), SearchService::State(SearchStates::Ready{2, 3}));
    EXPECT_EQ(awaited(superseded), SearchService::State(SearchStates::Ready{2, 3}));
    EXPECT_EQ(awaited(last), SearchService::State(SearchStates::Ready{3, 3}));
    EXPECT_EQ(f.engines.built, 3);  // none for the reopen superseded before it began
    EXPECT_EQ(names(awaited(service->search("alpha", 25)).results), (std::vector<std::string>{"engine 3"}));
    EXPECT_EQ(service->state(), SearchService::State(SearchStates::Ready{3, 3}));
}

// The engine a reopen replaces closes away from the worker: closing joins
// its background work and its connections, and no search waits for that.
TEST(SearchServiceSearch, TheEngineAReopenReplacesClosesWithoutHoldingASearchBack) {
    ServiceFixture f;
    Gate closing;
    f.engines.replacement = [&] {
        const int number = f.engines.built;
        return std::make_unique<NumberedEngine>(number, nullptr, number == 1 ? &closing : nullptr);
    };
    auto service = f.service();
    awaited(service->open(f.indexPath()));
    f.index.addFile({.path = "/docs/gamma.txt"});

    EXPECT_EQ(awaited(service->reopen()), SearchService::State(SearchStates::Ready{3, 3}));
    ASSERT_TRUE(closing.awaitWaiting(1));
    EXPECT_EQ(names(awaited(service->search("alpha", 25)).results), (std::vector<std::string>{"engine 2"}));
    closing.open();
}

// Once no search followed for a while, the engine held is told it is idle
// (the application's lets the pages it read in place go); it answers the
// next search as before.
TEST(SearchServiceSearch, TheEngineHeldIsToldWhenNoSearchFollowed) {
    ServiceFixture f;
    f.idleAfter = std::chrono::milliseconds(1);
    std::atomic<int> idles{0};
    f.engines.replacement = [&] { return std::make_unique<NumberedEngine>(f.engines.built, nullptr, nullptr, &idles); };
    auto service = f.service();
    awaited(service->open(f.indexPath()));
    EXPECT_EQ(idles.load(), 0);  // no search yet

    EXPECT_EQ(names(awaited(service->search("alpha", 25)).results), (std::vector<std::string>{"engine 1"}));
    EXPECT_TRUE(test::eventually([&] { return idles.load() > 0; }));
    EXPECT_EQ(names(awaited(service->search("alpha", 25)).results), (std::vector<std::string>{"engine 1"}));
}

// What a take-over and idleness do to the engines that share it.
struct TakeOverWatch {
    Gate gate;  // holds each take-over until opened
    std::atomic<bool> takingOver{false};
    std::atomic<int> idles{0};
    std::atomic<int> idlesDuringTakeOver{0};
};

// An engine whose take-over from the engine before waits at the watch's
// gate, and which notes whether it is told it is idle meanwhile.
class TakeOverEngine final : public SearchService::Engine {
public:
    explicit TakeOverEngine(TakeOverWatch& watch) : watch_(watch) {}
    void takeOver(Engine&) override {
        watch_.takingOver = true;
        watch_.gate.pass();
        watch_.takingOver = false;
    }
    void preload() override {}
    Retriever::Outcome search(std::string_view, int) override { return {}; }
    void idle() override {
        ++watch_.idles;
        if (watch_.takingOver) ++watch_.idlesDuringTakeOver;
    }

private:
    TakeOverWatch& watch_;
};

// Idleness lets go of what a later engine may be taking over. Symptom
// before: the held engine was told it is idle while a reopen's engine took
// over from it, on another thread, and the take-over could replace and free
// what idleness was walking. Now idleness waits for the next turn.
TEST(SearchServiceSearch, NoEngineIsToldItIsIdleWhileALaterOneTakesOverFromIt) {
    ServiceFixture f;
    auto clock = std::make_shared<ManualQueueClock>();
    f.clock = clock;
    f.idleAfter = std::chrono::seconds(1);
    TakeOverWatch watch;
    f.engines.replacement = [&] { return std::make_unique<TakeOverEngine>(watch); };
    auto service = f.service();
    awaited(service->open(f.indexPath()));
    awaited(service->search("alpha", 25));  // idleness due in 1 s

    auto reopening = service->reopen();
    ASSERT_TRUE(watch.gate.awaitWaiting(1));
    clock->advance(std::chrono::seconds(2));
    awaited(service->stats());  // after the idleness that came due before it
    EXPECT_EQ(watch.idlesDuringTakeOver.load(), 0);

    watch.gate.open();
    EXPECT_EQ(awaited(reopening), SearchService::State(SearchStates::Ready{2, 3}));
    clock->advance(std::chrono::seconds(2));
    EXPECT_TRUE(test::eventually([&] { return watch.idles.load() == 1; }));
    EXPECT_EQ(watch.idlesDuringTakeOver.load(), 0);
}

// Destroying the service while a reopen ends. Symptom before: the reopen's
// last step on the worker handed the engine it replaced to the queue of
// reopens, which the service had destroyed first (a heap-use-after-free
// under AddressSanitizer within a few dozen rounds). Each round destroys the
// service as soon as the reopen's engine has warmed, while the reopen counts
// the index and hands its engine to the worker; what fails is the
// sanitizer's check of every memory access.
TEST(SearchServiceSearch, DestroyingTheServiceWhileAReopenEndsIsSafe) {
    ServiceFixture f;
    Gate warmed;
    warmed.open();  // counts the preloads, holding none
    f.engines.replacement = [&] { return std::make_unique<NumberedEngine>(f.engines.built, &warmed); };
    constexpr int kRounds = 300;
    for (int round = 1; round <= kRounds; ++round) {
        auto service = f.service();
        static_cast<void>(service->reopen());
        ASSERT_TRUE(warmed.awaitWaiting(round));
    }
}

TEST(SearchServiceSearch, EachAnswerCarriesItsOwnSideValues) {
    ServiceFixture f;
    auto steps = std::make_shared<std::vector<ScriptedEngine::Step>>();
    Retriever::Outcome first;
    first.results.push_back(SearchResult(1, "/docs/alpha.txt", "alpha.txt", 1, "", "keyword"));
    // Of all the hidden code, only what matches the query is told.
    first.diagnostics.projectSourceHidden = 7;
    first.diagnostics.projectSourceMatching = 3;
    first.diagnostics.unmatchedTerms = {"zebra"};
    steps->push_back(first);
    steps->push_back(std::string("disk on fire"));
    steps->push_back(Retriever::Outcome{});
    f.engines.replacement = [steps] { return std::make_unique<ScriptedEngine>(steps); };
    auto service = f.service();

    // Three searches queued at once: each answer holds its own values.
    auto one = service->search("alpha zebra", 25);
    auto two = service->search("alpha", 25);
    auto three = service->search("alpha", 25);
    const SearchAnswer a = awaited(one), b = awaited(two), c = awaited(three);

    EXPECT_EQ(a.results.size(), 1u);
    EXPECT_EQ(a.codeHidden, 3);
    EXPECT_EQ(a.unmatchedTerms, QStringList{"zebra"});
    EXPECT_FALSE(a.error.has_value());

    EXPECT_TRUE(b.results.empty());
    EXPECT_EQ(b.codeHidden, 3);  // a failure keeps it
    EXPECT_TRUE(b.unmatchedTerms.isEmpty());
    EXPECT_EQ(b.error, ErrorTexts::forPerson(ErrorTexts::Problem::other));

    EXPECT_EQ(c.codeHidden, 0);
    EXPECT_FALSE(c.error.has_value());
    EXPECT_EQ(service->lastError(), std::nullopt);
    EXPECT_EQ(service->lastCodeHidden(), 0);

    // A short query after a failure keeps the error it found, told in a
    // person's words: the panel shows it, SQLite's words and the SQL go to
    // standard error.
    const std::string sql = "SELECT rowid FROM fts_chunks WHERE fts_chunks MATCH ?;";
    steps->push_back(SQLiteError::step("disk I/O error", sql, SQLiteError::Cause::IO));
    testing::internal::CaptureStderr();
    const std::optional<QString> told = awaited(service->search("alpha", 25)).error;
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, ErrorTexts::forPerson(ErrorTexts::Problem::disk));
    EXPECT_FALSE(told.value_or("").contains("sql")) << told.value_or("").toStdString();
    EXPECT_NE(errors.find("quarn-app: search failed: sqlite step: disk I/O error sql: " + sql), std::string::npos)
        << errors;
    EXPECT_EQ(awaited(service->search("a", 25)).error, told);
    EXPECT_EQ(service->lastError(), told);
}

TEST(SearchServiceSearch, HostileQueriesReachTheEngineAsText) {
    ServiceFixture f;
    test::ScopedEnvironment environment("QUARN_DEBUG_SEARCH", "1");
    auto service = f.service();
    const QString hostile[] = {QString(10000, 'x'), QString::fromUtf8("\xFF\xFE report"),
                               QString::fromUtf8("a\0b\x01", 4), "\"alpha\" \\ type:image in:docs", "alpha\nbeta\r\t"};
    for (const QString& query : hostile) {
        SCOPED_TRACE(query.left(40).toStdString());
        const SearchAnswer answer = awaited(service->search(query, 25));
        EXPECT_FALSE(answer.cancelled);
    }
    ASSERT_EQ(f.lines.size(), std::size(hostile));
    for (const auto& line : f.lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line.substr(0, 80);
}

TEST(SearchServiceSearch, TheDebugLineEscapesTheQueryAndTheLists) {
    Retriever::Outcome outcome;
    outcome.results.resize(2);
    outcome.diagnostics.filters = {"type:image", "in:\"my\" docs"};
    outcome.diagnostics.spacesSearched = {"Latn"};
    outcome.diagnostics.projectSourceHidden = 4;
    outcome.diagnostics.vectorHits = 7;
    outcome.diagnostics.lexicalHits = 5;
    outcome.diagnostics.lexicalEvidence = 3;
    outcome.diagnostics.partialMatchesDropped = 1;
    outcome.diagnostics.codeDeferred = 2;
    EXPECT_EQ(SearchService::debugLine("sunset", outcome),
              "SEARCH \"sunset\" -> 2 results | filters=[\"type:image\", \"in:\\\"my\\\" docs\"] hidden=4 "
              "spaces=[\"Latn\"] vec=7 bm25=5 evidence=3 partialDropped=1 codeDeferred=2\n");
    struct Row {
        std::string query, written;
    };
    const std::vector<Row> rows{
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"one\ntwo", "\"one\\ntwo\""},
        {"a\tb\rc", "\"a\\tb\\rc\""},
        {std::string("x\0y\x1f", 4), "\"x\\u0000y\\u001F\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    const Retriever::Outcome empty;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        EXPECT_EQ(SearchService::debugLine(row.query, empty),
                  "SEARCH " + row.written +
                      " -> 0 results | filters=[] hidden=0 spaces=[] vec=0 bm25=0 evidence=0 partialDropped=0 "
                      "codeDeferred=0\n");
    }
}

TEST(SearchServiceSearch, LoadBestEmbedderKeepsTheTransformerBridge) {
    struct Row {
        const char* name;
        std::shared_ptr<TextEmbedding> held;
        int asked;
    };
    auto bridge = std::make_shared<MLXEmbedderBridge>(std::make_shared<MLXTextEmbedder>("none/none", true), "e5");
    const std::vector<Row> rows{
        {"system embedder", std::make_shared<test::RecordingEmbedding>(), 2},
        {"bridge", bridge, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        int asked = 0;
        SearchService::Dependencies d;
        d.embedder = row.held;
        d.bestEmbedder = [&asked] {
            ++asked;
            return std::make_shared<test::RecordingEmbedding>();
        };
        d.path = QString::fromStdString((dir.path() / "m0.sqlite").string());
        SearchService service(std::move(d));
        awaited(service.loadBestEmbedder());
        awaited(service.loadBestEmbedder());
        EXPECT_EQ(asked, row.asked);
    }
}

// An engine that holds each search until the test lets it go, counting its
// searches and noting the thread they ran on.
class GateEngine final : public SearchService::Engine {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int entered = 0;
        std::thread::id thread;

        void release() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
        int enteredCount() {
            std::lock_guard lock(mutex);
            return entered;
        }
    };

    explicit GateEngine(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void preload() override {}
    Retriever::Outcome search(std::string_view, int) override {
        std::unique_lock lock(gate_->mutex);
        ++gate_->entered;
        gate_->thread = std::this_thread::get_id();
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [this] { return gate_->open; });
        return {};
    }

private:
    std::shared_ptr<Gate> gate_;
};

TEST(SearchServiceSearch, ASearchCancelledWhileWaitingNeverReachesTheEngine) {
    ServiceFixture f;
    auto gate = std::make_shared<GateEngine::Gate>();
    f.engines.replacement = [gate] { return std::make_unique<GateEngine>(gate); };
    auto service = f.service();
    auto running = service->search("first", 25);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->enteredCount() == 1; }, 120'000));
    std::stop_source waiting;
    auto behind = service->search("second", 25, waiting.get_token());
    auto last = service->search("third", 25);
    waiting.request_stop();
    gate->release();

    EXPECT_FALSE(awaited(running).cancelled);
    EXPECT_TRUE(awaited(behind).cancelled);
    EXPECT_FALSE(awaited(last).cancelled);
    EXPECT_EQ(gate->enteredCount(), 2);
    EXPECT_NE(gate->thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace quarn
