// HeadAttention: scaled dot-product attention of one head over one sequence,
// for a range of its query rows: softmax(scale * q k^T) v, the keys the mask
// drops given no weight.
//
// On a processor with AVX-512, or with AVX2 and FMA, the keys (scaled) and
// values are copied once per call into the panels of TileKernel and both
// products run on its micro-kernels, reading the queries and the scores
// where they are; the mask enters as a bias of -infinity on the dropped
// keys' scores. Elsewhere the products are OpenBLAS's sgemm. The query rows go through in blocks whose
// scores stay in the core's cache.
//
// Invariant: each query row's context is computed on its own, with the same
// operations whatever the range of rows it is computed in.
//
// Thread safety: reentrant; scratch buffers are the calling thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/Tensor/TensorOps.hpp"

namespace quarn::HeadAttention {

// The context of each of q.rows queries, d = q.cols floats, written to
// `out` with row stride `outStride`. A query whose keys are all dropped
// gets zeros.
// Requires: k and v have keep.size() rows and q.cols columns.
void attend(const TensorOps::MatrixView& q, const TensorOps::MatrixView& k, const TensorOps::MatrixView& v,
            std::span<const std::uint8_t> keep, float scale, float* out, std::size_t outStride);

}  // namespace quarn::HeadAttention
