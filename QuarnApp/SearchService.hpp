// SearchService: the application's one search service over the index. It
// holds one open IndexStore and opens the index again after every change of
// it that the shell learns of.
//
// Thread safety: every member may be called from any thread; open(),
// reopen() and state() are serialised by one lock, and never run on the main
// thread in the application (opening a database is long work).
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

namespace quarn {

class IndexStore;

class SearchService {
public:
    // The outcome of the last open.
    struct Ready {
        std::int64_t files = 0;  // the totals of the store's statistics at the open
        std::int64_t chunks = 0;
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        QString text;  // the error's description
        bool operator==(const Failed&) const = default;
    };
    struct Missing {
        bool operator==(const Missing&) const = default;
    };
    using State = std::variant<Ready, Failed, Missing>;

    SearchService();
    ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    // The index database every opener of the index uses, computed once per
    // process: $QUARN_DB when set and not empty, else
    // $XDG_DATA_HOME/Quarn/m0.sqlite (~/.local/share/Quarn/m0.sqlite), the
    // rule the command-line tool follows too.
    [[nodiscard]] static QString defaultPath();

    // Opens the index at `path` and reads its statistics. No file there:
    // Missing, and what was open stays open (a search never creates a
    // database). A failure: Failed with the error's text, and what was open
    // stays open. Stores the outcome and returns it.
    State open(const QString& path);

    // Drops what is open, then open(defaultPath()).
    State reopen();

    // The outcome of the last open; Missing before the first.
    [[nodiscard]] State state() const;

private:
    mutable std::mutex lock_;
    std::unique_ptr<IndexStore> store_;
    State state_ = Missing{};
};

}  // namespace quarn
