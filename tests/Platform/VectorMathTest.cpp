/*
 * Measures the in-place float kernels for exp, erf, GELU, softmax and layer normalisation against
 * the same formulas in double. Inputs are generated without randomness, from even grids and sine
 * waves, so a failure repeats exactly. Lengths are picked around multiples of eight, because full
 * vectors and the partial one at the end can go wrong separately.
 */
#include "Platform/Tensor/VectorMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quarn {
namespace {

// Evenly spaced values with both ends included: index 0 gives from and index count - 1 gives to.
// The count must be at least 2, since 1 would divide by zero.
std::vector<float> grid(float from, float to, std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(count - 1);
    return values;
}

// Each function against its double-precision form over a grid whose length is
// no multiple of the vector width, so the partial last vector is checked too.
TEST(VectorMathTest, MatchesTheExactFunctionsWithinTheirStatedError) {
    struct Row {
        const char* name;
        std::function<void(float*, std::size_t)> apply;
        std::function<double(double)> exact;
        float from, to;
        double tolerance;
        // Relative error divides by the exact value, which must therefore be positive throughout
        // the range. That holds for exp; erf and GELU pass through zero and are held to an
        // absolute error.
        bool relative;
    };
    const auto gelu = [](double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); };
    // The exp ranges stay within normal floats: exp(-87) is about 1.6e-38, just above the smallest
    // normal value, and exp(88) about 1.7e38, below the largest.
    const std::vector<Row> rows{
        {"exp below zero", VectorMath::expInPlace, [](double x) { return std::exp(x); }, -87.0f, 0.0f, 2e-7, true},
        {"exp above zero", VectorMath::expInPlace, [](double x) { return std::exp(x); }, 0.0f, 88.0f, 2e-7, true},
        {"erf", VectorMath::erfInPlace, [](double x) { return std::erf(x); }, -6.0f, 6.0f, 5e-7, false},
        {"gelu", VectorMath::geluInPlace, gelu, -10.0f, 10.0f, 2e-6, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<float> x = grid(row.from, row.to, 100'003);
        std::vector<float> y = x;
        row.apply(y.data(), y.size());
        double worst = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double exact = row.exact(x[i]);
            const double error = std::fabs(y[i] - exact) / (row.relative ? exact : 1.0);
            worst = std::max(worst, error);
        }
        EXPECT_LE(worst, row.tolerance);
    }
}

// exp(-87.5) is about 1e-38, slightly below the smallest normal float, and is expected as exactly
// zero rather than as a subnormal number.
TEST(VectorMathTest, ExpOfVeryNegativeInputsIsZero) {
    std::vector<float> x{-std::numeric_limits<float>::infinity(), -100.0f, -87.5f, 0.0f};
    VectorMath::expInPlace(x.data(), x.size());
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[2], 0.0f);
    EXPECT_FLOAT_EQ(x[3], 1.0f);
}

TEST(VectorMathTest, SoftmaxMatchesTheDoublePrecisionFormAtEveryLength) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::size_t length : {1u, 7u, 8u, 9u, 16u, 17u, 33u, 300u}) {
        SCOPED_TRACE(length);
        std::vector<float> x(length);
        for (std::size_t i = 0; i < length; ++i) x[i] = std::sin(static_cast<float>(i) * 1.7f) * 8.0f;
        // The guard leaves at least two unmasked entries in the row.
        if (length > 2) x[1] = -inf;  // a masked entry
        std::vector<double> expected(length);
        // Subtracting the largest input makes the largest term exp(0) = 1, so nothing overflows,
        // and the common factor cancels in the division by the sum. A masked entry becomes
        // exp(-inf) = 0.
        double top = -inf, sum = 0;
        for (float v : x) top = std::max<double>(top, v);
        for (std::size_t i = 0; i < length; ++i) sum += expected[i] = std::exp(x[i] - top);
        VectorMath::softmaxInPlace(x.data(), length);
        for (std::size_t i = 0; i < length; ++i) EXPECT_NEAR(x[i], expected[i] / sum, 1e-7) << "entry " << i;
        if (length > 2) {
            EXPECT_EQ(x[1], 0.0f);
        }
    }
}

// Rows on a large common offset are where a plain float sum of the row, or
// of its squared deviations, loses the variance.
TEST(VectorMathTest, LayerNormMatchesTheDoublePrecisionFormAtEveryLength) {
    struct Row {
        std::size_t length;
        float offset;
    };
    // At length 1 the variance is 0 and the epsilon alone keeps the scale finite, at 1e6; the
    // deviation is 0 as well, so the result is just beta.
    for (const Row row : {Row{1, 0.0f}, Row{6, 0.0f}, Row{8, 1.0f}, Row{9, 5.0f}, Row{16, 3.0f}, Row{17, -2.0f}, Row{384, 0.0f},
                          Row{384, 300.0f}, Row{1536, 40.0f}}) {
        SCOPED_TRACE(std::to_string(row.length) + " values around " + std::to_string(row.offset));
        std::vector<float> x(row.length), gamma(row.length), beta(row.length);
        for (std::size_t i = 0; i < row.length; ++i) {
            x[i] = row.offset + std::sin(static_cast<float>(i) * 1.3f);
            // Gamma repeats after 7 entries and beta after 3, so a kernel that pairs an input with
            // the wrong position gives a visibly different value.
            gamma[i] = 1.0f + 0.01f * static_cast<float>(i % 7);
            beta[i] = 0.1f * static_cast<float>(i % 3);
        }
        double mean = 0, variance = 0;
        for (float v : x) mean += v;
        mean /= static_cast<double>(row.length);
        for (float v : x) variance += (v - mean) * (v - mean);
        const double scale = 1.0 / std::sqrt(variance / static_cast<double>(row.length) + 1e-12);
        std::vector<double> expected(row.length);
        for (std::size_t i = 0; i < row.length; ++i) expected[i] = (x[i] - mean) * scale * gamma[i] + beta[i];
        VectorMath::layerNormInPlace(x.data(), row.length, gamma.data(), beta.data(), 1e-12f);
        // Each input carries a rounding of its offset; divided by a standard
        // deviation of about 0.7 that is a few 1e-5 at an offset of 300.
        const double bound = 4e-7 * (1.0 + std::fabs(row.offset));
        for (std::size_t i = 0; i < row.length; ++i) EXPECT_NEAR(x[i], expected[i], bound) << "entry " << i;
    }
}

}  // namespace
}  // namespace quarn
