#include "QuarnApp/SearchService.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QPromise>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "Platform/Linux/BaseDirectories.hpp"
#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/StringLists.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Search/UnlessDamaged.hpp"
#include "QuarnKit/Support/Text.hpp"
#include "QuarnML/EmbedderFactory.hpp"
#include "QuarnML/MLXEmbedderBridge.hpp"
#include "QuarnML/SharedEmbedder.hpp"

namespace quarn {

namespace {

class RetrieverEngine final : public SearchService::Engine {
public:
    // With QUARN_DEBUG_SEARCH set, every candidate is scored, so that the
    // counters of the diagnostics line count over all candidates.
    RetrieverEngine(IndexStore& store, std::shared_ptr<TextEmbedding> embedder)
        : retriever_(store, std::move(embedder), std::make_shared<Enricher>()) {
        retriever_.setScoresEveryCandidate(std::getenv("QUARN_DEBUG_SEARCH") != nullptr);
    }

    void takeOver(SearchService::Engine& previous) override {
        if (auto* engine = dynamic_cast<RetrieverEngine*>(&previous)) retriever_.takeOver(engine->retriever_);
    }
    void preload() override { retriever_.preload(); }
    Retriever::Outcome search(std::string_view query, int limit) override {
        return retriever_.searchSync(query, limit, false, std::nullopt, 0, true);
    }
    // What top shows of the process then stays the same whatever the
    // searches read of a large index.
    void idle() override { retriever_.releaseMappedPages(); }

private:
    Retriever retriever_;
};

bool isBridge(const std::shared_ptr<TextEmbedding>& embedder) {
    return dynamic_cast<const MLXEmbedderBridge*>(embedder.get()) != nullptr;
}

// Embedders of one kind build the same engine: a system embedder both times,
// or the same transformer bridge.
bool sameKind(const std::shared_ptr<TextEmbedding>& a, const std::shared_ptr<TextEmbedding>& b) {
    return a == b || (!isBridge(a) && !isBridge(b));
}

std::int64_t total(IndexStore& store, const std::string& sql) {
    const auto rows = store.db().query(sql, {}, [](const Statement& row) { return row.integer(0); });
    return rows.empty() ? 0 : rows.front();
}

// Changes whenever another connection commits to the database.
std::int64_t dataVersion(IndexStore& store) { return total(store, "PRAGMA data_version;"); }

QStringList folderNames(IndexStore& store) {
    QStringList names;
    for (const auto& root : store.roots()) {
        names << QString::fromStdString(std::filesystem::path(root.path).filename().string());
    }
    return names;
}

// Between double quotes, with a backslash before '"' and '\', and control
// characters written as escapes, so that any text stays on one line.
std::string escapedText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", unsigned{byte});
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += escapedText(items[i]);
    }
    return out + "]";
}

void writeToStandardError(std::string_view line) {
    // One write, so that lines of concurrent writers do not interleave.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Long enough that the searches of one person's typing come before it.
constexpr std::chrono::seconds kIdleAfter{5};

SearchService::Dependencies completed(SearchService::Dependencies d) {
    if (!d.makeEngine) d.makeEngine = SearchService::makeRetrieverEngine;
    if (!d.bestEmbedder) d.bestEmbedder = [] { return EmbedderFactory::best(false); };
    if (!d.embedder) d.embedder = std::make_shared<Embedder>();
    if (!d.debugSink) d.debugSink = writeToStandardError;
    if (d.path.isEmpty()) d.path = SearchService::defaultPath();
    if (!d.idleAfter) d.idleAfter = kIdleAfter;
    return d;
}

}  // namespace

// What the main thread learns of the worker with each answer.
struct SearchService::Snapshot {
    State state;
    int codeHidden = 0;
    QStringList unmatchedTerms;
    std::optional<QString> error;
    QStringList rootFolderNames;
    std::int64_t damageReports = 0;
};

// The service's state on its worker thread; only that thread touches it,
// except for what a reopen builds on the reopening thread (reopened()).
class SearchService::Worker {
    struct Held;

public:
    // One open's outcome before the worker adopts it: the state, and when
    // ready, what is held from then on.
    struct Opening {
        State state;
        std::shared_ptr<Held> held;
        QStringList rootFolderNames;
        // SQLite's words when the open met a damaged file.
        std::optional<std::string> damage;
    };

