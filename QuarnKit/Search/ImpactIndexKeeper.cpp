#include "QuarnKit/Search/ImpactIndexKeeper.hpp"

namespace quarn {

ImpactIndexKeeper::ImpactIndexKeeper(std::string databasePath, std::string table)
    : databasePath_(std::move(databasePath)), table_(std::move(table)),
      filePath_(ImpactIndex::filePath(databasePath_, table_)) {}

std::shared_ptr<const ImpactIndex> ImpactIndexKeeper::current(const SQLiteDB& db) {
    if (filePath_.empty()) return nullptr;
    std::string generation = ImpactIndex::generationOf(db, table_);
    {
        std::lock_guard held(lock_);
        if (index_ && index_->generation() == generation) return index_;
    }
    if (generation != attempted_) {
        waitForBuild();
        attempted_ = std::move(generation);
        builder_ = std::jthread([this](std::stop_token stop) { build(stop); });
    }
    return nullptr;
}

void ImpactIndexKeeper::waitForBuild() {
    if (builder_.joinable()) builder_.join();
}

void ImpactIndexKeeper::build(std::stop_token stop) {
    // A build that fails leaves the queries to FTS5; nothing else depends on it.
    try {
        SQLiteDB db(databasePath_);
        std::optional<ImpactIndex> index = ImpactIndex::read(filePath_);
        if (!index || index->generation() != ImpactIndex::generationOf(db, table_)) {
            index = ImpactIndex::build(db, table_, stop);
            if (index) index->write(filePath_);
        }
        if (!index) return;
        auto shared = std::make_shared<const ImpactIndex>(std::move(*index));
        std::lock_guard held(lock_);
        index_ = std::move(shared);
    } catch (const std::exception&) {
    }
}

}  // namespace quarn
