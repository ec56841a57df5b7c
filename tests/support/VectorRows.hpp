// The rows of a vector index in one piece, for comparing indexes whose
// blocks lie in different places.
#pragma once

#include <vector>

#include "QuarnKit/Search/VectorIndex.hpp"

namespace quarn::test {

// The rows of `index`, its blocks one after another.
std::vector<float> rowsOf(const VectorIndex& index);

}  // namespace quarn::test