    // What a reopen starts from, read on the worker.
    struct ReopenStart {
        std::shared_ptr<Held> previous;
        std::shared_ptr<TextEmbedding> embedder;
    };

    explicit Worker(Dependencies dependencies)
        : dependencies_(std::move(dependencies)), embedder_(dependencies_.embedder) {}

    // The number of the newest open or reopen asked for; a reopen of a lower
    // number is superseded. Any thread.
    std::atomic<std::uint64_t> latest{0};

    void loadBestEmbedder() {
        if (!isBridge(embedder_)) embedder_ = dependencies_.bestEmbedder();
    }

    State open(const std::string& path) {
        struct ::stat status {};
        if (isMissing(path, status)) {
            state_ = SearchStates::Missing{};
            return state_;
        }
        if (unchanged(status)) {
            state_ = held_->ready;
            return state_;
        }
        std::optional<Opening> opening = opened(path, status, embedder_, nullptr, [] { return false; });
        state_ = opening->state;
        if (opening->held) adopt(std::move(*opening));
        if (opening->damage) noteDamage(path, *opening->damage);
        return state_;
    }

    ReopenStart reopenStart() const { return {held_, embedder_}; }

    // On the reopening thread: the open of the service's path that reopen
    // number `number` makes, taking over from `start.previous` while it goes
    // on answering; none once a newer open or reopen supersedes it. Touches
    // nothing of the worker's but the dependencies.
    std::optional<Opening> reopened(std::uint64_t number, ReopenStart start) const {
        const auto superseded = [this, number] { return latest.load() != number; };
        if (superseded()) return std::nullopt;
        const std::string path = dependencies_.path.toStdString();
        struct ::stat status {};
        if (isMissing(path, status)) return Opening{SearchStates::Missing{}, nullptr, {}, std::nullopt};
        Held* previous = start.previous && isSameFile(*start.previous, status) &&
                                 sameKind(start.previous->embedder, start.embedder)
                             ? start.previous.get()
                             : nullptr;
        return opened(path, status, start.embedder, previous, superseded);
    }

    // Back on the worker: what reopen number `number` opened replaces what
    // is held, unless a newer open or reopen superseded it. What it replaces
    // goes to `release` (an engine takes a while to close: its background
    // work, its connections), as does an opening superseded.
    State adoptReopened(std::uint64_t number, std::optional<Opening> opening,
                        const std::function<void(std::shared_ptr<void>)>& release) {
        if (!opening) return state_;
        if (latest.load() != number) {
            release(std::move(opening->held));
            return state_;
        }
        state_ = opening->state;
        std::shared_ptr<Held> replaced = held_;
        if (opening->held) {
            adopt(std::move(*opening));
        } else {
            held_.reset();
        }
        release(std::move(replaced));
        if (opening->damage) noteDamage(dependencies_.path.toStdString(), *opening->damage);
        return state_;
    }

    SearchAnswer search(const std::string& query, int limit, const std::stop_token& token) {
        if (token.stop_requested()) {
            SearchAnswer answer = sideValues();
            answer.cancelled = true;
            return answer;
        }
        const std::string trimmed = Text::trimmed(query);
        if (Text::graphemeCount(trimmed) < 2) return sideValues();
        if (!held_) open(dependencies_.path.toStdString());
        if (!held_) return sideValues();
        SharedEmbedder::markUsed();
        Retriever::Outcome outcome;
        try {
            std::lock_guard searching(held_->searching);
            outcome = held_->engine->search(trimmed, limit);
        } catch (const SQLiteError& error) {
            if (error.cause() != SQLiteError::Cause::Corrupt) return failedOver(error);
            noteDamage(held_->store->path(), error.what());
            return failed(QString::fromUtf8(kDamagedIndexNotice));
        } catch (const std::exception& error) {
            return failedOver(error);
        } catch (...) {
            ErrorTexts::log("search failed", QStringLiteral("unknown error"));
            return failed(ErrorTexts::forPerson(ErrorTexts::Problem::other));
        }
        if (std::getenv("QUARN_DEBUG_SEARCH")) dependencies_.debugSink(debugLine(trimmed, outcome));
        lastCodeHidden_ = outcome.diagnostics.projectSourceMatching;
        lastUnmatchedTerms_ = toQStringList(outcome.diagnostics.unmatchedTerms);
        lastError_.reset();
        SearchAnswer answer = sideValues();
        answer.results = std::move(outcome.results);
        return answer;
    }

