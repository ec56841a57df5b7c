/*
 * Runs the numeric steps of the model over raw float arrays, cutting the work into pieces that the
 * shared ComputePool hands to threads. Products go through projectAll, which lays the tiles of
 * several projections in one list; project is the case of a single one. The GELU and the SwiGLU
 * gate share one template that divides by one plus an exponential. Attention works per head and
 * block of query rows, in a score buffer the caller supplies. Pieces write to separate ranges of
 * the output, so they need no lock between them.
 */
#include "Platform/VisionLanguage/VisionLanguageKernels.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Platform/Tensor/ComputePool.hpp"
#include "Platform/Tensor/TensorOps.hpp"
#include "Platform/Tensor/VectorMath.hpp"

namespace quarn::VisionLanguageKernels {
namespace {

// Tiles of a product. Few rows (a decoding step) are cut by columns alone,
// so the weight matrix, which dominates the time, is split across threads.
// Column tiles are whole column blocks of the matrices; row tiles whole row
// tiles (12, 6) of the packed kernels.
constexpr std::size_t kFewRows = 16;
// A multiple of both packed row tiles: 252 = 21 * 12 = 42 * 6, so only the last row tile of a
// product can end in a partial one.
constexpr std::size_t kRowTile = 252;
constexpr std::size_t kColumnTile = 256;
constexpr std::size_t kNarrowColumnTile = 64;
static_assert(kColumnTile % WeightMatrix::kColumnBlock == 0 && kNarrowColumnTile % WeightMatrix::kColumnBlock == 0);
constexpr std::size_t kElementTile = 1 << 14;
constexpr std::size_t kQueryBlock = 128;

// Division rounded up: 300 columns in tiles of 256 give (300 + 255) / 256 = 2. A count of 0 gives
// no tiles, hence no work.
std::size_t tiles(std::size_t count, std::size_t tile) { return (count + tile - 1) / tile; }

}  // namespace

void projectAll(const float* x, std::size_t rows, std::size_t xStride, std::initializer_list<Projection> projections) {
    // Few rows form a single row tile. The maximum with 1 keeps the tile size from being 0 when
    // there are no rows, since tiles() divides by it.
    const std::size_t rowTile = rows <= kFewRows ? std::max<std::size_t>(rows, 1) : kRowTile;
    const std::size_t columnTile = rows <= kFewRows ? kNarrowColumnTile : kColumnTile;
    // The tiles of every product in one list: tile t of projection p is
    // entry first[p] + t.
    std::size_t first[kMaxProjections + 1] = {0};
    const Projection* list = projections.begin();
    assert(projections.size() <= kMaxProjections);
    // Running totals of tiles. With 10 rows and projections of 576 and 1536 outputs, the column
    // tile is 64, giving 9 and 24 tiles, so first holds 0, 9, 33.
    for (std::size_t p = 0; p < projections.size(); ++p)
        first[p + 1] = first[p] + tiles(rows, rowTile) * tiles(list[p].weight.rows(), columnTile);
    ComputePool::shared().run(first[projections.size()], [&](std::size_t entry) {
        // Finds the projection that owns this entry. With first = 0, 9, 33, entry 12 belongs to
        // projection 1 as its tile t = 3.
        std::size_t p = 0;
        while (entry >= first[p + 1]) ++p;
        const Projection& job = list[p];
        const std::size_t t = entry - first[p], columnTiles = tiles(job.weight.rows(), columnTile);
        const std::size_t columns = job.weight.rows();
        // Tiles are numbered along the columns first, then down the rows. With 24 column tiles of
        // 64, t = 3 starts at row 0, column 192.
        const std::size_t r0 = (t / columnTiles) * rowTile, c0 = (t % columnTiles) * columnTile;
        const std::size_t m = std::min(rowTile, rows - r0), n = std::min(columnTile, columns - c0);
        // Only the row offset is added to the pointers; the column range is passed as c0 to c0 +
        // n, so tiles of one row range share the same output base.
        job.weight.multiply(x + r0 * xStride, m, xStride, job.bias ? job.bias->data() : nullptr, job.out + r0 * job.outStride,
                            job.outStride, c0, c0 + n);
    });
}

void project(const float* x, std::size_t rows, std::size_t xStride, const WeightMatrix& weight, const Tensor* bias, float* out,
             std::size_t outStride) {
    assert(!bias || bias->size() == weight.rows());
    projectAll(x, rows, xStride, {{weight, bias, out, outStride}});
}

void rmsNorm(const float* x, std::size_t rows, std::size_t cols, const Tensor& weight, float eps, float* out) {
    ComputePool::shared().run(rows, [&](std::size_t r) {
        const float* in = x + r * cols;
        double squares = 0;
        for (std::size_t c = 0; c < cols; ++c) squares += double(in[c]) * in[c];
        // The sum is kept in double, and eps sits inside the root, so with a positive eps an
        // all-zero row gets a finite scale. The sum is complete before the first write, which lets
        // out be x.
        const auto scale = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(cols) + eps));
        float* target = out + r * cols;
        for (std::size_t c = 0; c < cols; ++c) target[c] = in[c] * scale * weight.data()[c];
    });
}

