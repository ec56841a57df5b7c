// SearchService: the application's one search service over the index. It
// holds the open IndexStore, the search engine over it and the engine's query
// embedder, all on one serial worker thread: each operation is one item on
// that worker, so one search runs at a time, an open waits for a running
// search, and a search for a running open. A reopen is the exception: its
// new store and engine are built on a thread of their own while the worker
// goes on answering from the engine it holds, which it then swaps for the
// new one (see reopen()).
//
// Answers come back as QFutures that finish on the main thread, in the order
// of the calls, except that a reopen's comes once its engine is in place;
// nothing on the main thread waits for the worker. The state and the side
// values of the last search are copies that arrive with each answer.
//
// Opening an index whose file, contents and embedder are unchanged since the
// open that built the held engine keeps that engine (see open()).
//
// An index that SQLite finds damaged (SQLiteError::Cause::Corrupt) while
// opening, warming, searching or counting is let go at once, and indexDamaged() tells
// the shell, which checks it and rebuilds it (IndexRepair); SQLite's words
// go to standard error, once for each file, and a search answers
// kDamagedIndexNotice.
//
// Thread safety: defaultPath() from any thread; everything else on the main
// thread, where the object lives. Destroying the service waits for the running
// item, and for a running reopen's current step (its last step waits for the
// worker to take its engine); the answers of dropped items never finish.
#pragma once

#include <QObject>
#include <QPromise>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Dispatch/SerialQueue.hpp"
#include "QuarnApp/SearchBackend.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnKit/Search/Retriever.hpp"

namespace quarn {

class SearchService : public QObject, public SearchBackend {
    Q_OBJECT
public:
    using State = SearchState;

    // What a search, or a run, over an index found damaged tells the user.
    static constexpr const char* kDamagedIndexNotice =
        "Part of the index could not be read. Quarn is checking it and rebuilds it if it is damaged.";

    // The search engine over one open store, as the service uses it.
    class Engine {
    public:
        virtual ~Engine() = default;
        // Takes what it can bring up to date from `previous`, the engine of
        // the open before, over the same database file with the same kind of
        // embedder; called before preload(), while `previous` is not
        // searching. `previous` goes on searching afterwards, on another
        // thread than this engine's preload: what the two share must not
        // change. Default: nothing.
        virtual void takeOver(Engine& previous) { static_cast<void>(previous); }
        // Warms the engine's caches. Throws on failure, which the service
        // ignores. On the reopening thread for a reopen.
        virtual void preload() = 0;
        // Throws: whatever the engine meets.
        virtual Retriever::Outcome search(std::string_view query, int limit) = 0;
        // No search came for a while (Dependencies::idleAfter): lets go of
        // the memory that the next search can read again. Never while a
        // later engine takes over from this one. Default: nothing.
        virtual void idle() {}
    };

    struct Totals {
        std::int64_t files = 0;
        std::int64_t chunks = 0;
        std::int64_t vectors = 0;
        bool operator==(const Totals&) const = default;
    };

    // What the service is built from; each member left empty takes the
    // application's own.
    struct Dependencies {
        // Default: makeRetrieverEngine. Called on the worker, or on the
        // reopening thread for a reopen.
        std::function<std::unique_ptr<Engine>(IndexStore&, std::shared_ptr<TextEmbedding>)> makeEngine;
        // Default: EmbedderFactory::best without download.
        std::function<std::shared_ptr<TextEmbedding>()> bestEmbedder;
        // The first query embedder. Default: a system Embedder.
        std::shared_ptr<TextEmbedding> embedder;
        // Receives each QUARN_DEBUG_SEARCH line, line feed included, on the
        // worker. Default: one write to standard error.
        std::function<void(std::string_view)> debugSink;
        // Where searches and reopen() open. Default: defaultPath().
        QString path;
        // How long after its last search the held engine is told it is idle,
        // and again after that while a reopen's engine takes over from it.
        // Default: 5 s.
        std::optional<std::chrono::milliseconds> idleAfter;
        // The clock of that delay. Default: the steady clock.
        std::shared_ptr<QueueClock> clock;
    };

    explicit SearchService(Dependencies dependencies = {}, QObject* parent = nullptr);

    // The application's engine: a Retriever over `store` with a fresh Enricher.
    [[nodiscard]] static std::unique_ptr<Engine> makeRetrieverEngine(IndexStore& store,
                                                                     std::shared_ptr<TextEmbedding> embedder);
    ~SearchService() override;

