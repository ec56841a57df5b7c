// VectorMath: the transcendental functions of a transformer's element-wise
// steps, over arrays, computed a whole vector register at a time.
//
// The C library's expf and erff work one value per call; these evaluate a
// polynomial (exp) or a rational function (erf) on whole vectors, in the
// widest instructions the processor has (chosen when the program starts):
// 16 lanes on AVX-512, 8 on AVX2, 4 elsewhere.
// Accuracy, against the exact functions: exp within 2e-7 relative, erf within
// 5e-7 absolute.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <cstddef>

namespace quarn::VectorMath {

// data[i] = e^data[i] for `count` floats. Results below the smallest normal
// float (inputs below about -87.34, -infinity included) are 0; inputs above
// 88 are taken as 88. Requires: no NaN.
void expInPlace(float* data, std::size_t count);

// The `count` floats at `data` (count > 0, not all -infinity) replaced by
// their softmax: e^(x - max) / sum of e^(y - max). Entries of -infinity
// become 0. Requires: no NaN, no +infinity.
void softmaxInPlace(float* data, std::size_t count);

// data[i] = erf(data[i]) for `count` floats. Requires: no NaN.
void erfInPlace(float* data, std::size_t count);

// data[i] = GELU(data[i]) = x * (1 + erf(x / sqrt 2)) / 2, the exact form
// (not the tanh approximation). Requires: no NaN.
void geluInPlace(float* data, std::size_t count);

// The `count` floats at `data` (count > 0) normalised to zero mean and unit
// variance (biased variance, `eps` added), then scaled by gamma and shifted
// by beta (count floats each). Mean and variance are compensated float
// sums, within a few float roundings of the exact ones.
void layerNormInPlace(float* data, std::size_t count, const float* gamma, const float* beta, float eps);

}  // namespace quarn::VectorMath
