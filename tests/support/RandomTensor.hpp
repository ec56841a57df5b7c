// RandomTensor: tensors of reproducible random values for the numeric tests.
#pragma once

#include <random>

#include "Platform/Tensor/Tensor.hpp"

namespace quarn::test {

// A rows x cols tensor of values uniform in [-1, 1); the same seed gives the
// same values.
inline Tensor randomTensor(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Tensor t(rows, cols);
    for (std::size_t i = 0; i < t.size(); ++i) t.mutableData()[i] = uniform(rng);
    return t;
}

}  // namespace quarn::test
