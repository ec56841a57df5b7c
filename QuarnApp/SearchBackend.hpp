// SearchBackend: what the search model asks of the search service, so that
// the model's tests can answer each call when they choose.
//
// Every operation answers through a QFuture that finishes on the main thread;
// the futures of one backend finish in the order of the calls.
//
// Thread safety: main thread only.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include "QuarnKit/Search/SearchResult.hpp"

namespace quarn {

namespace SearchStates {

// The index opened; its totals at the time of opening.
struct Ready {
    std::int64_t files = 0;
    std::int64_t chunks = 0;
    bool operator==(const Ready&) const = default;
};

// Opening or counting failed; the error's text, whether it failed for the
// full disk holding the index, and whether for a folder or file of the index
// that may not be written or opened (a read-only file system, its rights).
struct Failed {
    QString text;
    bool diskFull = false;
    bool notWritable = false;
    bool operator==(const Failed&) const = default;
};

// No file exists at the database path.
struct Missing {
    bool operator==(const Missing&) const = default;
};

}  // namespace SearchStates

using SearchState = std::variant<SearchStates::Ready, SearchStates::Failed, SearchStates::Missing>;

// One search's answer with the side values of that same search. A search that
// changed nothing (too short, nothing open) carries the values it left as they
// were.
struct SearchAnswer {
    std::vector<SearchResult> results;
    int codeHidden = 0;            // project source files the search left out that match it
    QStringList unmatchedTerms;    // query words that matched nothing
    std::optional<QString> error;  // the engine's error in a person's words, none after a success
    bool cancelled = false;        // stopped before it began: drop it silently
};

class SearchBackend {
public:
    virtual ~SearchBackend() = default;

    // Replaces the query embedder by the best one available without a
    // download, unless the transformer embedder is held already.
    virtual QFuture<void> loadBestEmbedder() = 0;

    // Opens the index at `path` and gives the outcome.
    virtual QFuture<SearchState> open(const QString& path) = 0;

    // Searches the trimmed `query` for at most `limit` results. A search whose
    // `token` is stopped before it begins answers cancelled.
    virtual QFuture<SearchAnswer> search(const QString& query, int limit, std::stop_token token = {}) = 0;

    // The last path components of the index's root folders, as read by the
    // last open whose answer has arrived.
    [[nodiscard]] virtual QStringList rootFolderNames() const = 0;

    // The database that opens use when given no path.
    [[nodiscard]] virtual QString databasePath() const = 0;
};

}  // namespace quarn
