// PendingPaths: the paths waiting for the index watcher's next batch, each
// once, in the order they first arrived, with what the watcher must remember
// about it: how many batches already failed on it, and the event cursor from
// which a replay would bring its change back.
//
// Thread safety: none; the watcher uses it on its queue only.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/FileEvents/FileEventID.hpp"

namespace quarn {

class PendingPaths {
public:
    struct Entry {
        std::string path;
        int tries = 0;          // batches that failed on it so far
        FileEventID since = 0;  // a replay from here brings its change back
        bool operator==(const Entry&) const = default;
    };

    // Adds `path`, changed after the cursor `since`. A path already pending
    // keeps its place and the older cursor.
    void add(std::string path, FileEventID since);

    // Puts `entry` back after a failed batch. Merged with the same path when
    // it is pending again: the larger tries and the older cursor hold.
    void restore(Entry entry);

    // Removes and returns at most `count` entries, oldest first.
    [[nodiscard]] std::vector<Entry> take(std::size_t count);

    [[nodiscard]] bool empty() const noexcept { return order_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return order_.size(); }

private:
    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> byPath_;
};

}  // namespace quarn
