/*
 * A list holds the entries in arrival order and a map leads from each path to its list node, so a
 * repeated path is merged in place and take() removes from the front; both must change together.
 */
#include "QuarnKit/Pipeline/PendingPaths.hpp"

#include <algorithm>

namespace quarn {

void PendingPaths::add(std::string path, FileEventID since) {
    restore({std::move(path), 0, since});
}

void PendingPaths::restore(Entry entry) {
    auto found = byPath_.find(entry.path);
    if (found != byPath_.end()) {
        Entry& pending = *found->second;
        pending.tries = std::max(pending.tries, entry.tries);
        pending.since = std::min(pending.since, entry.since);
        return;
    }
    order_.push_back(std::move(entry));
    // The key comes from the stored node because entry has been moved from.
    byPath_.emplace(order_.back().path, std::prev(order_.end()));
}

std::vector<PendingPaths::Entry> PendingPaths::take(std::size_t count) {
    std::vector<Entry> taken;
    taken.reserve(std::min(count, order_.size()));
    while (taken.size() < count && !order_.empty()) {
        // Erased before the move below, which would leave the path unusable as a key.
        byPath_.erase(order_.front().path);
        taken.push_back(std::move(order_.front()));
        order_.pop_front();
    }
    return taken;
}

}  // namespace quarn
