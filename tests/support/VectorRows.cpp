#include "support/VectorRows.hpp"

namespace quarn::test {

std::vector<float> rowsOf(const VectorIndex& index) {
    std::vector<float> rows;
    for (std::size_t block = 0; block < index.rowBlockCount(); ++block) {
        const std::span<const float> values = index.rowBlock(block);
        rows.insert(rows.end(), values.begin(), values.end());
    }
    return rows;
}

}  // namespace quarn::test
