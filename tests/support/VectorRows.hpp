// The rows of a vector index in one piece, for comparing indexes whose
// blocks lie in different places, and where they lie: what an update shares
// with the index it came from.
#pragma once

#include <vector>

#include "QuarnKit/Search/VectorIndex.hpp"

namespace quarn::test {

// The rows of `index`, its blocks one after another.
std::vector<float> rowsOf(const VectorIndex& index);

// Where row `row` of `index` lies in memory.
const float* rowAt(const VectorIndex& index, std::size_t row);

// How many blocks of `next` are copies; expects every block of `next` whose
// rows lay one after another in the memory of `before` to be read there, in
// place, and every other block to lie outside the memory of `before`.
std::size_t expectSharedWhereKeptInPlace(const VectorIndex& before, const VectorIndex& next);

}  // namespace quarn::test
