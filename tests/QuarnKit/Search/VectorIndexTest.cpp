#include "QuarnKit/Search/VectorIndex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace quarn {
namespace {

TEST(VectorIndex, EmptyAndMismatchedAnswerNothing) {
    EXPECT_TRUE(VectorIndex().search({1, 0}, 5).empty());
    VectorIndex index({1, 2}, 2, {1, 0, 0, 1});
    EXPECT_TRUE(index.search({1, 0, 0}, 5).empty());  // wrong length
    EXPECT_TRUE(index.search({1, 0}, 0).empty());
    VectorIndex broken({1, 2}, 2, {1, 0, 0});  // matrix too short
    EXPECT_EQ(broken.mean, (std::vector<float>{0, 0}));
    EXPECT_TRUE(broken.search({1, 0}, 5).empty());
    EXPECT_TRUE(VectorIndex({1}, 0, {}).mean.empty());
}

TEST(VectorIndex, CentresAndNormalises) {
    VectorIndex index({10, 20, 30}, 2, {1, 0, 0, 1, 1, 1});
    EXPECT_NEAR(index.mean[0], 2.0 / 3, 1e-6);
    EXPECT_NEAR(index.mean[1], 2.0 / 3, 1e-6);
    const float s = static_cast<float>(1 / std::sqrt(5.0));
    EXPECT_NEAR(index.matrix[0], s, 1e-6);
    EXPECT_NEAR(index.matrix[1], -2 * s, 1e-6);
    auto hits = index.search({1, 0}, 3);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].id, 10);
    EXPECT_NEAR(hits[0].score, 1.0, 1e-6);
    // A query equal to the mean centres to zero and scores 0 everywhere.
    for (const auto& hit : index.search(index.mean, 3)) EXPECT_FLOAT_EQ(hit.score, 0);
    // A single row centres to zeros and scores 0 against any query.
    VectorIndex one({7}, 2, {3, 4});
    auto single = one.search({1, 2}, 5);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_FLOAT_EQ(single[0].score, 0);
}

TEST(VectorIndex, TopKOrderAndTies) {
    std::vector<int64_t> ids{1, 2, 3, 4};
    std::vector<float> scores{0.5f, 0.9f, 0.5f, 0.1f};
    auto all = VectorIndex::topK(10, ids, scores);
    EXPECT_EQ(all, (std::vector<VectorHit>{{2, 0.9f}, {1, 0.5f}, {3, 0.5f}, {4, 0.1f}}));
    // The second 0.5 does not displace the first.
    auto two = VectorIndex::topK(2, ids, scores);
    EXPECT_EQ(two, (std::vector<VectorHit>{{2, 0.9f}, {1, 0.5f}}));
    EXPECT_TRUE(VectorIndex::topK(0, ids, scores).empty());
    EXPECT_TRUE(VectorIndex::topK(3, {}, {}).empty());
}

// The heap and the product against a plain reference on random data.
TEST(VectorIndex, MatchesBruteForce) {
    // Cosines of unit vectors of 24 floats, summed in two orders.
    constexpr double kRounding = 1e-5;
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    for (int rows : {1, 2, 50, 333}) {
        SCOPED_TRACE(rows);
        const int dim = 24;
        std::vector<int64_t> ids(rows);
        std::vector<float> matrix(static_cast<std::size_t>(rows) * dim);
        for (int i = 0; i < rows; ++i) ids[i] = 1000 + i;
        for (float& v : matrix) v = normal(rng);
        VectorIndex index(ids, dim, matrix);
        std::vector<float> query(dim);
        for (float& v : query) v = normal(rng);
        std::vector<float> q(query);
        for (int c = 0; c < dim; ++c) q[c] -= index.mean[c];
        float norm = 0;
        for (float v : q) norm += v * v;
        for (float& v : q) v /= std::sqrt(norm);
        std::vector<std::pair<float, int64_t>> reference;
        for (int i = 0; i < rows; ++i) {
            float dot = 0;
            for (int c = 0; c < dim; ++c) dot += index.matrix[static_cast<std::size_t>(i) * dim + c] * q[c];
            reference.emplace_back(dot, ids[i]);
        }
        std::stable_sort(reference.begin(), reference.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::map<int64_t, float> referenceOf;
        for (const auto& [score, id] : reference) referenceOf[id] = score;
        auto hits = index.search(query, 10);
        ASSERT_EQ(hits.size(), std::min<std::size_t>(10, rows));
        // The product sums in the BLAS kernel's order, this loop in its own:
        // the scores agree within rounding, so rows whose scores lie that
        // close may come in either order. Each hit is the reference's i-th
        // best score, on a row that has that score.
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_NEAR(hits[i].score, reference[i].first, kRounding);
            EXPECT_NEAR(referenceOf.at(hits[i].id), reference[i].first, 2 * kRounding) << "hit " << i;
        }
    }
}

}  // namespace
}  // namespace quarn