    // Tells the engine held that it is idle, unless a reopen's engine is
    // taking over from it right now (which may replace what idleness would
    // let go); false then, and nothing was told.
    bool idle() {
        if (!held_) return true;
        std::unique_lock searching(held_->searching, std::try_to_lock);
        if (!searching) return false;
        held_->engine->idle();
        return true;
    }

    std::optional<Totals> stats() {
        if (!held_) return std::nullopt;
        try {
            IndexStore& store = *held_->store;
            return Totals{total(store, "SELECT COUNT(*) FROM files;"), total(store, "SELECT COUNT(*) FROM chunks;"),
                          total(store, "SELECT COUNT(*) FROM vectors;")};
        } catch (const SQLiteError& error) {
            if (error.cause() == SQLiteError::Cause::Corrupt) noteDamage(held_->store->path(), error.what());
            return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    Snapshot snapshot() const {
        return {state_, lastCodeHidden_, lastUnmatchedTerms_, lastError_, rootFolderNames_, damageReports_};
    }

private:
    // One open: the store, the engine over it (which goes first), and what
    // tells whether a later open would build the same.
    struct Held {
        std::unique_ptr<IndexStore> store;
        std::unique_ptr<Engine> engine;
        std::shared_ptr<TextEmbedding> embedder;
        SearchStates::Ready ready;
        std::int64_t dataVersion = 0;
        dev_t device = 0;
        ino_t inode = 0;
        // Held while the engine searches, and while a later engine takes
        // over from it on the reopening thread.
        std::mutex searching;
    };

    static bool isMissing(const std::string& path, struct ::stat& status) {
        return ::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
    }

    // Whether opening the index at `path` failed because its folder may not
    // be written. On a read-only file system SQLite reports the log's files
    // it could not make only as "unable to open database file", with the
    // errno of its last, read-only try, so the folder itself is asked too.
    static bool refusesWrites(const SQLiteError& error, const std::string& path) {
        if (error.cause() == SQLiteError::Cause::ReadOnly || error.cause() == SQLiteError::Cause::Permission) return true;
        if (error.cause() != SQLiteError::Cause::IO) return false;
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::absolute(path, ignored).parent_path();
        return ::access(folder.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM);
    }

    static bool isSameFile(const Held& held, const struct ::stat& status) {
        return status.st_dev == held.device && status.st_ino == held.inode;
    }

    // Opens the store at `path`, builds an engine taking over from
    // `previous` (held by then) and warms it: ready, or failed with the
    // error's text; none once `superseded` holds between the steps.
    std::optional<Opening> opened(const std::string& path, const struct ::stat& status,
                                  const std::shared_ptr<TextEmbedding>& embedder, Held* previous,
                                  const std::function<bool()>& superseded) const {
        try {
            auto held = std::make_shared<Held>();
            held->store = std::make_unique<IndexStore>(path);
            held->engine = dependencies_.makeEngine(*held->store, embedder);
            held->embedder = embedder;
            if (superseded()) return std::nullopt;
            try {
                if (previous) {
                    std::lock_guard searching(previous->searching);
                    held->engine->takeOver(*previous->engine);
                }
                held->engine->preload();
            } catch (const SQLiteError& error) {
                // A cold engine still searches, but not over a damaged file.
                if (error.cause() == SQLiteError::Cause::Corrupt) throw;
            } catch (...) {
                // A cold engine still searches; it warms on its first search.
            }
            if (superseded()) return std::nullopt;
            held->ready = {total(*held->store, "SELECT COUNT(*) FROM files;"),
                           total(*held->store, "SELECT COUNT(*) FROM chunks;")};
            held->dataVersion = dataVersion(*held->store);
            held->device = status.st_dev;
            held->inode = status.st_ino;
            QStringList names = rootFolderNamesOf(*held->store);
            State state = held->ready;
            return Opening{std::move(state), std::move(held), std::move(names), std::nullopt};
        } catch (const SQLiteError& error) {
            std::optional<std::string> damage;
            if (error.cause() == SQLiteError::Cause::Corrupt) damage = error.what();
            return Opening{SearchStates::Failed{QString::fromUtf8(error.what()), SQLiteError::isDiskFull(error),
                                                refusesWrites(error, path)},
                nullptr, {}, std::move(damage)};
        } catch (const std::exception& error) {
            return Opening{SearchStates::Failed{QString::fromUtf8(error.what())}, nullptr, {}, std::nullopt};
        }
    }

    void adopt(Opening opening) {
        held_ = std::move(opening.held);
        rootFolderNames_ = std::move(opening.rootFolderNames);
    }

    bool unchanged(const struct ::stat& status) const {
        if (!held_ || !isSameFile(*held_, status)) return false;
        if (!sameKind(held_->embedder, embedder_)) return false;
        try {
            return dataVersion(*held_->store) == held_->dataVersion;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Without folders, unless the index is damaged, completion offers none.
    static QStringList rootFolderNamesOf(IndexStore& store) {
        return unlessDamaged([&] { return folderNames(store); }, [] { return QStringList(); });
    }

    // Lets go of the store over the damaged file at `path`, and reports the
    // damage unless this file showed damage before. `path` is a copy: it may
    // be the held store's own, which goes first.
    void noteDamage(std::string path, const std::string& detail) {
        held_.reset();
        struct ::stat status {};
        const bool found = ::stat(path.c_str(), &status) == 0;
        const std::pair<dev_t, ino_t> file{found ? status.st_dev : 0, found ? status.st_ino : 0};
        if (found && file == damagedFile_) return;
        damagedFile_ = file;
        ++damageReports_;
        std::fprintf(stderr, "quarn-app: the index %s reads as damaged: %s\n", path.c_str(), detail.c_str());
    }

    // A search that `error` ended: its text to standard error, a person's
    // words to the panel.
    SearchAnswer failedOver(const std::exception& error) {
        ErrorTexts::log("search failed", QString::fromUtf8(error.what()));
        return failed(ErrorTexts::forPerson(error));
    }

    SearchAnswer failed(QString text) {
        lastError_ = std::move(text);
        lastUnmatchedTerms_.clear();
        return sideValues();
    }

    SearchAnswer sideValues() const { return {{}, lastCodeHidden_, lastUnmatchedTerms_, lastError_, false}; }

    const Dependencies dependencies_;
    std::shared_ptr<Held> held_;
    std::shared_ptr<TextEmbedding> embedder_;
    State state_ = SearchStates::Missing{};
    int lastCodeHidden_ = 0;
    QStringList lastUnmatchedTerms_;
    std::optional<QString> lastError_;
    QStringList rootFolderNames_;
    std::int64_t damageReports_ = 0;
    std::pair<dev_t, ino_t> damagedFile_{0, 0};  // the file of the last report
};

SearchService::SearchService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      queue_("quarn.search", dependencies.clock ? dependencies.clock : QueueClock::steady()),
      reopens_("quarn.reopen") {
    Dependencies complete = completed(std::move(dependencies));
    path_ = complete.path;
    idleAfter_ = *complete.idleAfter;
    worker_ = std::make_shared<Worker>(std::move(complete));
}

SearchService::~SearchService() {
    // A reopen still running gives up at its next step.
    ++worker_->latest;
}

std::unique_ptr<SearchService::Engine> SearchService::makeRetrieverEngine(IndexStore& store,
                                                                          std::shared_ptr<TextEmbedding> embedder) {
    return std::make_unique<RetrieverEngine>(store, std::move(embedder));
}

QString SearchService::defaultPath() {
    // Never destroyed: the background workers outlive main, and a task still
    // running while the process exits may ask for it after static objects
    // are gone.
    static const QString* const path = new QString(QString::fromStdString(BaseDirectories::indexDatabasePath().string()));
    return *path;
}

template <class Result>
void SearchService::deliver(std::shared_ptr<QPromise<Result>> promise, Result result, Snapshot snapshot) {
    QMetaObject::invokeMethod(
        this,
        [this, promise = std::move(promise), result = std::move(result), snapshot = std::move(snapshot)]() mutable {
            apply(snapshot);
            promise->addResult(std::move(result));
            promise->finish();
        },
        Qt::QueuedConnection);
}

template <class Result, class Work>
QFuture<Result> SearchService::enqueue(Work work) {
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    queue_.post([this, worker = worker_, promise, work = std::move(work)] {
        if constexpr (std::is_void_v<Result>) {
            work(*worker);
            QMetaObject::invokeMethod(
                this,
                [this, promise, snapshot = worker->snapshot()] {
                    apply(snapshot);
                    promise->finish();
                },
                Qt::QueuedConnection);
        } else {
            Result result = work(*worker);
            deliver(promise, std::move(result), worker->snapshot());
        }
    });
    return future;
}

void SearchService::apply(const Snapshot& snapshot) {
    state_ = snapshot.state;
    lastCodeHidden_ = snapshot.codeHidden;
    lastUnmatchedTerms_ = snapshot.unmatchedTerms;
    lastError_ = snapshot.error;
    rootFolderNames_ = snapshot.rootFolderNames;
    if (snapshot.damageReports == damageReports_) return;
    damageReports_ = snapshot.damageReports;
    emit indexDamaged();
}

QFuture<void> SearchService::loadBestEmbedder() {
    return enqueue<void>([](Worker& worker) { worker.loadBestEmbedder(); });
}

QFuture<SearchService::State> SearchService::open(const QString& path) {
    ++worker_->latest;  // supersedes the reopens asked for before
    return enqueue<State>([path = path.toStdString()](Worker& worker) { return worker.open(path); });
}

QFuture<SearchService::State> SearchService::reopen() {
    const std::uint64_t number = ++worker_->latest;
    auto promise = std::make_shared<QPromise<State>>();
    promise->start();
    QFuture<State> future = promise->future();
    // The worker goes on answering with what it holds while the new engine
    // is built here; it only hands over what is held and, at the end, takes
    // the new engine and hands back what that replaces, which closes here.
    // Only this queue's items post to the other, never the reverse (see the
    // members).
    reopens_.post([this, worker = worker_, promise, number] {
        Worker::ReopenStart start;
        queue_.sync([&] { start = worker->reopenStart(); });
        std::optional<Worker::Opening> opening = worker->reopened(number, std::move(start));
        std::shared_ptr<void> released;
        queue_.sync([&] {
            State state = worker->adoptReopened(number, std::move(opening), [&released](std::shared_ptr<void> replaced) {
                released = std::move(replaced);
            });
            deliver(promise, std::move(state), worker->snapshot());
        });
    });
    return future;
}

QFuture<SearchAnswer> SearchService::search(const QString& query, int limit, std::stop_token token) {
    return enqueue<SearchAnswer>([this, query = query.toStdString(), limit, token = std::move(token)](Worker& worker) {
        SearchAnswer answer = worker.search(query, limit, token);
        idleLater();
        return answer;
    });
}

void SearchService::idleLater() {
    if (idle_) idle_->cancel();
    // An engine busy with a reopen's take-over is told at the next turn.
    idle_ = queue_.postAfter(idleAfter_, [this, worker = worker_] {
        if (!worker->idle()) idleLater();
    });
}

QFuture<std::optional<SearchService::Totals>> SearchService::stats() {
    return enqueue<std::optional<Totals>>([](Worker& worker) { return worker.stats(); });
}

QString SearchService::databasePath() const { return path_; }

std::string SearchService::debugLine(std::string_view query, const Retriever::Outcome& outcome) {
    const SearchDiagnostics& d = outcome.diagnostics;
    return "SEARCH " + escapedText(query) + " -> " + std::to_string(outcome.results.size()) +
           " results | filters=" + quotedList(d.filters) + " hidden=" + std::to_string(d.projectSourceHidden) +
           " spaces=" + quotedList(d.spacesSearched) + " vec=" + std::to_string(d.vectorHits) +
           " bm25=" + std::to_string(d.lexicalHits) + " evidence=" + std::to_string(d.lexicalEvidence) +
           " partialDropped=" + std::to_string(d.partialMatchesDropped) +
           " codeDeferred=" + std::to_string(d.codeDeferred) + "\n";
}

}  // namespace quarn
