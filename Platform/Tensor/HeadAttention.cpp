/*
 * Each block of query rows becomes a block of scores, goes through softmax in place, and is
 * multiplied by the values straight into the caller's rows of out. attend() settles the case of no
 * keys, then picks one of two routes that take these steps in the same order but differ in operand
 * layout and in when the mask enters. Both refill the thread's scratch before reading it, block by
 * block.
 */
#include "Platform/Tensor/HeadAttention.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "Platform/Tensor/PanelBuffer.hpp"
#include "Platform/Tensor/TileKernel.hpp"

namespace quarn::HeadAttention {
namespace {

using TileKernel::kRowTile;
using TensorOps::MatrixView;

constexpr float kDropped = -std::numeric_limits<float>::infinity();

// Query rows per block: its scores (rows x keys) stay within a core's
// second-level cache, and the rows fill whole kernel tiles.
std::size_t blockRows(std::size_t keys) {
    // Rounding to whole tiles comes before the clamp, so a long sequence that rounds to 0 still
    // gets one tile. Were kRowTile 12, 4000 keys would give 4, then 0, raised to 12 rows; 100 keys
    // would give 163, then 156, cut to 96.
    return std::clamp<std::size_t>(16384 / std::max<std::size_t>(1, keys) / kRowTile * kRowTile, kRowTile, 8 * kRowTile);
}

void attendOwn(const MatrixView& q, const MatrixView& k, const MatrixView& v, std::span<const std::uint8_t> keep,
               float scale, float* out, std::size_t outStride) {
    const std::size_t keys = k.rows, d = q.cols;
    const std::size_t width = TileKernel::panelWidth();
    thread_local PanelBuffer keyPanels, valuePanels;
    thread_local std::vector<float> keyBias, scores;
    keyPanels.resize(TileKernel::panels(keys) * d * width);
    valuePanels.resize(TileKernel::panels(d) * keys * width);
    TileKernel::packPanels(k.data, keys, d, k.stride, 1, scale, keyPanels.data());
    // Strides are swapped against the keys' call: v's columns fill the panels and its rows are the
    // depth, because the second product sums over keys.
    TileKernel::packPanels(v.data, d, keys, 1, v.stride, 1.0f, valuePanels.data());
    keyBias.resize(keys);
    // Starting a sum at -infinity keeps it there through finite terms, so beside a kept key
    // softmax gives this one weight 0.
    for (std::size_t c = 0; c < keys; ++c) keyBias[c] = keep[c] ? 0.0f : kDropped;
    const std::size_t block = blockRows(keys);
    scores.resize(block * keys);
    for (std::size_t begin = 0; begin < q.rows; begin += block) {
        const std::size_t rows = std::min(block, q.rows - begin);
        TileKernel::multiply(q.data + begin * q.stride, rows, d, q.stride, keyPanels.data(), d * width, keys,
                             TileKernel::Start::bias, keyBias.data(), scores.data(), keys);
        TensorOps::softmaxRows(scores.data(), rows, keys, keys);
        TileKernel::multiply(scores.data(), rows, keys, keys, valuePanels.data(), keys * width, d, TileKernel::Start::zero,
                             nullptr, out + begin * outStride, outStride);
    }
}

void attendBlas(const MatrixView& q, const MatrixView& k, const MatrixView& v, std::span<const std::uint8_t> keep,
                float scale, float* out, std::size_t outStride) {
    const std::size_t keys = k.rows, block = blockRows(keys);
    thread_local std::vector<float> scores;
    scores.resize(block * keys);
    for (std::size_t begin = 0; begin < q.rows; begin += block) {
        const std::size_t rows = std::min(block, q.rows - begin);
        TensorOps::matmul({q.data + begin * q.stride, rows, q.cols, q.stride}, k, true, scale, scores.data(), keys);
        // The product overwrites scores, so the mask can only go in after it, and must precede the
        // softmax.
        for (std::size_t c = 0; c < keys; ++c)
            if (!keep[c])
                for (std::size_t r = 0; r < rows; ++r) scores[r * keys + c] = kDropped;
        TensorOps::softmaxRows(scores.data(), rows, keys, keys);
        TensorOps::matmul({scores.data(), rows, keys, keys}, v, false, 1.0f, out + begin * outStride, outStride);
    }
}

}  // namespace

void attend(const MatrixView& q, const MatrixView& k, const MatrixView& v, std::span<const std::uint8_t> keep,
            float scale, float* out, std::size_t outStride) {
    assert(k.rows == keep.size() && v.rows == keep.size() && k.cols == q.cols && v.cols == q.cols);
    // An empty sum is zero; only q.cols floats per row are written, leaving any stride gap
    // untouched.
    if (keep.empty()) {
        for (std::size_t r = 0; r < q.rows; ++r) std::fill_n(out + r * outStride, q.cols, 0.0f);
        return;
    }
    (TileKernel::available() ? attendOwn : attendBlas)(q, k, v, keep, scale, out, outStride);
}

}  // namespace quarn::HeadAttention
