/*
 * Proves on a real scratch folder that changes on disk reach the full-text index without an
 * explicit indexing call. A place is chosen, a seed file is indexed once on a worker, and a
 * watcher is then started on the same database. The steps share one Run and must keep their order,
 * since the edit and the deletion act on the invoice.txt written by the first step. Results come
 * from polling the database, not from the watcher's update callback, which is left empty.
 */
#include "QuarnApp/SelfCheck/WatcherCheck.hpp"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Linux/PosixError.hpp"
#include "Platform/Linux/ScratchFolder.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"
#include "QuarnApp/Shell/FolderIndexing.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"

namespace quarn::SelfCheck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same length as kPollSleep, in seconds: pollFor() sleeps by one and adds up the other, so
// change both together or the limits are miscounted.
constexpr double kPollStep = 0.2;
constexpr auto kPollSleep = 200ms;
// Longer than kStreamLatency, to keep the first write clear of the watcher's start.
constexpr auto kSettleBeforeFirstWrite = 400ms;
// In seconds, like kStreamLatency. Their sum, 0.8 s, has to stay well below the default
// ignoredWait of 2.5 s, or finding nothing in checkBuildFolder() would prove nothing.
constexpr double kQuietPeriod = 0.6;
constexpr double kStreamLatency = 0.2;

// Serves both the first run and the watcher, so the two index by the same rules.
std::unique_ptr<Indexer> makeIndexer(IndexStore& store) {
    return makeWatchedBatchIndexer(store, 2);
}

// Each count opens a connection of its own, so it sees what the watcher has
// committed by now; whatever fails counts as 0.
std::int64_t matches(const std::string& database, const std::string& term) {
    try {
        IndexStore store(database);
        // The added quotes make the term one string in the full-text query syntax, so no part of
        // it is read as an operator; a term must therefore hold no quote itself.
        const auto rows = store.db().query("SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH ?;",
                                           {SQLValue("\"" + term + "\"")},
                                           [](const Statement& row) { return row.integer(0); });
        return rows.empty() ? 0 : rows.front();
    } catch (const std::exception&) {
        // A failed read looks like "no match yet", so a wait for a word to appear simply polls
        // again.
        return 0;
    }
}

std::int64_t fileTotal(const std::string& database) {
    try {
        IndexStore store(database);
        return store.stats().files;
    } catch (const std::exception&) {
        return 0;
    }
}

// Tests `condition`, then sleeps 0.2 s at a time until it holds or `limit`
// seconds have been waited; a wait that runs out tests it once more.
QCoro::Task<bool> pollFor(double limit, std::function<bool()> condition) {
    // Adds up the sleeps only, not the time the condition takes. A limit of 0.5 sleeps three times
    // (0.2, 0.4, 0.6) and tests four times. The condition is held by value in the coroutine's
    // frame, so a caller's lambda outlives each suspension, but whatever it points to must do so
    // as well.
    double waited = 0.0;
    while (!condition()) {
        co_await pause(kPollSleep);
        const double next = waited + kPollStep;
        if (next >= limit) co_return condition();
        waited = next;
    }
    co_return true;
}

// The first place that can hold a scratch folder whose files the watcher
// would see; with none, the reasons for each place tried.
std::optional<ScratchFolder> makeScratch(const std::vector<fs::path>& places, QStringList& tried) {
    for (const fs::path& place : places) {
        // Only a path is built here, nothing on disk. It has the shape of a real scratch file's
        // path, so the watcher's own filter can rule a place out before a folder is made there.
        const fs::path probe = place / (std::string(kWatcherScratchPrefix) + "XXXXXX") / "seed.txt";
        if (!IndexWatcher::isWorthIndexing(probe.string())) {
            tried << QString::fromStdString(place.string()) + ": passed over by folder watching";
            continue;
        }
        try {
            return ScratchFolder::make(place, kWatcherScratchPrefix);
        } catch (const PosixError& error) {
            // Only a PosixError moves on to the next place; another exception leaves the function.
            tried << QString::fromStdString(error.what());
        }
    }
    return std::nullopt;
}

