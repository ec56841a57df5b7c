#include "QuarnApp/SearchService.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QPromise>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Platform/Linux/BaseDirectories.hpp"
#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/StringLists.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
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

SearchService::Dependencies completed(SearchService::Dependencies d) {
    if (!d.makeEngine) d.makeEngine = SearchService::makeRetrieverEngine;
    if (!d.bestEmbedder) d.bestEmbedder = [] { return EmbedderFactory::best(false); };
    if (!d.embedder) d.embedder = std::make_shared<Embedder>();
    if (!d.debugSink) d.debugSink = writeToStandardError;
    if (d.path.isEmpty()) d.path = SearchService::defaultPath();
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
};

// The service's state on its worker thread; only that thread touches it.
class SearchService::Worker {
    struct Held;

public:
    explicit Worker(Dependencies dependencies)
        : dependencies_(std::move(dependencies)), embedder_(dependencies_.embedder) {}

    void loadBestEmbedder() {
        if (!isBridge(embedder_)) embedder_ = dependencies_.bestEmbedder();
    }

    // `previous`: the open before a reopen, whose engine the new one may take
    // over from.
    State open(const std::string& path, Held* previous = nullptr) {
        struct ::stat status {};
        if (::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            state_ = SearchStates::Missing{};
            return state_;
        }
        if (unchanged(status)) {
            state_ = held_->ready;
            return state_;
        }
        try {
            auto opened = std::make_unique<Held>();
            opened->store = std::make_unique<IndexStore>(path);
            opened->engine = dependencies_.makeEngine(*opened->store, embedder_);
            opened->embedder = embedder_;
            try {
                if (previous && isSameFile(*previous, status) && sameKind(previous->embedder, embedder_))
                    opened->engine->takeOver(*previous->engine);
                opened->engine->preload();
            } catch (...) {
                // A cold engine still searches; it warms on its first search.
            }
            opened->ready = {total(*opened->store, "SELECT COUNT(*) FROM files;"),
                             total(*opened->store, "SELECT COUNT(*) FROM chunks;")};
            opened->dataVersion = dataVersion(*opened->store);
            opened->device = status.st_dev;
            opened->inode = status.st_ino;
            held_ = std::move(opened);
            rootFolderNames_ = readRootFolderNames();
            state_ = held_->ready;
        } catch (const std::exception& error) {
            state_ = SearchStates::Failed{QString::fromUtf8(error.what())};
        }
        return state_;
    }

    State reopen() {
        const std::unique_ptr<Held> previous = std::move(held_);
        return open(dependencies_.path.toStdString(), previous.get());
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
            outcome = held_->engine->search(trimmed, limit);
        } catch (const std::exception& error) {
            ErrorTexts::log("search failed", QString::fromUtf8(error.what()));
            return failed(ErrorTexts::forPerson(error));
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

    std::optional<Totals> stats() {
        if (!held_) return std::nullopt;
        try {
            IndexStore& store = *held_->store;
            return Totals{total(store, "SELECT COUNT(*) FROM files;"), total(store, "SELECT COUNT(*) FROM chunks;"),
                          total(store, "SELECT COUNT(*) FROM vectors;")};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    Snapshot snapshot() const {
        return {state_, lastCodeHidden_, lastUnmatchedTerms_, lastError_, rootFolderNames_};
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
    };

    static bool isSameFile(const Held& held, const struct ::stat& status) {
        return status.st_dev == held.device && status.st_ino == held.inode;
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

    QStringList readRootFolderNames() const {
        try {
            return folderNames(*held_->store);
        } catch (const std::exception&) {
            return {};  // completion then offers no folders
        }
    }

    SearchAnswer failed(QString text) {
        lastError_ = std::move(text);
        lastUnmatchedTerms_.clear();
        return sideValues();
    }

    SearchAnswer sideValues() const { return {{}, lastCodeHidden_, lastUnmatchedTerms_, lastError_, false}; }

    Dependencies dependencies_;
    std::unique_ptr<Held> held_;
    std::shared_ptr<TextEmbedding> embedder_;
    State state_ = SearchStates::Missing{};
    int lastCodeHidden_ = 0;
    QStringList lastUnmatchedTerms_;
    std::optional<QString> lastError_;
    QStringList rootFolderNames_;
};

SearchService::SearchService(Dependencies dependencies, QObject* parent)
    : QObject(parent), queue_("quarn.search") {
    Dependencies complete = completed(std::move(dependencies));
    path_ = complete.path;
    worker_ = std::make_shared<Worker>(std::move(complete));
}

SearchService::~SearchService() = default;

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
            QMetaObject::invokeMethod(
                this,
                [this, promise, result = work(*worker), snapshot = worker->snapshot()]() mutable {
                    apply(snapshot);
                    promise->addResult(std::move(result));
                    promise->finish();
                },
                Qt::QueuedConnection);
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
}

QFuture<void> SearchService::loadBestEmbedder() {
    return enqueue<void>([](Worker& worker) { worker.loadBestEmbedder(); });
}

QFuture<SearchService::State> SearchService::open(const QString& path) {
    return enqueue<State>([path = path.toStdString()](Worker& worker) { return worker.open(path); });
}

QFuture<SearchService::State> SearchService::reopen() {
    return enqueue<State>([](Worker& worker) { return worker.reopen(); });
}

QFuture<SearchAnswer> SearchService::search(const QString& query, int limit, std::stop_token token) {
    return enqueue<SearchAnswer>([query = query.toStdString(), limit, token = std::move(token)](Worker& worker) {
        return worker.search(query, limit, token);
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
