// IdBatches: the id lists of the store's IN (...) queries, cut into batches that
// stay below SQLite's limits on host parameters and statement size.
//
// Thread safety: pure functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quarn::IdBatches {

// Batch sizes: ids bound as parameters, and ids written into the SQL text.
constexpr std::size_t kBound = 400;
constexpr std::size_t kInline = 900;

// "?,?,?" with `count` placeholders.
std::string placeholders(std::size_t count);

// The ids as decimal numbers joined with ",".
std::string decimalList(std::span<const std::int64_t> ids);

// Calls `body(batch)` for consecutive batches of at most `size` ids, in order;
// not at all for an empty list.
template <class Body>
void forEach(std::span<const std::int64_t> ids, std::size_t size, Body&& body) {
    for (std::size_t start = 0; start < ids.size(); start += size)
        body(ids.subspan(start, std::min(size, ids.size() - start)));
}

}  // namespace quarn::IdBatches