QString text(const std::string& value) { return QString::fromStdString(value); }

// The polling lambdas capture `this`, so a Run must stay alive until each of its tasks has been
// awaited.
class Run {
public:
    Run(CheckRecorder::Check check, WatcherCheckLimits limits, ScratchFolder& scratch)
        : check_(std::move(check)),
          limits_(limits),
          scratch_(scratch),
          root_(scratch.path().string()),
          database_((scratch.path() / "index.sqlite").string()) {}

    const std::string& database() const { return database_; }
    const std::string& root() const { return root_; }
    std::int64_t count(const std::string& term) const { return matches(database_, term); }

    // A failed read leaves the list empty and is recorded as a failed check with 0 roots. The
    // comparison is by exact text.
    void checkRoot(IndexStore& store) {
        std::vector<IndexStore::RootEntry> roots;
        try {
            roots = store.roots();
        } catch (const std::exception&) {
        }
        bool found = false;
        for (const auto& entry : roots) found = found || entry.path == root_;
        check_(found, "watcher: indexed folder is recorded as a root", QString("%1 root(s)").arg(roots.size()));
    }

    // The watcher is given the database but not the folder, so it depends on the root having been
    // recorded by the first indexing run. If start() throws, the check fails but the watcher is
    // still returned, and the later steps run and report for themselves.
    std::shared_ptr<IndexWatcher> startWatcher(IndexWatcher::Services services) {
        auto watcher = IndexWatcher::create(
            database_, kQuietPeriod, kStreamLatency, makeIndexer, [](const IndexWatcher::Update&, IndexWatcher::Trigger) {},
            std::move(services));
        std::vector<IndexWatcher::WatchedRoot> watched;
        try {
            watched = watcher->start();
        } catch (const std::exception&) {
        }
        QStringList paths;
        bool found = false;
        for (const auto& entry : watched) {
            paths << text(entry.path);
            found = found || entry.path == root_;
        }
        check_(found, "watcher: stream started on the root", paths.isEmpty() ? "no roots watched" : paths.join(", "));
        return watcher;
    }

    QCoro::Task<> checkNewFile() {
        co_await pause(kSettleBeforeFirstWrite);
        scratch_.writeFile("invoice.txt", "brontosaurus levitation invoice for the kitchen");
        auto waiting = pollFor(limits_.changeSeconds, [this] { return count("brontosaurus") > 0; });
        const bool seen = co_await waiting;
        check_(seen, "watcher: a new file becomes searchable on its own",
               seen ? QString("picked up 'brontosaurus'") : QString("still missing after %1s").arg(limits_.changeSeconds));
    }

    // Tells the two texts apart by words found in just one of them: "perihelion" shows that the
    // new text arrived, "levitation" that the old one was not cleared. "brontosaurus" is in both
    // and would show neither.
    QCoro::Task<> checkEdit() {
        scratch_.writeFile("invoice.txt", "brontosaurus replaced by perihelion entirely");
        auto waiting = pollFor(limits_.changeSeconds, [this] { return count("perihelion") > 0; });
        const bool seen = co_await waiting;
        const std::int64_t stale = count("levitation");
        check_(seen && stale == 0, "watcher: an edit replaces the old content",
               QString("perihelion=%1 stale levitation=%2").arg(count("perihelion")).arg(stale));
    }

    QCoro::Task<> checkDeletion() {
        // Read before the removal, because a quick watcher could otherwise have lowered the total
        // already.
        const std::int64_t before = fileTotal(database_);
        scratch_.removeFile("invoice.txt");
        auto waiting = pollFor(limits_.changeSeconds, [this, before] {
            return fileTotal(database_) < before && count("perihelion") == 0;
        });
        const bool gone = co_await waiting;
        check_(gone, "watcher: a deleted file leaves the index",
               QString("files %1 → %2, perihelion=%3").arg(before).arg(fileTotal(database_)).arg(count("perihelion")));
    }