namespace {

// Each of `count` values v = data[i] replaced by v * factor(i) / (1 +
// e^argument(v)), a tile at a time: the arguments go to a buffer that the
// vector exp raises at once, and are folded back.
template <typename Argument, typename Factor>
void overOnePlusExp(float* data, std::size_t count, Argument argument, Factor factor) {
    ComputePool::shared().run(tiles(count, kElementTile), [&](std::size_t t) {
        // One buffer per thread, kept between calls. It holds a full tile, and n never exceeds
        // that, so it needs no resizing.
        thread_local std::vector<float> e(kElementTile);
        const std::size_t begin = t * kElementTile, n = std::min(count, begin + kElementTile) - begin;
        for (std::size_t i = 0; i < n; ++i) e[i] = argument(data[begin + i]);
        VectorMath::expInPlace(e.data(), n);
        // e is indexed within the tile, but factor takes the index in the whole array, as swiGlu
        // looks up its second operand there.
        for (std::size_t i = 0; i < n; ++i) data[begin + i] = data[begin + i] * factor(begin + i) / (1.0f + e[i]);
    });
}

}  // namespace

// With u the argument of the tanh, the result is v / (1 + e^(-2u)), so the lambda returns -2u and
// the factor stays 1.
void geluTanh(float* data, std::size_t count) {
    constexpr float kScale = 0.7978845608028654f;  // sqrt(2 / pi)
    // (1 + tanh(u)) / 2 is the logistic function of 2u, which costs one exp
    // instead of a tanh.
    overOnePlusExp(
        data, count, [](float v) { return -2.0f * kScale * (v + 0.044715f * v * v * v); }, [](std::size_t) { return 1.0f; });
}

// silu(v) is v / (1 + e^(-v)); the factor multiplies in the matching element of up in the same
// pass.
void swiGlu(float* gate, const float* up, std::size_t count) {
    overOnePlusExp(
        gate, count, [](float v) { return -v; }, [up](std::size_t i) { return up[i]; });
}

RotaryTable RotaryTable::make(std::size_t positions, std::size_t headSize, double theta) {
    RotaryTable table;
    table.half = headSize / 2;
    table.cos.resize(positions * table.half);
    table.sin.resize(positions * table.half);
    for (std::size_t i = 0; i < table.half; ++i) {
        // Frequencies fall from 1 at i = 0. With headSize 64 and theta 10000, i = 16 gives
        // 10000^(-0.5) = 0.01, so position 100 has an angle of 1 radian. Angles are computed in
        // double and narrowed only after cos and sin.
        const double frequency = std::pow(theta, -2.0 * static_cast<double>(i) / static_cast<double>(headSize));
        for (std::size_t p = 0; p < positions; ++p) {
            const double angle = static_cast<double>(p) * frequency;
            table.cos[p * table.half + i] = static_cast<float>(std::cos(angle));
            table.sin[p * table.half + i] = static_cast<float>(std::sin(angle));
        }
    }
    return table;
}

void rotate(float* data, std::size_t rows, std::size_t stride, std::size_t heads, std::size_t firstPosition,
            const RotaryTable& table) {
    const std::size_t half = table.half;
    for (std::size_t r = 0; r < rows; ++r) {
        const float* cos = table.cos.data() + (firstPosition + r) * half;
        const float* sin = table.sin.data() + (firstPosition + r) * half;
        for (std::size_t h = 0; h < heads; ++h) {
            float* head = data + r * stride + h * 2 * half;
            for (std::size_t i = 0; i < half; ++i) {
                // Both halves of the pair are read before either is written, because the rotation
                // is done in place and each result needs both old values.
                const float a = head[i], b = head[i + half];
                head[i] = a * cos[i] - b * sin[i];
                head[i + half] = b * cos[i] + a * sin[i];
            }
        }
    }
}

std::size_t scoreFloats(const AttentionShape& shape) { return shape.heads * shape.queries * shape.keys; }

void attend(const float* q, std::size_t qStride, const float* k, const float* v, std::size_t kvStride, float* out,
            std::size_t outStride, const AttentionShape& shape, float* scores) {
    // Query heads are grouped in order: with 9 heads and 3 key-value heads, group is 3 and heads 3
    // to 5 read key-value head 1. heads must be a multiple of keyValueHeads, or the last heads
    // would index past the key-value heads.
    const std::size_t d = shape.headSize, group = shape.heads / shape.keyValueHeads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    // One piece per head and block of query rows: a block's scores stay in
    // cache between the two products and the softmax.
    const std::size_t blocks = tiles(shape.queries, kQueryBlock);
    ComputePool::shared().run(shape.heads * blocks, [&](std::size_t piece) {
        const std::size_t h = piece / blocks, r0 = (piece % blocks) * kQueryBlock;
        const std::size_t rows = std::min(kQueryBlock, shape.queries - r0), kv = (h / group) * d;
        // Each piece owns its own rows of the workspace, which is why scoreFloats() asks for heads
        // * queries * keys floats rather than one block per thread.
        float* s = scores + (h * shape.queries + r0) * shape.keys;
        TensorOps::matmul({q + r0 * qStride + h * d, rows, d, qStride}, {k + kv, shape.keys, d, kvStride}, true, scale, s, shape.keys);
        // Later keys are set to minus infinity before the softmax, so they get a weight of 0. With
        // firstQuery 512, row 0 of the second block (r0 = 128) masks from key 641 on and still
        // sees its own position, 640.
        if (shape.causal)
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t c = shape.firstQuery + r0 + r + 1; c < shape.keys; ++c)
                    s[r * shape.keys + c] = -std::numeric_limits<float>::infinity();
        TensorOps::softmaxRows(s, rows, shape.keys, shape.keys);
        TensorOps::matmul({s, rows, shape.keys, shape.keys}, {v + kv, shape.keys, d, kvStride}, false, 1.0f,
                          out + r0 * outStride + h * d, outStride);
    });
}

}  // namespace quarn::VisionLanguageKernels
