// VisionLanguageConfiguration: the shape of an Idefics3-family vision-language
// model (SmolVLM) as its folder describes it: config.json (the vision
// transformer, the pixel-shuffle connector's scale factor, the image token id
// and a Llama-style text decoder), preprocessor_config.json and
// processor_config.json (the picture's tile, resampling, rescaling and
// normalisation, and the image sequence length) and generation_config.json
// (end-of-sequence ids; optional).
//
// Every figure is read from the files; a missing or malformed field is an
// error that names it. Figures are checked against each other (head sizes,
// the tile against the vision image size, the image sequence length against
// the patches the connector leaves).
//
// Thread safety: a value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarn {

struct VisionConfiguration {
    std::size_t hiddenSize = 0;
    std::size_t layerCount = 0;
    std::size_t headCount = 0;
    std::size_t intermediateSize = 0;
    std::size_t patchSize = 0;
    std::size_t imageSize = 0;
    std::size_t channels = 3;
    float layerNormEpsilon = 1e-6f;
    bool tanhGelu = true;  // "gelu_pytorch_tanh"; false for the exact "gelu"

    std::size_t headSize() const { return hiddenSize / headCount; }
    std::size_t patchesPerSide() const { return imageSize / patchSize; }
    std::size_t patchCount() const { return patchesPerSide() * patchesPerSide(); }
    std::size_t patchValues() const { return patchSize * patchSize * channels; }
};

struct TextConfiguration {
    std::size_t hiddenSize = 0;
    std::size_t layerCount = 0;
    std::size_t headCount = 0;
    std::size_t keyValueHeadCount = 0;
    std::size_t headSize = 0;
    std::size_t intermediateSize = 0;
    std::size_t vocabularySize = 0;
    std::size_t maxPositions = 0;
    float rmsNormEpsilon = 1e-6f;
    double ropeTheta = 10000;
    bool tieWordEmbeddings = false;
};

// How the picture becomes the vision encoder's input. Resampling follows the
// numbering of the Python imaging library the processor configurations use.
enum class Resampling { Nearest = 0, Lanczos = 1, Bilinear = 2, Bicubic = 3, Box = 4, Hamming = 5 };

struct ImageProcessing {
    std::size_t tileSize = 0;
    // The picture's longest edge is resized to this first (size.longest_edge;
    // the processors' default 1456 when the file names no size); 0 when the
    // processor does not resize (do_resize false).
    std::size_t longestEdge = 0;
    // do_image_splitting: the picture's edges are then resized up to
    // multiples of the tile before the tile is made of the whole.
    bool splitting = true;
    Resampling resampling = Resampling::Lanczos;
    float rescaleFactor = 1.0f / 255.0f;  // 1 when the processor does not rescale
    std::array<float, 3> mean{0.5f, 0.5f, 0.5f};  // 0 and 1 when it does not normalise
    std::array<float, 3> std{0.5f, 0.5f, 0.5f};
    std::size_t imageSequenceLength = 0;
};

struct VisionLanguageConfiguration {
    std::string modelType;
    VisionConfiguration vision;
    TextConfiguration text;
    std::size_t scaleFactor = 0;
    std::int32_t imageTokenId = 0;
    ImageProcessing processing;
    std::vector<std::int32_t> endOfSequenceIds;  // from generation_config.json; may be empty

    // Reads the configuration files of `folder`. Throws VisionLanguageError:
    // NotFound when config.json or preprocessor_config.json is missing,
    // Corrupt when a file is not a JSON object or a figure is missing, out of
    // range or inconsistent, Unsupported for another model type, activation,
    // rotary scaling or resampling.
    static VisionLanguageConfiguration read(const std::filesystem::path& folder);
};

}  // namespace quarn