    // The index database every opener of the index uses, computed once per
    // process: $QUARN_DB when set and not empty, else
    // $XDG_DATA_HOME/Quarn/m0.sqlite (~/.local/share/Quarn/m0.sqlite), the
    // rule the command-line tool follows too.
    [[nodiscard]] static QString defaultPath();

    // The outcome of the last open whose answer has arrived; missing at first.
    [[nodiscard]] const State& state() const noexcept { return state_; }

    QFuture<void> loadBestEmbedder() override;

    // Missing when no file exists at `path` (what is held stays). Otherwise
    // opens the store, builds and warms an engine and counts files and chunks:
    // ready with the counts, or failed with the error's text, keeping what was
    // held. When the held store is the same file (device and inode), no other
    // connection has committed since it was opened, and the embedder is of the
    // same kind as the held engine's, gives that open's state without rebuilding.
    QFuture<State> open(const QString& path) override;

    // Opens the service's path anew on a thread of its own, whatever is held,
    // while the searches asked meanwhile are answered at once from what is
    // held; then what it opened replaces what is held (when missing or
    // failed: nothing is held). The new engine takes over what it can bring
    // up to date from the engine held (Engine::takeOver) when the file and
    // the kind of embedder are the same. A reopen that a later open() or
    // reopen() supersedes stops at its next step and replaces nothing; its
    // answer is the state as it is then.
    QFuture<State> reopen();

    // Fewer than two grapheme clusters after trimming: nothing, changing
    // nothing. With nothing held, opens the service's path first; still
    // nothing: an empty answer. A throwing engine gives an empty list and its
    // error in a person's words (ErrorTexts), its own text going to standard
    // error. Never fails.
    QFuture<SearchAnswer> search(const QString& query, int limit, std::stop_token token = {}) override;

    // The held store's files, chunks and vectors; none when nothing is held or
    // counting fails.
    QFuture<std::optional<Totals>> stats();

    // The side values of the last search whose answer has arrived.
    [[nodiscard]] int lastCodeHidden() const noexcept { return lastCodeHidden_; }
    [[nodiscard]] const QStringList& lastUnmatchedTerms() const noexcept { return lastUnmatchedTerms_; }
    [[nodiscard]] const std::optional<QString>& lastError() const noexcept { return lastError_; }

    [[nodiscard]] QStringList rootFolderNames() const override { return rootFolderNames_; }
    [[nodiscard]] QString databasePath() const override;

    // The diagnostics line of one search, line feed included.
    [[nodiscard]] static std::string debugLine(std::string_view query, const Retriever::Outcome& outcome);

signals:
    // An open or a search met damage in a database file that had not shown
    // any before; on the main thread, with the answer that met it.
    void indexDamaged();

private:
    class Worker;
    struct Snapshot;

    // Runs `work` on the worker; its answer and the worker's snapshot then
    // reach the main thread together.
    template <class Result, class Work>
    QFuture<Result> enqueue(Work work);
    // On the worker: `result` and `snapshot` go to the main thread, which
    // applies the snapshot and finishes `promise` with the result.
    template <class Result>
    void deliver(std::shared_ptr<QPromise<Result>> promise, Result result, Snapshot snapshot);
    void apply(const Snapshot& snapshot);
    // On the worker, after a search: the engine is told it is idle once no
    // search followed for Dependencies::idleAfter.
    void idleLater();

    State state_ = SearchStates::Missing{};
    int lastCodeHidden_ = 0;
    QStringList lastUnmatchedTerms_;
    std::optional<QString> lastError_;
    QStringList rootFolderNames_;
    std::int64_t damageReports_ = 0;
    QString path_;

    std::shared_ptr<Worker> worker_;
    std::chrono::milliseconds idleAfter_{};
    WorkItem::Ptr idle_;  // touched on the worker only
    // The queues go in the reverse of the direction they post: the items of
    // reopens_ post to queue_, never the reverse, so that queue_ is still
    // there while the thread of reopens_ finishes its last item.
    // After the worker, so that it goes first: its thread ends before the rest goes.
    SerialQueue queue_;
    // Where reopens build their engines and close the engines they replace.
    SerialQueue reopens_;
};

}  // namespace quarn
