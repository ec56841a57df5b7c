#include "QuarnKit/Search/ImpactIndexKeeper.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "Platform/Linux/FreedMemory.hpp"
#include "QuarnKit/Index/IndexFiles.hpp"

namespace quarn {
namespace {

// How far (in generations of the file-change log) the file may lag behind an
// index brought up to date before it is written again: a sixteenth of what
// the log keeps.
constexpr std::int64_t kRewriteAfter = 8192;

// An index of a table that has since grown past this many times its rows is
// built whole: bringing it up to date would tokenise every new row and hold
// their postings apart until they are merged in, which takes longer, and
// several times the memory, than reading the table's own postings (an index
// of 200 files brought up to a first index of 12,000 held 160 MB more).
constexpr std::int64_t kOutgrown = 4;

// The page cache of a build's connection (negative: KiB).
constexpr const char* kOnePassCache = "PRAGMA cache_size = -2048;";

// How often a build looks whether the table has moved on.
constexpr std::chrono::milliseconds kMovedCheck{100};

// Whether a table is still at the generation a build was asked for, looked
// at on a connection of its own every kMovedCheck while the build runs: a
// build reads in one read transaction, which keeps every page that other
// connections write meanwhile in the write-ahead log (no checkpoint can
// start the log again while it lasts), and whose index would be outdated
// before it is done. Once the table has moved on, `abandon` is requested.
class TableWatch {
public:
    TableWatch(const std::string& databasePath, std::string table, std::string generation, std::stop_source abandon)
        : db_(databasePath), table_(std::move(table)), generation_(std::move(generation)),
          looker_([this, abandon](std::stop_token stop) mutable {
              std::mutex lock;
              std::unique_lock held(lock);
              std::condition_variable_any wake;
              while (!wake.wait_for(held, stop, kMovedCheck, [&stop] { return stop.stop_requested(); })) {
                  if (moved()) {
                      abandon.request_stop();
                      return;
                  }
              }
          }) {}

    // Whether the table has moved on by now. Ends the looking.
    bool movedOn() {
        looker_.request_stop();
        if (looker_.joinable()) looker_.join();
        return moved();
    }

private:
    bool moved() {
        if (!moved_) {
            try {
                moved_ = ImpactIndex::generationOf(db_, table_) != generation_;
            } catch (const SQLiteError&) {
                moved_ = true;
            }
        }
        return moved_;
    }

