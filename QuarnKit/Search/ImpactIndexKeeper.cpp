#include "QuarnKit/Search/ImpactIndexKeeper.hpp"

#include <utility>

namespace quarn {
namespace {

// How far (in generations of the file-change log) the file may lag behind an
// index brought up to date before it is written again: a sixteenth of what
// the log keeps.
constexpr std::int64_t kRewriteAfter = 8192;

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
    // the table as it is then.
    if (generation != attempted_ && !building_.load(std::memory_order_acquire)) {
        waitForBuild();
        attempted_ = std::move(generation);
        building_.store(true, std::memory_order_relaxed);
        std::shared_ptr<const ImpactIndex> previous;
        std::int64_t filed = -1;
        {
            std::lock_guard held(lock_);
            previous = index_;
            filed = filed_;
        }
        const bool readFile = !std::exchange(fileIsDamaged_, false);
        builder_ = std::jthread([this, previous = std::move(previous), filed, readFile](std::stop_token stop) {
            build(stop, previous.get(), filed, readFile);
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

void ImpactIndexKeeper::build(std::stop_token stop, const ImpactIndex* previous, std::int64_t filed, bool readFile) {
    // A build that fails leaves the queries to FTS5; nothing else depends on it.
    try {
        SQLiteDB db(databasePath_);
        std::optional<ImpactIndex> index = previous || !readFile ? std::nullopt : ImpactIndex::read(filePath_);
        if (index) filed = index->logGeneration();
        if (index && index->generation() == ImpactIndex::generationOf(db, table_)) {
            hand(std::move(*index), filed);
            return;
        }
        // Brought up to date from the index at hand when the change logs can
        // tell what changed, else built whole.
        const ImpactIndex* base = previous ? previous : (index ? &*index : nullptr);
        std::optional<ImpactIndex> made = base ? base->updated(db, table_, stop) : std::nullopt;
        const bool whole = !made;
        if (!made && !stop.stop_requested()) made = ImpactIndex::build(db, table_, stop);
        if (!made) return;
        if ((whole || filed < 0 || made->logGeneration() - filed >= kRewriteAfter) && made->write(filePath_)) {
            filed = made->logGeneration();
            // Read in place from the file just written, whose pages are in
            // the page cache: the process's own copy goes.
            if (std::optional<ImpactIndex> kept = ImpactIndex::read(filePath_); kept && kept->generation() == made->generation())
                made = std::move(kept);
        }
        hand(std::move(*made), filed);
    } catch (const std::exception&) {
    }
}

void ImpactIndexKeeper::hand(ImpactIndex&& index, std::int64_t filed) {
    auto shared = std::make_shared<const ImpactIndex>(std::move(index));
    std::lock_guard held(lock_);
    index_ = std::move(shared);
    filed_ = filed;
}

}  // namespace quarn
