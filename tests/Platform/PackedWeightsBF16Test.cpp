#include "Platform/Tensor/PackedWeightsBF16.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "support/FloatCompare.hpp"
#include "support/RandomTensor.hpp"

namespace quarn {
namespace {

using Kernel = PackedWeightsBF16::Kernel;
using test::randomTensor;

const char* kernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable: return "portable";
        case Kernel::Avx2: return "AVX2";
        case Kernel::Avx512: return "AVX-512";
    }
    return "?";
}

// A matrix as a model file stores it in bfloat16 (each weight's upper half),
// and the same weights widened to double for the reference.
struct StoredMatrix {
    std::vector<std::uint16_t> stored;
    std::vector<double> widened;

    StoredMatrix(std::size_t rows, std::size_t cols, unsigned seed) {
        const Tensor values = randomTensor(rows, cols, seed);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto half = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(values.data()[i]) >> 16);
            stored.push_back(half);
            widened.push_back(std::bit_cast<float>(std::uint32_t(half) << 16));
        }
    }
    const std::byte* bytes() const { return reinterpret_cast<const std::byte*>(stored.data()); }
};

struct Shape {
    std::size_t rows, out, in;
    std::size_t columnBegin = 0, columnEnd = 0;  // 0, 0: every column
};

// Shapes around the kernels' edges: panels of 32 columns (partial ones,
// ending in either half of a depth line and in either vector of a half),
// row tiles of 12 and 6 with remainders, depth passes of 256 (with a tail),
// a column range inside the matrix, one row over pairs of panels (a partial
// pair, an odd panel left) and one row over a decoder-wide depth.
const Shape kShapes[] = {
    {1, 32, 16},   {1, 37, 960},         {2, 5, 1},   {3, 64, 300},  {13, 100, 513},           {25, 33, 257},
    {12, 96, 64, 32, 70}, {6, 45, 40},   {7, 59, 129}, {1, 83, 70},  {40, 384, 768, 128, 384}, {1, 2560, 960, 64, 128},
};

// Each component against the double product of the same widened weights:
// float sums of `in` products round by some 1e-6 of their magnitude; a lost
// or misplaced product moves a sum by about 1/4, far more.
TEST(PackedWeightsBF16Test, MultipliesAsTheDoublePrecisionProductOnEveryKernel) {
    for (const Kernel kernel : PackedWeightsBF16::runnableKernels())
        for (const Shape& shape : kShapes)
            for (const bool withBias : {false, true}) {
                const std::size_t begin = shape.columnBegin, end = shape.columnEnd ? shape.columnEnd : shape.out;
                SCOPED_TRACE(std::string(kernelName(kernel)) + ": " + std::to_string(shape.rows) + " x " + std::to_string(shape.in) +
                             " by " + std::to_string(shape.out) + ", columns " + std::to_string(begin) + ".." + std::to_string(end) +
                             (withBias ? " with bias" : ""));
                const StoredMatrix weight(shape.out, shape.in, 2);
                const Tensor x = randomTensor(shape.rows, shape.in, 1), bias = randomTensor(1, shape.out, 3);
                const PackedWeightsBF16 packed(weight.bytes(), shape.out, shape.in);
                ASSERT_EQ(packed.outFeatures(), shape.out);
                ASSERT_EQ(packed.inFeatures(), shape.in);
                const std::size_t stride = shape.out + 3;  // the output may be a window of a wider matrix
                constexpr float kUntouched = -7.0f;
                std::vector<float> out(shape.rows * stride, kUntouched);
                packed.multiply({x.data(), shape.rows, shape.in, shape.in}, withBias ? bias.data() : nullptr, out.data(), stride, begin,
                                end, kernel);
                for (std::size_t r = 0; r < shape.rows; ++r) {
                    std::vector<double> expected;
                    double magnitude = 0;
                    for (std::size_t n = begin; n < end; ++n) {
                        double sum = withBias ? bias.data()[n] : 0.0, size = std::fabs(sum);
                        for (std::size_t k = 0; k < shape.in; ++k) {
                            const double product = double(x.row(r)[k]) * weight.widened[n * shape.in + k];
                            sum += product;
                            size += std::fabs(product);
                        }
                        expected.push_back(sum);
                        magnitude = std::max(magnitude, size);
                    }
                    EXPECT_TRUE(test::componentsWithin({out.data() + r * stride + begin, end - begin}, expected, 1e-5 * magnitude))
                        << "row " << r;
                    for (std::size_t c = 0; c < stride; ++c) {
                        if (c >= begin && c < end) continue;
                        ASSERT_EQ(out[r * stride + c], kUntouched) << "row " << r << ", column " << c;
                    }
                }
            }
}

// A row's result does not depend on the rows around it nor on the columns
// asked for with it (a step decodes one row; a prefill many).
TEST(PackedWeightsBF16Test, ARowComesOutTheSameAloneOrInABatch) {
    const StoredMatrix weight(70, 600, 6);
    const Tensor x = randomTensor(29, 600, 4);
    const PackedWeightsBF16 packed(weight.bytes(), 70, 600);
    for (const Kernel kernel : PackedWeightsBF16::runnableKernels()) {
        SCOPED_TRACE(kernelName(kernel));
        std::vector<float> batch(29 * 70), alone(70);
        packed.multiply({x.data(), 29, 600, 600}, nullptr, batch.data(), 70, 0, 70, kernel);
        for (std::size_t r : {0u, 11u, 12u, 28u}) {
            packed.multiply({x.row(r), 1, 600, 600}, nullptr, alone.data(), 70, 0, 32, kernel);
            packed.multiply({x.row(r), 1, 600, 600}, nullptr, alone.data(), 70, 32, 70, kernel);
            EXPECT_TRUE(test::componentsWithin(alone, {batch.data() + r * 70, 70}, test::kUnitVectorTolerance)) << "row " << r;
        }
    }
}

TEST(PackedWeightsBF16Test, GivesBackEachRowWidenedExactly) {
    const StoredMatrix weight(45, 19, 7);
    const PackedWeightsBF16 packed(weight.bytes(), 45, 19);
    std::vector<float> row(19);
    for (std::size_t n : {0u, 15u, 16u, 31u, 32u, 44u}) {
        packed.copyRow(n, row.data());
        for (std::size_t k = 0; k < 19; ++k) EXPECT_EQ(double(row[k]), weight.widened[n * 19 + k]) << "row " << n << ", depth " << k;
    }
}

}  // namespace
}  // namespace quarn
