// Pooling: how an embedding model turns its per-token hidden states into one
// vector per text, as the model folder's 1_Pooling/config.json says. Mean
// pooling is the one strategy this runtime runs; a folder without the file
// pools by mean.
//
// Thread safety: immutable; pool() may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Platform/Tensor/Tensor.hpp"

namespace quarn {

class Pooling {
public:
    // Reads <folder>/1_Pooling/config.json. Throws EmbeddingRuntimeError:
    // Corrupt when it is no JSON object or its dimension differs from
    // `hiddenSize`, Unsupported when it asks for anything but mean pooling.
    static Pooling read(const std::filesystem::path& folder, std::size_t hiddenSize);

    // One row per sequence of `hidden` ((batch*length) x hidden): the mean of
    // the sequence's hidden states over the positions `mask` keeps (over every
    // position when `mask` is null; a sequence with none kept pools to zeros);
    // then, when `applyLayerNorm`, scaled to zero mean and unit variance; then,
    // when `normalize`, scaled to unit L2 length (a zero vector stays zero).
    // Requires: hidden.rows() == batch*length, mask null or batch*length long.
    [[nodiscard]] std::vector<std::vector<float>> pool(const Tensor& hidden, std::size_t batch, std::size_t length,
                                                       const std::uint8_t* mask, bool normalize,
                                                       bool applyLayerNorm) const;
};

}  // namespace quarn
