#include "Platform/Tensor/PackedWeights.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/FloatCompare.hpp"
#include "support/RandomTensor.hpp"

namespace quarn {
namespace {

using test::randomTensor;

// Shapes around the kernels' edges: panels of 32 columns (16 on AVX2), the
// last one whole or partial, row tiles of 12 (6 on AVX2), blocks of 8 x 8
// that the packing transposes, a depth split into passes (more than 2048
// deep), and an encoder projection.
TEST(PackedWeightsTest, MultipliesAsTheDoublePrecisionProduct) {
    struct Row {
        std::size_t rows, out, in;
    };
    for (const Row row : {Row{1, 32, 16}, Row{25, 37, 300}, Row{13, 64, 513}, Row{12, 5, 1}, Row{70, 384, 1536}, Row{7, 50, 40},
                          Row{6, 48, 257}, Row{11, 9, 33}, Row{5, 40, 4099}}) {
        SCOPED_TRACE(std::to_string(row.rows) + " x " + std::to_string(row.in) + " by " + std::to_string(row.out));
        const Tensor x = randomTensor(row.rows, row.in, 1), weight = randomTensor(row.out, row.in, 2), bias = randomTensor(1, row.out, 3);
        const PackedWeights packed{randomTensor(row.out, row.in, 2)};
        EXPECT_EQ(packed.outFeatures(), row.out);
        EXPECT_EQ(packed.inFeatures(), row.in);
        const std::size_t stride = row.out + 3;  // the output may be a window of a wider matrix
        // Without and with residual rows (a window of a wider matrix too).
        const Tensor residual = randomTensor(row.rows, row.out + 2, 7);
        for (const bool withResidual : {false, true}) {
            SCOPED_TRACE(withResidual ? "with a residual" : "without a residual");
            std::vector<float> out(row.rows * stride, -7.0f);
            packed.multiply({x.data(), row.rows, row.in, row.in}, bias, out.data(), stride, withResidual ? residual.data() : nullptr,
                            row.out + 2);
            for (std::size_t r = 0; r < row.rows; ++r) {
                std::vector<double> expected(row.out);
                double magnitude = 0, rowMagnitude = 0;
                for (std::size_t n = 0; n < row.out; ++n) {
                    double sum = double(bias.data()[n]) + (withResidual ? double(residual.row(r)[n]) : 0.0);
                    for (std::size_t k = 0; k < row.in; ++k) {
                        sum += double(x.row(r)[k]) * weight.row(n)[k];
                        rowMagnitude += std::fabs(double(x.row(r)[k]) * weight.row(n)[k]);
                    }
                    expected[n] = sum;
                    magnitude = std::max(magnitude, rowMagnitude);
                    rowMagnitude = 0;
                }
                // Float sums of `in` products round by some 1e-6 of their
                // magnitude; a lost or misplaced product moves a sum by about
                // 1/4, hundreds of times more.
                const double bound = 1e-5 * magnitude;
                EXPECT_TRUE(test::componentsWithin({out.data() + r * stride, row.out}, expected, bound)) << "row " << r;
                for (std::size_t c = row.out; c < stride; ++c) EXPECT_EQ(out[r * stride + c], -7.0f) << "past the row";
            }
        }
    }
}

// A row's result does not depend on the rows around it: on the own kernels
// each row goes through the same operations; OpenBLAS's sgemm (elsewhere)
// may sum a lone row in another order, so there it holds to the rounding of
// the row's sums.
TEST(PackedWeightsTest, ARowComesOutTheSameAloneOrInABatch) {
    const Tensor x = randomTensor(29, 200, 4), bias = randomTensor(1, 70, 5), weight = randomTensor(70, 200, 6);
    const PackedWeights packed{randomTensor(70, 200, 6)};
    std::vector<float> batch(29 * 70), alone(70);
    packed.multiply({x.data(), 29, 200, 200}, bias, batch.data(), 70);
    for (std::size_t r : {0u, 5u, 6u, 11u, 12u, 28u}) {
        packed.multiply({x.row(r), 1, 200, 200}, bias, alone.data(), 70);
        double magnitude = 0;  // the largest sum of the row's products' sizes
        for (std::size_t n = 0; n < 70; ++n) {
            double sum = std::fabs(bias.data()[n]);
            for (std::size_t k = 0; k < 200; ++k) sum += std::fabs(double(x.row(r)[k]) * weight.row(n)[k]);
            magnitude = std::max(magnitude, sum);
        }
        const double bound = PackedWeights::usesOwnKernels() ? test::kUnitVectorTolerance : 1e-6 * magnitude;
        EXPECT_TRUE(test::componentsWithin(alone, {batch.data() + r * 70, 70}, bound)) << "row " << r;
    }
}

}  // namespace
}  // namespace quarn
