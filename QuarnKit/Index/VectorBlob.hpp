// VectorBlob: the stored form of an embedding vector (vectors.data).
//
// A vector of `dim` components is stored as exactly 4 x dim bytes: each
// component an IEEE 754 single-precision float in little-endian byte order, in
// order, with no header and nothing between the values. So [1.0, -2.0] is
// 00 00 80 3F 00 00 00 C0.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLValue.hpp"

namespace quarn::VectorBlob {

// The blob of `vector`; empty for an empty vector.
Blob encode(std::span<const float> vector);

// Writes the floats of `bytes` to `out`. Requires: bytes.size() == 4 x out.size().
void decode(std::span<const std::uint8_t> bytes, std::span<float> out);

}  // namespace quarn::VectorBlob
