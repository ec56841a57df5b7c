/*
 * Converts between floats and their little-endian bytes, by one plain copy where the machine
 * already stores them so and byte by byte elsewhere.
 */
#include "QuarnKit/Index/VectorBlob.hpp"

#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

namespace quarn::VectorBlob {
namespace {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

constexpr bool kNativeLittleEndian = std::endian::native == std::endian::little;

}  // namespace

Blob encode(std::span<const float> vector) {
    Blob blob(vector.size() * sizeof(float));
    if constexpr (kNativeLittleEndian) {
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!vector.empty()) std::memcpy(blob.data(), vector.data(), blob.size());
    } else {
        for (std::size_t i = 0; i < vector.size(); ++i) {
            auto bits = std::bit_cast<std::uint32_t>(vector[i]);
            // Lowest byte first: 1.0 has the bits 3F800000, so b = 2 stores 80 and b = 3 stores
            // 3F.
            for (int b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    return blob;
}

void decode(std::span<const std::uint8_t> bytes, std::span<float> out) {
    // The copy below takes its length from bytes, so this equality keeps it inside out.
    assert(bytes.size() == out.size() * sizeof(float));
    if constexpr (kNativeLittleEndian) {
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint32_t bits = 0;
            for (int b = 0; b < 4; ++b) bits |= std::uint32_t{bytes[4 * i + b]} << (8 * b);
            out[i] = std::bit_cast<float>(bits);
        }
    }
}

}  // namespace quarn::VectorBlob
