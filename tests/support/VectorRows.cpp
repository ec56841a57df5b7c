/*
 * Flattens the row blocks of an index, finds the address of a row, and checks which blocks of an
 * updated index still lie in the memory of the earlier one. Rows of the two indexes are matched by
 * id and then compared by address, not by value, so both must be alive during the check.
 */
#include "support/VectorRows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quarn::test {

std::vector<float> rowsOf(const VectorIndex& index) {
    std::vector<float> rows;
    for (std::size_t block = 0; block < index.rowBlockCount(); ++block) {
        const std::span<const float> values = index.rowBlock(block);
        rows.insert(rows.end(), values.begin(), values.end());
    }
    return rows;
}

const float* rowAt(const VectorIndex& index, std::size_t row) {
    // The quotient picks the block and the remainder, times dim, the offset inside it, which
    // relies on all blocks before the row's own being full.
    return index.rowBlock(row / VectorIndex::kRowsPerBlock).data() +
           row % VectorIndex::kRowsPerBlock * static_cast<std::size_t>(index.dim);
}

// How many blocks of `next` are copies; expects every block of `next` whose
// rows lay one after another in the memory of `before` to be read there, in
// place, and every other block to lie outside the memory of `before`.
std::size_t expectSharedWhereKeptInPlace(const VectorIndex& before, const VectorIndex& next) {
    const std::size_t dim = static_cast<std::size_t>(next.dim);
    std::map<std::int64_t, std::size_t> positionBefore;
    for (std::size_t row = 0; row < before.ids().size(); ++row) positionBefore[before.ids()[row]] = row;
    auto inBefore = [&](const float* at) {
        for (std::size_t block = 0; block < before.rowBlockCount(); ++block) {
            const std::span<const float> rows = before.rowBlock(block);
            if (at >= rows.data() && at < rows.data() + rows.size()) return true;
        }
        return false;
    };
    std::size_t copies = 0;
    for (std::size_t block = 0; block < next.rowBlockCount(); ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        const std::size_t first = block * VectorIndex::kRowsPerBlock;
        // Taken from the block's size, since a block may hold fewer than kRowsPerBlock rows.
        const std::size_t rows = next.rowBlock(block).size() / dim;
        const auto start = positionBefore.find(next.ids()[first]);
        bool inPlace = start != positionBefore.end();
        for (std::size_t i = 0; inPlace && i < rows; ++i) {
            const auto at = positionBefore.find(next.ids()[first + i]);
            // Consecutive row numbers are not enough: blocks of the earlier index can lie apart in
            // memory, so the addresses must follow on as well. An id the earlier index lacks also
            // makes the block a copy.
            inPlace = at != positionBefore.end() && at->second == start->second + i &&
                      rowAt(before, at->second) == rowAt(before, start->second) + i * dim;
        }
        if (inPlace) {
            EXPECT_EQ(next.rowBlock(block).data(), rowAt(before, start->second));
        } else {
            EXPECT_FALSE(inBefore(next.rowBlock(block).data()));
            ++copies;
        }
    }
    return copies;
}

}  // namespace quarn::test
