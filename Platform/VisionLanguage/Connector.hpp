// Connector: from the vision encoder's patches to the decoder's image tokens.
//
// Pixel shuffle by the scale factor s: the side x side grid of patches is cut
// into s x s squares, and each square becomes one row whose channels are its
// patches in row order (patch (dy, dx) of the square at channels
// (dy * s + dx) * hidden onwards). Then the projection (no bias) to the
// decoder's hidden size. A 1024-patch tile with s = 4 gives 64 image tokens.
//
// Thread safety: immutable after load(); forward() may run on several
// threads at once.
#pragma once

#include "Platform/Tensor/Tensor.hpp"
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"
#include "Platform/VisionLanguage/WeightMatrix.hpp"

namespace quarn {

class VisionLanguageWeights;

class Connector {
public:
    // Throws VisionLanguageError (NotFound, Corrupt, Unsupported).
    static Connector load(const VisionLanguageConfiguration& configuration, const VisionLanguageWeights& weights);

    // The image tokens' embeddings, (patches / s^2) x text hidden size.
    // Requires: patches is patchCount x vision hidden size.
    [[nodiscard]] Tensor forward(const Tensor& patches) const;

    // The pixel shuffle alone: (patches / s^2) x (vision hidden * s^2).
    [[nodiscard]] Tensor shuffle(const Tensor& patches) const;

private:
    std::size_t side_ = 0, scale_ = 0;
    WeightMatrix projection_;
};

}  // namespace quarn