    QCoro::Task<> checkRounds() {
        QStringList failures;
        for (int i = 1; i <= 3; ++i) {
            // Each round has its own word and file, so leftovers of round 1 cannot satisfy round
            // 2.
            const std::string term = "quinquagesima" + std::to_string(i);
            const std::string file = "round" + std::to_string(i) + ".txt";
            scratch_.writeFile(file, term + " recurring watcher round " + std::to_string(i));
            auto creation = pollFor(limits_.roundSeconds, [this, term] { return count(term) > 0; });
            const bool created = co_await creation;
            if (!created) {
                failures << QString("round %1: create not seen").arg(i);
                // The word's count is still 0 here, so a wait for its deletion would succeed at
                // once and prove nothing.
                continue;
            }
            scratch_.removeFile(file);
            auto deletion = pollFor(limits_.roundSeconds, [this, term] { return count(term) == 0; });
            const bool deleted = co_await deletion;
            if (!deleted) failures << QString("round %1: delete not seen").arg(i);
        }
        check_(failures.isEmpty(), "watcher: keeps working across repeated changes",
               failures.isEmpty() ? "3 create/delete rounds all observed" : failures.join(" | "));
    }

    QCoro::Task<> checkBuildFolder() {
        scratch_.writeFile("dist/bundle.txt", "chlorofluorocarbon bundle artifact");
        // An absence cannot be polled for, so the file gets a fixed time in which to show up
        // wrongly.
        co_await pause(limits_.ignoredWait);
        const std::int64_t chunks = count("chlorofluorocarbon");
        check_(chunks == 0, "watcher: build directories stay ignored", QString("dist/ file produced %1 chunk(s)").arg(chunks));
    }

private:
    const CheckRecorder::Check check_;
    const WatcherCheckLimits limits_;
    // Not owned; runWatcherCheck() declares the folder before the Run, so it is destroyed after
    // it.
    ScratchFolder& scratch_;
    const std::string root_;
    // Lies inside the folder being indexed, so it goes when the scratch folder is removed.
    const std::string database_;
};

}  // namespace

QCoro::Task<> runWatcherCheck(CheckRecorder::Check check, WatcherCheckSetup setup) {
    // Recorded only by the two early exits; a full run records its seven lines under other names.
    static constexpr const char* kCreated = "watcher: scratch index created";
    QStringList tried;
    std::optional<ScratchFolder> scratch = makeScratch(setup.places, tried);
    if (!scratch) {
        check(false, kCreated, "no private place for the scratch folder; tried " + tried.join("; "));
        co_return;
    }
    // Made before the watcher starts, so checkBuildFolder() later only adds a file to it.
    scratch->makeFolders("dist");
    scratch->writeFile("seed.txt", "zygomorphic quetzal seed document");
    Run run(check, setup.limits, *scratch);

    std::unique_ptr<IndexStore> store;
    try {
        store = std::make_unique<IndexStore>(run.database());
    } catch (const std::exception&) {
        check(false, kCreated, text("could not open " + run.database()));
        co_return;
    }
    // The worker borrows the store by raw pointer. That holds because the store is neither used
    // nor reset here until the task has been awaited.
    auto indexing = Tasks::detached(Tasks::Priority::Utility, [store = store.get(), root = run.root()] {
        try {
            static_cast<void>(makeIndexer(*store)->index(root));
        } catch (const std::exception&) {
        }
    });
    co_await indexing;

    run.checkRoot(*store);
    const std::shared_ptr<IndexWatcher> watcher = run.startWatcher(std::move(setup.services));
    // Each step is a named task: g++ 12 mishandles temporaries inside co_await.
    auto newFile = run.checkNewFile();
    co_await newFile;
    auto edit = run.checkEdit();
    co_await edit;
    auto deletion = run.checkDeletion();
    co_await deletion;
    auto rounds = run.checkRounds();
    co_await rounds;
    auto buildFolder = run.checkBuildFolder();
    co_await buildFolder;
    // The order matters: the watcher stops first, then this connection closes, and only then is
    // the folder holding the database deleted.
    watcher->stop();
    store.reset();
    scratch->remove();
}

}  // namespace quarn::SelfCheck
