// WriteGroup: the prepared files an indexing run holds back in order to write
// them in one transaction. A group is full once its files hold `maxChunks`
// chunks, and due once its oldest file has waited `maxDelay`; the run writes it
// at whichever comes first, and at the end. Internal to the indexer.
//
// Thread safety: a plain value, used by the run's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "QuarnKit/Index/FileBatchWriter.hpp"

namespace quarn {

class WriteGroup {
public:
    using Clock = std::chrono::steady_clock;

    WriteGroup(std::size_t maxChunks, Clock::duration maxDelay) : maxChunks_(maxChunks), maxDelay_(maxDelay) {}

    // Adds `file`, prepared at `now`, behind the others.
    void add(FileBatchWriter::File file, Clock::time_point now) {
        if (files_.empty()) due_ = now + maxDelay_;
        chunks_ += file.chunks.size();
        files_.push_back(std::move(file));
    }

    [[nodiscard]] bool empty() const noexcept { return files_.empty(); }
    [[nodiscard]] bool isFull() const noexcept { return chunks_ >= maxChunks_; }

    // When the oldest file has waited long enough. Requires: !empty().
    [[nodiscard]] Clock::time_point due() const noexcept { return due_; }

    // The files in the order added; the group is empty afterwards.
    [[nodiscard]] std::vector<FileBatchWriter::File> take() {
        chunks_ = 0;
        return std::exchange(files_, {});
    }

private:
    const std::size_t maxChunks_;
    const Clock::duration maxDelay_;
    std::vector<FileBatchWriter::File> files_;
    std::size_t chunks_ = 0;
    Clock::time_point due_{};
};

}  // namespace quarn
