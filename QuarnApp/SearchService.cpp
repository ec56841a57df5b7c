#include "QuarnApp/SearchService.hpp"

#include <QFile>
#include <QFileInfo>
#include <exception>

#include "Platform/Linux/BaseDirectories.hpp"
#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {

SearchService::SearchService() = default;
SearchService::~SearchService() = default;

QString SearchService::defaultPath() {
    static const QString path = QString::fromStdString(BaseDirectories::indexDatabasePath().string());
    return path;
}

SearchService::State SearchService::open(const QString& path) {
    std::lock_guard guard(lock_);
    if (!QFileInfo(path).isFile()) return state_ = Missing{};
    try {
        auto store = std::make_unique<IndexStore>(QFile::encodeName(path).toStdString());
        const IndexStore::Stats stats = store->stats();
        store_ = std::move(store);
        return state_ = Ready{stats.files, stats.chunks};
    } catch (const std::exception& error) {
        return state_ = Failed{QString::fromUtf8(error.what())};
    }
}

SearchService::State SearchService::reopen() {
    {
        std::lock_guard guard(lock_);
        store_.reset();
    }
    return open(defaultPath());
}

SearchService::State SearchService::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

}  // namespace quarn
