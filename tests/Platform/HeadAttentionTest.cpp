#include "Platform/Tensor/HeadAttention.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/FloatCompare.hpp"
#include "support/RandomTensor.hpp"

namespace quarn {
namespace {

using test::randomTensor;

// softmax(scale * q k^T) v of query row r in double, the dropped keys left out.
std::vector<double> referenceContext(const Tensor& q, const Tensor& k, const Tensor& v, const std::vector<std::uint8_t>& keep,
                                     float scale, std::size_t r) {
    const std::size_t d = q.cols();
    std::vector<double> scores(k.rows(), -std::numeric_limits<double>::infinity()), context(d, 0.0);
    double top = -std::numeric_limits<double>::infinity(), sum = 0;
    for (std::size_t c = 0; c < k.rows(); ++c) {
        if (!keep[c]) continue;
        double dot = 0;
        for (std::size_t j = 0; j < d; ++j) dot += double(q.row(r)[j]) * k.row(c)[j];
        scores[c] = scale * dot;
        top = std::max(top, scores[c]);
    }
    for (std::size_t c = 0; c < k.rows(); ++c) {
        if (!keep[c]) continue;
        const double weight = std::exp(scores[c] - top);
        sum += weight;
        for (std::size_t j = 0; j < d; ++j) context[j] += weight * v.row(c)[j];
    }
    for (double& value : context) value = sum > 0 ? value / sum : 0.0;
    return context;
}

// Shapes around the kernels' edges (panels of 32 keys or columns, or of 16
// on AVX2, tiles of 12 rows or 6 on AVX2, blocks of rows that scores of long
// sequences are split into), with some keys dropped, and a head whose keys
// are all dropped.
TEST(HeadAttentionTest, MatchesTheDoublePrecisionFormOnEveryRow) {
    struct Row {
        std::size_t queries, keys, d;
        std::size_t dropEvery;  // 0: keep every key; 1: drop every key
    };
    for (const Row row : {Row{1, 1, 32, 0}, Row{13, 37, 32, 3}, Row{30, 70, 20, 0}, Row{25, 9, 48, 4}, Row{200, 300, 32, 5},
                          Row{5, 40, 32, 1}, Row{7, 50, 24, 6}}) {
        SCOPED_TRACE(std::to_string(row.queries) + " queries, " + std::to_string(row.keys) + " keys of " + std::to_string(row.d));
        const Tensor q = randomTensor(row.queries, row.d, 1), k = randomTensor(row.keys, row.d, 2), v = randomTensor(row.keys, row.d, 3);
        std::vector<std::uint8_t> keep(row.keys, 1);
        for (std::size_t c = 0; row.dropEvery > 0 && c < row.keys; c += row.dropEvery) keep[c] = 0;
        const float scale = 1.0f / std::sqrt(static_cast<float>(row.d)) * 3.0f;  // sharper weights than 1/sqrt(d)
        const std::size_t stride = row.d + 5;  // the context may be a window of a wider matrix
        std::vector<float> out(row.queries * stride, -7.0f);
        HeadAttention::attend({q.data(), row.queries, row.d, row.d}, {k.data(), row.keys, row.d, row.d},
                              {v.data(), row.keys, row.d, row.d}, keep, scale, out.data(), stride);
        for (std::size_t r = 0; r < row.queries; ++r) {
            EXPECT_TRUE(test::componentsWithin({out.data() + r * stride, row.d}, referenceContext(q, k, v, keep, scale, r), 2e-6))
                << "row " << r;
            for (std::size_t c = row.d; c < stride; ++c) EXPECT_EQ(out[r * stride + c], -7.0f) << "past the row";
        }
    }
}

// A query row's context does not depend on the rows computed with it.
TEST(HeadAttentionTest, ARowComesOutTheSameAloneOrInARange) {
    const Tensor q = randomTensor(150, 32, 4), k = randomTensor(150, 32, 5), v = randomTensor(150, 32, 6);
    const std::vector<std::uint8_t> keep(150, 1);
    std::vector<float> range(150 * 32), alone(32);
    HeadAttention::attend({q.data(), 150, 32, 32}, {k.data(), 150, 32, 32}, {v.data(), 150, 32, 32}, keep, 0.2f, range.data(), 32);
    for (std::size_t r : {0u, 5u, 6u, 11u, 12u, 100u, 149u}) {
        HeadAttention::attend({q.row(r), 1, 32, 32}, {k.data(), 150, 32, 32}, {v.data(), 150, 32, 32}, keep, 0.2f, alone.data(), 32);
        EXPECT_TRUE(test::componentsWithin(alone, {range.data() + r * 32, 32}, test::kUnitVectorTolerance)) << "row " << r;
    }
}

}  // namespace
}  // namespace quarn