    SQLiteDB db_;
    const std::string table_;
    const std::string generation_;
    bool moved_ = false;
    std::jthread looker_;  // last: stopped and joined first
};

}  // namespace

ImpactIndexKeeper::ImpactIndexKeeper(std::string databasePath, std::string table)
    : databasePath_(std::move(databasePath)), table_(std::move(table)),
      filePath_(ImpactIndex::filePath(databasePath_, table_)) {}

std::shared_ptr<const ImpactIndex> ImpactIndexKeeper::current(const SQLiteDB& db) {
    if (filePath_.empty()) return nullptr;
    std::string generation = ImpactIndex::generationOf(db, table_);
    bool damaged = false;
    {
        std::lock_guard held(lock_);
        if (index_ && !index_->isDamaged() && index_->generation() == generation) return index_;
        // A file found damaged is not read again: the next build makes the index whole.
        if (index_ && index_->isDamaged()) {
            index_.reset();
            filed_ = -1;
            damaged = true;
        }
    }
    if (damaged) {
        attempted_.clear();
        fileIsDamaged_ = true;
    }
    // A build still running (of an earlier generation) is left to finish: a
    // query never waits for one. The next query after it starts the build of
    // the table as it is then, unless the table outran the last build: then
    // only once it has stood still between two queries, so that a table
    // written all the while (an indexing run) is not read again and again.
    const std::string seenBefore = std::exchange(lastSeen_, generation);
    if (generation != attempted_ && !building_.load(std::memory_order_acquire)) {
        if (outrun_.load(std::memory_order_relaxed) && generation != seenBefore) return nullptr;
        outrun_.store(false, std::memory_order_relaxed);
        waitForBuild();
        attempted_ = generation;
        std::shared_ptr<const ImpactIndex> previous;
        std::int64_t filed = -1;
        {
            std::lock_guard held(lock_);
            previous = index_;
            filed = filed_;
        }
        const bool readFile = !std::exchange(fileIsDamaged_, false);
        // With no index at hand, the file's is mapped here and now: that
        // reads only the part before its postings. When it is current it
        // answers this very query; otherwise the build starts from it.
        if (!previous && readFile) {
            if (std::optional<ImpactIndex> read = ImpactIndex::read(filePath_)) {
                previous = std::make_shared<const ImpactIndex>(std::move(*read));
                filed = previous->logGeneration();
                if (previous->generation() == generation) {
                    hand(previous, filed);
                    return previous;
                }
            }
        }
        building_.store(true, std::memory_order_relaxed);
        builder_ = std::jthread([this, previous = std::move(previous), filed, generation](std::stop_token stop) mutable {
            build(stop, previous.get(), filed, generation);
            // The build's buffers and, unless a query still holds it, the
            // index it replaced are free now; the allocator would keep their
            // pages for the rest of the process.
            previous.reset();
            FreedMemory::giveBack();
            // Release: the index handed over under the lock is published first.
            building_.store(false, std::memory_order_release);
        });
    }
    return nullptr;
}

void ImpactIndexKeeper::takeOver(ImpactIndexKeeper& previous) {
    if (previous.filePath_ != filePath_) return;
    std::lock_guard held(previous.lock_);
    std::lock_guard mine(lock_);
    if (index_) return;
    index_ = previous.index_;
    filed_ = previous.filed_;
}

void ImpactIndexKeeper::waitForBuild() {
    if (builder_.joinable()) builder_.join();
}

void ImpactIndexKeeper::releaseMappedPages() {
    std::lock_guard held(lock_);
    if (index_) index_->releaseMappedPages();
}

void ImpactIndexKeeper::build(std::stop_token stop, const ImpactIndex* previous, std::int64_t filed,
                              const std::string& generation) {
    // A build that fails leaves the queries to FTS5; nothing else depends on it.
    try {
        SQLiteDB db(databasePath_);
        // A build reads the table's pages once each: a page cache would only
        // hold on to what it has read.
        db.exec(kOnePassCache);
        std::stop_source abandon;
        const std::stop_callback stopped(stop, [&abandon] { abandon.request_stop(); });
        TableWatch watch(databasePath_, table_, generation, abandon);
        // Brought up to date from the index at hand when the change logs can
        // tell what changed, else built whole.
        std::optional<ImpactIndex> made =
            previous && !outgrown(db, *previous) ? previous->updated(db, table_, abandon.get_token()) : std::nullopt;
        const bool whole = !made;
        if (!made && !abandon.stop_requested()) made = ImpactIndex::build(db, table_, abandon.get_token());
        if (watch.movedOn()) {
            outrun_.store(true, std::memory_order_relaxed);
            return;
        }
        if (!made) return;
        // An index brought up to date is read from the file too once the file
        // is old, so that it is not held on the heap for the rest of the process.
        const bool keep = whole || filed < 0 || made->logGeneration() - filed >= kRewriteAfter ||
                          !IndexFiles::isTooYoungToRewrite(filePath_);
        if (keep && made->write(filePath_)) {
            filed = made->logGeneration();
            // Read in place from the file just written, whose pages are in
            // the page cache: the process's own copy goes.
            if (std::optional<ImpactIndex> kept = ImpactIndex::read(filePath_); kept && kept->generation() == made->generation())
                made = std::move(kept);
        }
        hand(std::make_shared<const ImpactIndex>(std::move(*made)), filed);
    } catch (const std::exception&) {
    }
}

bool ImpactIndexKeeper::outgrown(const SQLiteDB& db, const ImpactIndex& index) const {
    const auto rows = db.query("SELECT count(*) FROM \"" + table_ + "_docsize\";", {},
                               [](const Statement& row) { return row.integer(0); });
    return !rows.empty() && rows.front() > kOutgrown * static_cast<std::int64_t>(index.rows());
}

void ImpactIndexKeeper::hand(std::shared_ptr<const ImpactIndex> index, std::int64_t filed) {
    std::lock_guard held(lock_);
    index_ = std::move(index);
    filed_ = filed;
}

}  // namespace quarn
