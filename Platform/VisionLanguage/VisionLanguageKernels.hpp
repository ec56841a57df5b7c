// VisionLanguageKernels: the numeric steps of the vision-language model that
// the encoder's TensorOps lack: products of its weight matrices (bfloat16 or
// float32, with or without bias) written into caller memory, RMS normalisation, rotary position embeddings, the tanh GELU, the
// SwiGLU gate, and multi-head attention with grouped key-value heads and an
// optional causal mask.
//
// Work is cut into pieces whose bounds depend on the shapes only (row and
// column tiles of a product, one head of attention), never on the thread
// count; the threads of the ComputePool only share the pieces out. Every
// result is therefore the same bit for bit whatever
// TensorOps::computeThreads() is.
//
// Thread safety: reentrant; results go only to the memory given.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "Platform/Tensor/Tensor.hpp"
#include "Platform/VisionLanguage/WeightMatrix.hpp"

namespace quarn::VisionLanguageKernels {

// out = x * weight^T (+ bias when not null): x is `rows` rows of
// weight.cols() floats at row stride `xStride`, out `rows` rows of
// weight.rows() floats at row stride `outStride`.
void project(const float* x, std::size_t rows, std::size_t xStride, const WeightMatrix& weight, const Tensor* bias, float* out,
             std::size_t outStride);

// Several products of the same x at once (query, key and value; gate and
// up), their tiles shared out as one list: project() for each.
struct Projection {
    const WeightMatrix& weight;
    const Tensor* bias;
    float* out;
    std::size_t outStride;
};
inline constexpr std::size_t kMaxProjections = 4;
// Requires: at most kMaxProjections projections, each weight x.cols() wide.
void projectAll(const float* x, std::size_t rows, std::size_t xStride, std::initializer_list<Projection> projections);

// Each of `rows` rows of `cols` floats (contiguous) scaled to unit root mean
// square (`eps` added to the mean square), times `weight`, into `out` (which
// may be `x`).
void rmsNorm(const float* x, std::size_t rows, std::size_t cols, const Tensor& weight, float eps, float* out);

// GELU with the tanh approximation: x * (1 + tanh(sqrt(2/pi) * (x + 0.044715 x^3))) / 2.
void geluTanh(float* data, std::size_t count);

// gate = silu(gate) * up, element-wise over `count` floats.
void swiGlu(float* gate, const float* up, std::size_t count);

// cos and sin of every (position, frequency) pair of rotary embeddings with
// `headSize` dimensions and base `theta`, for positions 0..positions-1.
struct RotaryTable {
    std::size_t half = 0;
    std::vector<float> cos, sin;  // positions x half
    static RotaryTable make(std::size_t positions, std::size_t headSize, double theta);
};

// Rotates `rows` rows (row stride `stride`, position firstPosition + r) of
// `heads` heads of table.half * 2 floats each, pairing dimension i with
// i + half in every head. Requires: positions within the table.
void rotate(float* data, std::size_t rows, std::size_t stride, std::size_t heads, std::size_t firstPosition,
            const RotaryTable& table);

struct AttentionShape {
    std::size_t queries = 0;        // query rows
    std::size_t keys = 0;           // key and value rows
    std::size_t firstQuery = 0;     // the key position of query row 0, for the causal mask
    bool causal = false;            // query row r sees keys 0..firstQuery + r only
    std::size_t heads = 0;          // query heads
    std::size_t keyValueHeads = 0;  // heads / keyValueHeads query heads share one
    std::size_t headSize = 0;
};

// Scaled dot-product attention, head by head: out (queries rows at
// `outStride`, heads * headSize) from q (`qStride`), k and v (`kvStride`,
// keyValueHeads * headSize each). `scores` is workspace of at least
// scoreFloats(shape) floats.
void attend(const float* q, std::size_t qStride, const float* k, const float* v, std::size_t kvStride, float* out,
            std::size_t outStride, const AttentionShape& shape, float* scores);
std::size_t scoreFloats(const AttentionShape& shape);

}  // namespace quarn::VisionLanguageKernels
